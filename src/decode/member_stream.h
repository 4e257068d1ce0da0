#pragma once
// The decode stage pulled: one member's data read a piece at a time into
// the caller's buffers, as much as each read asks, with no thread and no
// sink of the caller's. The decoding runs only inside a read: deflated data
// through the resumable inflater, paused at every window it completes;
// stored data copied a window at a time. The pieces, the output limit, the
// CRC and the verdicts are those of decode_member_data() on the same
// request: what a push read hands its sink, a pull read returns, in order.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/byte_source.h"
#include "decode/member_data.h"
#include "inflate/inflate.h"

namespace unqel {

struct member_stream {
    member_request request;
    byte_source* input = nullptr;
    inflater* decoder = nullptr;
    decode_observer observer;
    // The piece in hand: a window handed over whole, of which `served` have
    // gone to the reader. WINDOW_SIZE bytes.
    std::unique_ptr<uint8_t[]> piece;
    uint32_t piece_size = 0;
    uint32_t served = 0;
    // During a read: the caller's buffer, filled straight from the decoder
    // while it has room (the rest of a window goes to `piece`).
    uint8_t* target = nullptr;
    size_t target_room = 0;
    size_t target_filled = 0;
    // A stored window handed over from where it stands in the source's run,
    // not yet copied into request.window: it is, before the run can be
    // replaced and when the decoding ends.
    const uint8_t* straight = nullptr;
    uint64_t written = 0;        // bytes handed over (checked against the limit and the CRC)
    uint32_t running_crc = 0xFFFFFFFF;
    bool over_limit = false;
    bool started = false;
    bool decoded = false;        // the decoder has finished (or failed)
    inflate_result inflated = inflate_result::OK;   // its verdict
    bool ended = false;          // `result` holds the verdict
    decode_result result;
};

// Binds `s` to one member: its request, its bounded byte source and an
// inflater (each kept by the caller for as long as the stream is read).
// False when memory for the piece cannot be had.
bool begin_member_stream(member_stream& s, const member_request& request, byte_source& input, inflater& decoder,
                         const decode_observer& observer = decode_observer{});

// Up to `n` bytes of the member's output into `into`: fewer only at the end
// (or before a failure), 0 once everything has been read, and then
// s.ended is set and s.result holds the verdict (bytes_written and crc of
// all that was read). A stream that ended with a failure returns 0 from then
// on. An unknown method ends at once, as decode_member_data() ends.
size_t read_member_stream(member_stream& s, uint8_t* into, size_t n);

}  // namespace unqel
