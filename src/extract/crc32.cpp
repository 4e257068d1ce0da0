#include "extract/crc32.h"

namespace unqel {

uint32_t* crc32_table = nullptr;

namespace {
// Terms of the generator x^32 + x^26 + ... + 1, each a power of x.
constexpr int CRC32_POLYNOMIAL_TERMS[14] = {0, 1, 2, 4, 5, 7, 8, 10, 11, 12, 16, 22, 23, 26};
}

void build_crc32_table() {
    uint32_t polynomial = 0;
    for (int term : CRC32_POLYNOMIAL_TERMS) polynomial |= 1u << (31 - term);
    crc32_table[0] = 0;
    for (uint32_t n = 1; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
        crc32_table[n] = c;
    }
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = crc32_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace unqel
