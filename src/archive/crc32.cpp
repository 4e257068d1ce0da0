#include "archive/crc32.h"

#include <array>
#include <cstring>

#include "core/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define UNQEL_CRC32_FOLDING 1
#endif

namespace unqel {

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


// Eight bytes at a time through the slicing tables, then byte by byte.
uint32_t crc32_sliced(uint32_t crc, const uint8_t* data, size_t n) {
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

#ifdef UNQEL_CRC32_FOLDING

// Carry-less multiply folding (the method of Gopal et al., "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction", Intel
// 2009) for the bit-reflected polynomial. Four 128-bit lanes are folded
// 512 bits ahead, then into one lane, then reduced to 32 bits by Barrett
// reduction. The constants are x^k mod P for the fold distances, bit
// reflected and shifted as the method requires:
//   FOLD_BY_4: x^(4*128+32) and x^(4*128-32);  FOLD_BY_1: x^(128+32), x^(128-32);
//   FOLD_64: x^64;  BARRETT: P' (the polynomial with its x^32 term) and
//   mu = floor(x^64 / P), both reflected.
constexpr uint64_t FOLD_BY_4_LOW = 0x0000000154442BD4;
constexpr uint64_t FOLD_BY_4_HIGH = 0x00000001C6E41596;
constexpr uint64_t FOLD_BY_1_LOW = 0x00000001751997D0;
constexpr uint64_t FOLD_BY_1_HIGH = 0x00000000CCAA009E;
constexpr uint64_t FOLD_64 = 0x0000000163CD6124;
constexpr uint64_t BARRETT_POLYNOMIAL = 0x00000001DB710641;
constexpr uint64_t BARRETT_MU = 0x00000001F7011641;

#define UNQEL_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

UNQEL_FOLDING_TARGET inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x carried forward by the distance whose constants k holds, plus the next data.
UNQEL_FOLDING_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The four lanes carried to the end of n bytes (a multiple of 16), folded
// into one and reduced to the 32-bit register.
UNQEL_FOLDING_TARGET inline uint32_t finish_folding(__m128i x1, __m128i x2, __m128i x3, __m128i x4, const uint8_t* data,
                                                    size_t n) {
    const __m128i fold_by_4 = _mm_set_epi64x(static_cast<int64_t>(FOLD_BY_4_HIGH), static_cast<int64_t>(FOLD_BY_4_LOW));
    const __m128i fold_by_1 = _mm_set_epi64x(static_cast<int64_t>(FOLD_BY_1_HIGH), static_cast<int64_t>(FOLD_BY_1_LOW));
    while (n >= 64) {
        x1 = fold(x1, fold_by_4, load(data));
        x2 = fold(x2, fold_by_4, load(data + 16));
        x3 = fold(x3, fold_by_4, load(data + 32));
        x4 = fold(x4, fold_by_4, load(data + 48));
        data += 64;
        n -= 64;
    }
    x1 = fold(x1, fold_by_1, x2);
    x1 = fold(x1, fold_by_1, x3);
    x1 = fold(x1, fold_by_1, x4);
    while (n >= 16) {
        x1 = fold(x1, fold_by_1, load(data));
        data += 16;
        n -= 16;
    }

    // 128 bits to 64 (with 32 zero bits appended), then 64 to 32.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(fold_by_1, x1, 0x01));
    __m128i x = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), _mm_set_epi64x(0, static_cast<int64_t>(FOLD_64)), 0x00);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), x);
    const __m128i barrett = _mm_set_epi64x(static_cast<int64_t>(BARRETT_MU), static_cast<int64_t>(BARRETT_POLYNOMIAL));
    x = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10);
    x = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x00);
    x1 = _mm_xor_si128(x1, x);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Needs n >= 64 and a multiple of 16.
UNQEL_FOLDING_TARGET uint32_t crc32_folded(uint32_t crc, const uint8_t* data, size_t n) {
    const __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    return finish_folding(x1, load(data + 16), load(data + 32), load(data + 48), data + 64, n - 64);
}

// The same folding on 512-bit registers (VPCLMULQDQ): four of them, each
// four 128-bit lanes, folded 2048 bits ahead per 256 bytes, with the
// constants x^(2048+32) and x^(2048-32) in every lane; then the four are
// folded into one 512 bits at a time (the 128-bit lanes' FOLD_BY_4), whose
// lanes are the four lanes the 128-bit loop carries on with.
constexpr uint64_t FOLD_BY_16_LOW = 0x000000011542778A;
constexpr uint64_t FOLD_BY_16_HIGH = 0x00000001322D1430;
constexpr size_t WIDE_FOLDING_FROM = 1024;

#define UNQEL_WIDE_FOLDING_TARGET __attribute__((target("vpclmulqdq,avx512f,pclmul,sse4.1")))

UNQEL_WIDE_FOLDING_TARGET inline __m512i load_wide(const uint8_t* p) { return _mm512_loadu_si512(p); }

