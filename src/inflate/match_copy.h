#pragma once
#include <cstdint>
#include <cstring>

namespace unqel {

// Match copies into the decoder's output area (output_buffer.h): the
// dictionary always stands in full behind the destination, and nothing
// ahead of the copy's end is kept, so a copy may write past its end: up to
// MATCH_COPY_OVERRUN bytes (five words for a match of 17 bytes), whole
// words at a time.
constexpr uint32_t MATCH_COPY_OVERRUN = 40 - 17;

inline void copy_16(uint8_t* to, const uint8_t* from) {
    uint8_t v[16];
    std::memcpy(v, from, 16);
    std::memcpy(to, v, 16);
}
inline void copy_8(uint8_t* to, const uint8_t* from) {
    uint64_t v;
    std::memcpy(&v, from, 8);
    std::memcpy(to, &v, 8);
}

// `length` bytes (1 to 258) from `distance` back (1 to 32768), with the
// result of copying one byte at a time from low to high: a source closer
// than the length repeats its pattern. Every word load reads only bytes
// already final (at least a word behind the bytes being written).
inline void copy_match(uint8_t* to, uint32_t distance, uint32_t length) {
    const uint8_t* from = to - distance;
    uint8_t* const end = to + length;
    if (distance >= 8) {
        // Most matches are short: two words without a test, three more up
        // to 40 bytes, then the rest. Few words written past a short match
        // matter: a later copy from close behind, whose loads meet bytes
        // stored over one another by several earlier copies, waits for
        // those stores to land.
        copy_8(to, from);
        copy_8(to + 8, from + 8);
        if (length > 16) {
            copy_8(to + 16, from + 16);
            copy_8(to + 24, from + 24);
            copy_8(to + 32, from + 32);
            if (length > 40) {
                to += 40;
                from += 40;
                do {
                    copy_8(to, from);
                    to += 8;
                    from += 8;
                } while (to < end);
            }
        }
    } else if (distance == 1) {
        uint64_t v = from[0] * uint64_t{0x0101010101010101};
        do {
            std::memcpy(to, &v, 8);
            to += 8;
        } while (to < end);
    } else {
        // A pattern of 2 to 7 bytes: its first 8 bytes one by one, then
        // words from a whole number of periods of at least 8 bytes back
        // (those 8 bytes and the pattern behind them hold every phase).
        for (int i = 0; i < 8; ++i) to[i] = from[i];
        if (length > 8) {
            uint32_t period = distance;
            while (period < 8) period += distance;
            to += 8;
            from = to - period;
            do {
                copy_8(to, from);
                to += 8;
                from += 8;
            } while (to < end);
        }
    }
}

}  // namespace unqel
