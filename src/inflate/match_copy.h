#pragma once
#include <cstdint>
#include <cstring>

#include "extract/output_sink.h"

namespace unqel {

// Output into `window`, which is also the dictionary: it is circular, so the
// byte `distance` back from position p is window[(p - distance) mod 32768],
// and a distance reaching before the member's first byte copies whatever the
// window holds there. Each time the window fills it goes to flush_output
// whole, at once (the progress figure reads the bytes written so far).

inline void put_window_byte(uint32_t& window_pos, uint8_t value) {
    window[window_pos++] = value;
    if (window_pos == WINDOW_SIZE) {
        flush_output(window, WINDOW_SIZE);
        window_pos = 0;
    }
}

// A copy of `length` bytes from `distance` back (1 to 32768) in the
// circular window, byte for byte as if one at a time from low to high (so a
// source close behind repeats its pattern), flushing full windows.
inline void copy_match_around(uint32_t& window_pos, uint32_t distance, uint32_t length) {
    uint32_t source = (window_pos - distance) & (WINDOW_SIZE - 1);
    while (length > 0) {
        uint32_t chunk = WINDOW_SIZE - (source > window_pos ? source : window_pos);
        if (chunk > length) chunk = length;
        if (source < window_pos && window_pos - source < chunk) {
            for (uint32_t i = 0; i < chunk; ++i) window[window_pos + i] = window[source + i];
        } else {
            // No byte of the chunk is read after it is written (a source at
            // the destination itself, distance 32768, copies nothing new).
            std::memmove(window + window_pos, window + source, chunk);
        }
        window_pos += chunk;
        source += chunk;
        length -= chunk;
        if (window_pos == WINDOW_SIZE) {
            flush_output(window, WINDOW_SIZE);
            window_pos = 0;
        }
        if (source == WINDOW_SIZE) source = 0;
    }
}

inline void copy_8(uint8_t* to, const uint8_t* from) {
    uint64_t v;
    std::memcpy(&v, from, 8);
    std::memcpy(to, &v, 8);
}
inline void copy_4(uint8_t* to, const uint8_t* from) {
    uint32_t v;
    std::memcpy(&v, from, 4);
    std::memcpy(to, &v, 4);
}

// The common copy: source and destination inside the window without wrap,
// distance at most the destination's position, and the copy ending before
// the window's end. Writes exactly `length` bytes (3 to 258): the bytes
// after them are still the dictionary's oldest bytes.
inline void copy_match_within(uint8_t* to, uint32_t distance, uint32_t length) {
    const uint8_t* from = to - distance;
    if (distance >= 8) {
        // Every 8-byte load reads only bytes already final: they lie at
        // least 8 bytes behind the bytes being written.
        if (length >= 8) {
            uint8_t* end = to + length;
            do {
                copy_8(to, from);
                to += 8;
                from += 8;
            } while (to + 8 <= end);
            if (to < end) copy_8(end - 8, end - 8 - distance);
        } else if (length >= 4) {
            copy_4(to, from);
            copy_4(to + length - 4, from + length - 4);
        } else {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    } else if (distance == 1) {
        std::memset(to, from[0], length);
    } else {
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

}  // namespace unqel