UNQEL_WIDE_FOLDING_TARGET inline __m512i fold_wide(__m512i x, __m512i k, __m512i next) {
    // 0x96: the three-way exclusive or.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                     0x96);
}

UNQEL_WIDE_FOLDING_TARGET inline __m512i in_every_lane(uint64_t high, uint64_t low) {
    const auto h = static_cast<long long>(high);
    const auto l = static_cast<long long>(low);
    return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// Needs n >= 256 and a multiple of 16.
UNQEL_WIDE_FOLDING_TARGET uint32_t crc32_wide_folded(uint32_t crc, const uint8_t* data, size_t n) {
    const __m512i fold_by_16 = in_every_lane(FOLD_BY_16_HIGH, FOLD_BY_16_LOW);
    const __m512i fold_by_4 = in_every_lane(FOLD_BY_4_HIGH, FOLD_BY_4_LOW);
    __m512i z1 = _mm512_xor_si512(load_wide(data), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i z2 = load_wide(data + 64);
    __m512i z3 = load_wide(data + 128);
    __m512i z4 = load_wide(data + 192);
    data += 256;
    n -= 256;
    while (n >= 256) {
        z1 = fold_wide(z1, fold_by_16, load_wide(data));
        z2 = fold_wide(z2, fold_by_16, load_wide(data + 64));
        z3 = fold_wide(z3, fold_by_16, load_wide(data + 128));
        z4 = fold_wide(z4, fold_by_16, load_wide(data + 192));
        data += 256;
        n -= 256;
    }
    z1 = fold_wide(z1, fold_by_4, z2);
    z1 = fold_wide(z1, fold_by_4, z3);
    z1 = fold_wide(z1, fold_by_4, z4);
    // The lanes through memory: the lane extraction's intrinsics trip the
    // compiler's uninitialised-value warning.
    alignas(64) uint8_t lanes[64];
    _mm512_store_si512(lanes, z1);
    return finish_folding(load(lanes), load(lanes + 16), load(lanes + 32), load(lanes + 48), data, n);
}

bool cpu_has_folding() { return detected_cpu_features().crc32_folding; }
bool cpu_has_wide_folding() { return detected_cpu_features().crc32_wide_folding; }

#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n) {
#ifdef UNQEL_CRC32_FOLDING
    // Folding pays from a few cache lines on, the 512-bit form from a
    // kilobyte on (where its wider set-up pays); shorter pieces and the
    // tail go through the tables.
    if (n >= 256 && cpu_has_folding()) {
        size_t folded = n & ~size_t{15};
        crc = folded >= WIDE_FOLDING_FROM && cpu_has_wide_folding() ? crc32_wide_folded(crc, data, folded)
                                                                    : crc32_folded(crc, data, folded);
        data += folded;
        n -= folded;
    }
#endif
    return crc32_sliced(crc, data, n);
}

}  // namespace unqel

namespace unqel {

namespace {

// Polynomials over GF(2) in the reflected order of the CRC: bit 31 is x^0.
constexpr uint32_t REFLECTED_ONE = 0x80000000u;
constexpr uint32_t REFLECTED_GENERATOR = 0xEDB88320u;

// a * b modulo the generator.
uint32_t multiply_modulo(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    uint32_t m = REFLECTED_ONE;
    for (;;) {
        if (a & m) {
            product ^= b;
            if ((a & (m - 1)) == 0) break;
        }
        m >>= 1;
        b = (b & 1) ? (b >> 1) ^ REFLECTED_GENERATOR : b >> 1;
    }
    return product;
}

// x^(2^k) modulo the generator, k = 0 ... 63, squared one from the next.
struct power_table {
    uint32_t power[64];
};
constexpr power_table make_power_table() {
    power_table t{};
    uint32_t p = REFLECTED_ONE >> 1;   // x^1
    for (int k = 0; k < 64; ++k) {
        t.power[k] = p;
        // p * p, written out for a constant expression.
        uint32_t a = p;
        uint32_t b = p;
        uint32_t product = 0;
        uint32_t m = REFLECTED_ONE;
        for (;;) {
            if (a & m) {
                product ^= b;
                if ((a & (m - 1)) == 0) break;
            }
            m >>= 1;
            b = (b & 1) ? (b >> 1) ^ REFLECTED_GENERATOR : b >> 1;
        }
        p = product;
    }
    return t;
}
constexpr power_table POWERS = make_power_table();

// x^(8 * n) modulo the generator.
uint32_t x_to_bytes(uint64_t n) {
    uint32_t result = REFLECTED_ONE;
    int k = 3;   // x^(2^3) is one byte of zeros
    while (n != 0) {
        if (n & 1) result = multiply_modulo(POWERS.power[k & 63], result);
        n >>= 1;
        ++k;
    }
    return result;
}

}  // namespace

uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
    return multiply_modulo(x_to_bytes(length_b), crc_a) ^ crc_b;
}

}  // namespace unqel
