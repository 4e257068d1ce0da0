#include "extract/crc32.h"

#include <array>
#include <cstring>

namespace unqel {

uint32_t* crc32_table = nullptr;

namespace {

// Terms of the generator x^32 + x^26 + ... + 1, each a power of x.
constexpr int CRC32_POLYNOMIAL_TERMS[14] = {0, 1, 2, 4, 5, 7, 8, 10, 11, 12, 16, 22, 23, 26};

constexpr uint32_t crc32_polynomial() {
    uint32_t polynomial = 0;
    for (int term : CRC32_POLYNOMIAL_TERMS) polynomial |= 1u << (31 - term);
    return polynomial;
}

// Slicing tables: SLICES[0] is the byte table (one byte's contribution to the
// register); SLICES[k][b] is the contribution of byte b followed by k zero
// bytes, so 8 bytes advance the register with 8 independent lookups.
constexpr int SLICE_COUNT = 8;
using slice_tables = std::array<std::array<uint32_t, 256>, SLICE_COUNT>;

constexpr slice_tables make_slices() {
    slice_tables t{};
    const uint32_t polynomial = crc32_polynomial();
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
        t[0][n] = c;
    }
    for (int k = 1; k < SLICE_COUNT; ++k)
        for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr slice_tables SLICES = make_slices();

inline uint32_t byte_step(uint32_t crc, uint8_t b) { return SLICES[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }

}  // namespace

void build_crc32_table() {
    const uint32_t polynomial = crc32_polynomial();
    crc32_table[0] = 0;
    for (uint32_t n = 1; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
        crc32_table[n] = c;
    }
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n) {
    while (n >= 8) {
        uint32_t low;
        uint32_t high;
        std::memcpy(&low, data, 4);
        std::memcpy(&high, data + 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        low = __builtin_bswap32(low);
        high = __builtin_bswap32(high);
#endif
        low ^= crc;
        crc = SLICES[7][low & 0xFF] ^ SLICES[6][(low >> 8) & 0xFF] ^ SLICES[5][(low >> 16) & 0xFF] ^
              SLICES[4][low >> 24] ^ SLICES[3][high & 0xFF] ^ SLICES[2][(high >> 8) & 0xFF] ^
              SLICES[1][(high >> 16) & 0xFF] ^ SLICES[0][high >> 24];
        data += 8;
        n -= 8;
    }
    while (n-- > 0) crc = byte_step(crc, *data++);
    return crc;
}

}  // namespace unqel
