#pragma once
// One large deflated member decoded on several threads, to exactly the
// bytes, pieces, window and result of decoding it in order.
//
// The compressed bytes are read in order in slabs of at least `chunk_bytes`
// (whole runs of the stage's source); chunk k is decoded by a worker from
// the first block start found in slab k (slab 0: the member's first bit,
// with the window in front known) to the first block boundary at or past
// slab k + 1's start, without the bytes before it: in 16-bit symbols
// (inflate/chunk_inflate.h) only until a block boundary after which its
// last 32 KiB hold no marker, then with the in-order decoder at full speed
// (inflate_stretch_decode). The worker also checksums the chunk's bytes
// but the marker prefix and the first and last 32 KiB.
//
// In order, the driver counts a chunk only when the chunk before it ended
// exactly where it started; it resolves the chunk's marker prefix from the
// 32 KiB in front of it and hands its bytes on in the member's window-sized
// pieces, their CRC combined from the worker's. A chunk that does not count
// (no block start found, a wrong guess, its room ran out) is decoded again
// in order by the driver from where the member really stands, the bytes in
// front known; the third such chunk in a row, or one that does not end at
// a boundary even so (a fault, the final block, the bytes run out), ends
// the chunks: the rest of the member is decoded in order by inflate from
// there. Faults, the member's end and the window it leaves are then
// inflate's own. A sink's stop or the output limit at a piece has the
// chunk decoded again by inflate from its start up to that piece, so the
// window left is inflate's there too. Either way inflate reads the slabs
// in the source's own runs.
//
// Memory: per worker two slabs of input, WINDOW_SIZE + MOST_CHUNK_SYMBOLS
// 16-bit symbols, MOST_CHUNK_BYTES bytes and a decoder (about 15 MB with
// the default slab); the driver's slabs read ahead, one per worker and two
// more.
//
// The owner's block_start and incomplete_code calls are not made for the
// chunks: the hook is for members whose progress is not shown.
#include <cstdint>

#include "decode/member_data.h"

namespace unqel {

// A worker's room for one chunk's output: symbols and bytes in one piece.
constexpr uint64_t CHUNK_OUTPUT_BYTES = uint64_t{10} << 20;
constexpr uint64_t MOST_CHUNK_SYMBOLS = CHUNK_OUTPUT_BYTES / 2 - WINDOW_SIZE;
// The bytes of the next slab a chunk may run into.
constexpr uint64_t CHUNK_OVERHANG_BYTES = uint64_t{256} << 10;
constexpr uint32_t DEFAULT_CHUNK_BYTES = 1024 * 1024;
// Below this many compressed bytes a member is decoded in order.
constexpr uint64_t DEFAULT_PARALLEL_THRESHOLD = uint64_t{8} << 20;

// What a member's decoding came to, for the tests and the benchmarks.
struct parallel_inflate_counts {
    uint64_t members = 0;    // decoded here
    uint64_t guessed = 0;    // chunks that counted from a block start found
    uint64_t redone = 0;     // chunks decoded again in order by the driver
};

struct parallel_inflate_settings {
    unsigned threads = 1;            // workers; below 2 nothing is decoded here
    uint32_t chunk_bytes = DEFAULT_CHUNK_BYTES;
    uint64_t threshold = DEFAULT_PARALLEL_THRESHOLD;
    parallel_inflate_counts* counts = nullptr;   // added to when not null
};

struct extraction_run;

// Gives `run` this decoding for its large deflated members on `threads`
// workers (extraction_run::deflater), or takes it away below 2.
void set_run_deflater(extraction_run& run, unsigned threads);

// The deflate_hook's function: `context` is a parallel_inflate_settings.
bool parallel_inflate_member(void* context, const member_request& request, byte_source& input,
                             const window_sink& output, const member_pieces& pieces, inflater& decoder,
                             bool& reached_before_start, inflate_result& verdict);

}  // namespace unqel
