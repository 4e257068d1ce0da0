#pragma once
// One stretch of a deflate stream decoded without the bytes before it: the
// pieces of decoding one member on several threads. Nothing here runs
// threads; the driver that does stands on a floor above.
//
// A chunk starts at a bit position where a block starts (known, or found
// by find_block_start) and is decoded into 16-bit symbols: a byte value
// (0 to 255), or a marker (CHUNK_MARKER_BASE + i) for a byte copied from
// position i of the 32 KiB before the chunk, which is not known yet. Once
// the bytes before the chunk are known, resolve_chunk_symbols makes the
// chunk's bytes from its symbols.
//
// The decoding accepts exactly what inflate accepts and makes the same
// symbols from it; it ends at the first block boundary at or past a stop
// position, and refuses to go on (chunk_end other than `boundary`) at
// anything it does not settle itself: a fault, the final block, the end of
// its bytes, its room. Such a stretch is decoded again in order by inflate,
// which reports what it finds as it always does.
#include <cstdint>

#include "core/window_sink.h"
#include "inflate/huffman_tables.h"

namespace unqel {

constexpr uint16_t CHUNK_MARKER_BASE = 256;

// Bytes readable past a chunk's data (zeros are fine): whole-word loads
// near its end reach that far.
constexpr uint32_t CHUNK_INPUT_PADDING = 16;

constexpr uint64_t NO_BLOCK_START = UINT64_MAX;

// The first bit position p with from <= p < until where a block header
// stands that is not the final block and is a stored block (zero bits to
// the byte boundary, its length and complement agree, and the header after
// it looks valid too) or a dynamic block (lengths in range, complete
// code-length and literal/length codes, an end-of-block code, a distance
// code that is not oversubscribed); NO_BLOCK_START when none. `data`
// holds `size` bytes and CHUNK_INPUT_PADDING more.
uint64_t find_block_start(const uint8_t* data, uint64_t size, uint64_t from, uint64_t until);

enum class chunk_end {
    boundary,      // a block ended at or past stop_bit: end_bit is where the next one starts
    final_block,   // the final block's header was reached (end_bit: where it stands)
    bad_data,      // the data is invalid here
    input_short,   // the bytes ran out
    output_full,   // the room for symbols ran out
};

// Scratch for one decoder: the current block's lengths and tables.
struct chunk_tables {
    uint16_t lengths[MAX_HEADER_LENGTHS];
    block_table_storage storage;
    uint32_t code_length_storage[CODE_LENGTH_TABLE_ENTRIES];
};

struct chunk_decoding {
    const uint8_t* data = nullptr;   // `size` bytes, CHUNK_INPUT_PADDING more readable
    uint64_t size = 0;
    uint64_t start_bit = 0;          // a block starts here
    uint64_t stop_bit = 0;           // end at the first block boundary at or past this
    // WINDOW_SIZE + capacity symbols: the first WINDOW_SIZE are set to the
    // markers, the chunk's symbols follow.
    uint16_t* symbols = nullptr;
    uint64_t capacity = 0;
    // Also end (as `boundary`, before stop_bit) at the first block boundary
    // after which the last WINDOW_SIZE symbols are all bytes: from there the
    // bytes before are known, and the in-order decoder can go on.
    bool until_clean = false;
    // Results.
    chunk_end end = chunk_end::bad_data;
    uint64_t end_bit = 0;
    uint64_t produced = 0;           // symbols after the markers
    bool reached_before_start = false;   // a match copied from before the chunk's first symbol
    // Symbols from here on are bytes (no marker among them): kept while
    // decoding, at most a match's length past the last marker.
    uint64_t clean_from = 0;
};

void decode_chunk(chunk_decoding& chunk, chunk_tables& tables);

// The index of the last marker among n symbols, or n when there is none.
// From there on the symbols are bytes already.
uint64_t last_chunk_marker(const uint16_t* symbols, uint64_t n);

// bytes[k] = the byte symbols[k] stands for, k < n; `before` is the
// WINDOW_SIZE bytes in front of the chunk, oldest first.
void resolve_chunk_symbols(const uint16_t* symbols, uint64_t n, const uint8_t* before, uint8_t* bytes);

}  // namespace unqel
