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
// exactly where it started; it resolves the markers in the chunk's last
// 32 KiB (the next chunk's bytes in front), a worker resolves the rest from
// the 32 KiB in front of the chunk and checksums it, and the driver hands
// the bytes on in the member's window-sized pieces, their CRC combined from
// the workers' (crc32_combine), as soon as they are resolved. The member's
// last slab is decoded up to the header of the block marked last, which is
// left to inflate. A chunk found from a stored block's header a bit or two
// before the point where the chunk before ended counts as well: the bits
// between are zeros, so both read the same block. A chunk whose bytes
// outgrow its room counts up to the boundary its 16-bit stage reached, and
// inflate decodes the rest of its stretch. A chunk that does not count (no
// block start found, a wrong guess, its room ran out in the 16-bit stage)
// is decoded in order in its place by inflate, from
// where the member really stands to the first block boundary at or past its
// stop (inflate_from with a stop), straight to the sink; the third such
// chunk in a row has the rest of the member decoded so. Faults, the final
// block and the member's end come only ever from inflate, which reports
// them as it does for any member, and the window left after the member is
// inflate's. A sink's stop or the output limit at a chunk's piece has the
// chunk decoded again by inflate from its start up to that piece (nothing
// more handed on), so the window left there is inflate's too, the bytes of
// its last round past the piece included. Inflate reads the slabs in the
// source's own runs, as it would have read the source.
//
// The memory of a member decoded on N workers: a slot per chunk in flight
// (N, and one more from 6 workers on, so that a worker done with its chunk
// starts the next while the slowest before it is still decoded), each
// CHUNK_OUTPUT_BYTES of output, its input (a slab and CHUNK_OVERHANG_BYTES
// of the next) and 64 KiB; a decoder and tables per worker; the slabs read
// ahead, one per slot and two more: with the default slab at most 4 MB and
// 16 MB per worker.
//
// Below the threshold, on fewer than two threads, and for memory or a thread
// that cannot be had, the hook declines and reads nothing.
//
// The owner's block_start and incomplete_code calls are not made: the hook
// is for members whose progress is not shown.
#include <cstdint>

#include "decode/member_data.h"

namespace unqel {

// A slot's room for one chunk's output, its symbols and bytes in one piece
// (stream_split_inflate.cpp): 2 WINDOW_SIZE + the marker prefix + the
// chunk's bytes. A slab of 1 MiB makes 3 to 5 MB of text.
constexpr uint64_t CHUNK_OUTPUT_BYTES = uint64_t{10} << 20;
constexpr uint64_t MOST_CHUNK_SYMBOLS = CHUNK_OUTPUT_BYTES / 2 - WINDOW_SIZE;
// The bytes of the next slab a chunk may run into (zlib's blocks are tens
// of KiB).
constexpr uint64_t CHUNK_OVERHANG_BYTES = uint64_t{256} << 10;
// The slab (bench/README.md, One large member): fewer, longer chunks leave
// less of each to the 16-bit stage, but need more room.
constexpr uint32_t DEFAULT_CHUNK_BYTES = 1024 * 1024;
// Below this many compressed bytes a member is decoded in order: its
// threads and memory cost more than they save.
constexpr uint64_t DEFAULT_PARALLEL_THRESHOLD = uint64_t{8} << 20;

// What a member's decoding came to, for the tests and the benchmarks.
struct parallel_inflate_counts {
    uint64_t members = 0;    // decoded here
    uint64_t guessed = 0;    // chunks that counted from a block start found
    uint64_t redone = 0;     // chunks decoded again in order by the driver
    uint64_t partial = 0;    // chunks that counted up to a boundary before their end, the rest in order
};

struct parallel_inflate_settings {
    unsigned threads = 1;            // workers; below 2 nothing is decoded here
    uint32_t chunk_bytes = DEFAULT_CHUNK_BYTES;
    uint64_t threshold = DEFAULT_PARALLEL_THRESHOLD;
    parallel_inflate_counts* counts = nullptr;   // added to when not null
};

// The fewest threads a run or a read gives this decoding: its 16-bit stage
// runs at about a third of the in-order decoder's speed, so two or three
// workers on as many processors are slower than one thread in order
// (bench/README.md, One large member).
constexpr unsigned PARALLEL_INFLATE_MIN_THREADS = 4;

struct extraction_run;

// Gives `run` this decoding for its large deflated members on `threads`
// workers (extraction_run::deflater), or takes it away below
// PARALLEL_INFLATE_MIN_THREADS.
void set_run_deflater(extraction_run& run, unsigned threads);

// The deflate_hook's function: `context` is a parallel_inflate_settings.
bool parallel_inflate_member(void* context, const member_request& request, byte_source& input,
                             const window_sink& output, const member_pieces& pieces, inflater& decoder,
                             bool& reached_before_start, inflate_result& verdict);

}  // namespace unqel
