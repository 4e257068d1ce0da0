#pragma once
#include <cstdint>
#include <cstring>

#include "core/byte_order.h"
#include "core/byte_source.h"

namespace unqel {

// The decoder's view of the member's compressed bytes: a 64-bit bit buffer
// over the runs of a byte_source.
//
// - `buffer`: the next stream bit is bit 0. Bits from `held` upward are
//   either zero or the stream bits that follow (a whole-word refill leaves
//   part of its last byte there; the next refill ORs the same bits in again).
// - `next`/`direct`: the bytes of the source's current run still to be
//   taken; the source's own next/count lag behind until commit_input().
// - Past the member's end (the source has no run left) every byte reads as
//   0xFF: one bits. Such bytes are counted in `bytes_past_end`; they are the
//   last bytes fetched, so the bits consumed beyond the member's end are
//   bytes_past_end * 8 - held, when positive.
struct bit_reader {
    uint64_t buffer = 0;
    uint32_t held = 0;
    const uint8_t* next = nullptr;
    int32_t direct = 0;
    uint32_t bytes_past_end = 0;
    bool input_ended = false;
    byte_source* source = nullptr;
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

inline void attach_input(bit_reader& r, byte_source& source) {
    r.source = &source;
    r.next = source.next;
    r.direct = source.count > 0 ? source.count : 0;
}

// Bring the source up to the bytes taken.
inline void commit_input(bit_reader& r) {
    r.source->next = r.next;
    r.source->count = r.direct;
}

// One byte of the member the careful way: straight from the run while it
// lasts, else from the source's next run; -1 past the member's end.
inline int fetch_member_byte(bit_reader& r) {
    if (r.direct > 0) {
        --r.direct;
        return *r.next++;
    }
    if (r.input_ended) return -1;
    commit_input(r);
    int32_t got = r.source->refill(*r.source);
    if (got <= 0) {
        r.input_ended = true;
        return -1;
    }
    r.next = r.source->next;
    r.direct = got - 1;
    return *r.next++;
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
