#pragma once
// Little-endian numbers as the archive records, the stored-GIF stream and
// the GIF file hold them, read and written at any alignment.
#include <cstdint>
#include <cstring>

namespace unqel {

inline uint16_t get_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void put_le16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void put_le32(uint8_t* p, uint32_t value) {
    put_le16(p, static_cast<uint16_t>(value & 0xFFFF));
    put_le16(p + 2, static_cast<uint16_t>(value >> 16));
}

// Eight bytes as one word, the first byte lowest: the bit reader's refill.
inline uint64_t load_le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

}  // namespace unqel
