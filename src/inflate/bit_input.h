#pragma once
#include <cstdint>
#include <cstring>

#include "archive/archive_input.h"
#include "archive/records.h"
#include "core/byte_order.h"

namespace unqel {

// The decoder's view of the member's compressed bytes: a 64-bit bit buffer
// over the archive's 2048-byte input block.
//
// - `buffer`: the next stream bit is bit 0. Bits from `held` upward are
//   either zero or the stream bits that follow (a whole-word refill leaves
//   part of its last byte there; the next refill ORs the same bits in again).
// - `next`/`direct`: the bytes that may be taken straight from the input
//   block: at most the block's remaining count and at most the member's
//   remaining compressed size. archive_input.next, .count and
//   compressed_left lag behind until commit_input().
// - Past the member's end (compressed_left used up, or the archive file
//   ended) every byte reads as 0xFF: one bits. Such bytes are counted in
//   `bytes_past_end`; they are the last bytes fetched, so the bits consumed
//   beyond the member's end are bytes_past_end * 8 - held, when positive.
struct bit_reader {
    uint64_t buffer = 0;
    uint32_t held = 0;
    const uint8_t* next = nullptr;
    int32_t direct = 0;
    uint32_t bytes_past_end = 0;
    bool input_ended = false;
};

// A refill leaves at least this many bits in the buffer: enough for the
// longest length or distance with its extra bits (15 + 5 + 15 + 13 = 48)
// in one go.
constexpr uint32_t REFILL_BITS = 56;
static_assert(REFILL_BITS >= 15 + 5 + 15 + 13, "one refill covers a whole match");

// A member may consume up to this many bits (4 bytes) beyond its last byte
// before its data is taken as invalid. A valid stream never consumes any.
// Within the allowance a member cut a little short decodes as it would
// with one bits read for ever (its last end-of-block code, say, or a last
// header read as block type 3); beyond it, nothing can go on without end.
// Bits only fetched ahead into the buffer do not count: only those dropped.
constexpr uint32_t PAST_END_ALLOWANCE_BITS = 32;

inline void attach_input(bit_reader& r) {
    r.next = archive_input.next;
    int32_t in_block = archive_input.count > 0 ? archive_input.count : 0;
    int32_t in_member = compressed_left > 0 ? compressed_left : 0;
    r.direct = r.input_ended ? 0 : (in_block < in_member ? in_block : in_member);
}

// Bring the archive reader and compressed_left up to the bytes taken.
inline void commit_input(bit_reader& r) {
    int32_t taken = static_cast<int32_t>(r.next - archive_input.next);
    archive_input.next += taken;
    archive_input.count = static_cast<int16_t>(archive_input.count - taken);
    compressed_left -= taken;
}

// One byte of the member the careful way: straight from the block while it
// lasts, else through the reader's refill; -1 past the member's end.
inline int fetch_member_byte(bit_reader& r) {
    if (r.direct > 0) {
        --r.direct;
        return *r.next++;
    }
    commit_input(r);
    int value = -1;
    if (!r.input_ended && compressed_left > 0) {
        --compressed_left;
        value = next_archive_byte();
        if (value < 0) r.input_ended = true;
    }
    attach_input(r);
    return value;
}

// Refill to at least REFILL_BITS bits a byte at a time (at most 63 held).
inline void refill_slowly(bit_reader& r) {
    while (r.held < REFILL_BITS) {
        int value = fetch_member_byte(r);
        if (value < 0) {
            r.buffer |= ~uint64_t{0} << r.held;
            ++r.bytes_past_end;
        } else {
            r.buffer |= static_cast<uint64_t>(value) << r.held;
        }
        r.held += 8;
    }
}

// Refill to at least REFILL_BITS bits with one 8-byte load; needs
// r.direct >= 8. The whole bytes that fit are taken; part of the next
// byte may sit above `held` (see bit_reader).
inline void refill_word(bit_reader& r) {
    r.buffer |= load_le64(r.next) << r.held;
    uint32_t taken = (63 - r.held) >> 3;
    r.next += taken;
    r.direct -= static_cast<int32_t>(taken);
    r.held |= REFILL_BITS;
}

// A whole word when 8 bytes can be taken straight from the block, else byte
// by byte.
inline void refill(bit_reader& r) {
    if (r.direct >= 8) {
        refill_word(r);
    } else {
        refill_slowly(r);
    }
}

inline uint32_t peek_bits(const bit_reader& r, uint32_t n) {
    return static_cast<uint32_t>(r.buffer & ((uint64_t{1} << n) - 1));
}

inline void drop_bits(bit_reader& r, uint32_t n) {
    r.buffer >>= n;
    r.held -= n;
}

// Take n bits (at most 16), refilling when needed.
inline uint32_t take_bits(bit_reader& r, uint32_t n) {
    if (r.held < n) refill(r);
    uint32_t value = peek_bits(r, n);
    drop_bits(r, n);
    return value;
}

// True once the member has consumed more than the allowance past its end.
inline bool overran_member(const bit_reader& r) {
    return uint64_t{r.bytes_past_end} * 8 > uint64_t{r.held} + PAST_END_ALLOWANCE_BITS;
}

}  // namespace unqel
