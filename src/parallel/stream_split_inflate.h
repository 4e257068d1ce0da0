#pragma once
// One large deflated member decoded on several threads, to exactly the
// bytes, pieces, window and result of decoding it in order.
//
// The compressed bytes are read in order in slabs of `chunk_bytes`; chunk
// k is decoded by a worker from the first block start found in slab k
// (slab 0: the member's first bit) to the first block boundary in or past
// slab k + 1's start, without the bytes before it (inflate/chunk_inflate.h).
// In order, a chunk counts only when the chunk before it ended exactly
// where it started; its markers are resolved from the 32 KiB in front of
// it, and its bytes go to the sink in the member's window-sized pieces,
// their CRC combined from the parts the worker and the driver checksummed.
// At the first chunk that does not count (a block start not found or
// guessed wrong, a fault, the final block, room or bytes run out) the rest
// of the member is decoded in order by inflate, taken up at that chunk's
// true start: faults, the member's end and the window it leaves are then
// inflate's own.
//
// Memory: per worker two slabs of input, WINDOW_SIZE + MOST_CHUNK_SYMBOLS
// 16-bit symbols and MOST_CHUNK_SYMBOLS bytes (about 14 MB with the
// default slab of 512 KiB); the driver's slabs read ahead, one per worker
// and two more.
//
// The owner's block_start and incomplete_code calls are not made for the
// chunks: the hook is for members whose progress is not shown.
#include <cstdint>

#include "decode/member_data.h"

namespace unqel {

constexpr uint64_t MOST_CHUNK_SYMBOLS = uint64_t{4} << 20;
constexpr uint32_t DEFAULT_CHUNK_BYTES = 512 * 1024;
// Below this many compressed bytes a member is decoded in order.
constexpr uint64_t DEFAULT_PARALLEL_THRESHOLD = uint64_t{8} << 20;

struct parallel_inflate_settings {
    unsigned threads = 1;            // workers; below 2 nothing is decoded here
    uint32_t chunk_bytes = DEFAULT_CHUNK_BYTES;
    uint64_t threshold = DEFAULT_PARALLEL_THRESHOLD;
};

// The deflate_hook's function: `context` is a parallel_inflate_settings.
bool parallel_inflate_member(void* context, const member_request& request, byte_source& input,
                             const window_sink& output, const member_pieces& pieces, inflater& decoder,
                             bool& reached_before_start, inflate_result& verdict);

}  // namespace unqel
