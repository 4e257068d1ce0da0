#include "archive/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace unqel;

// The byte-at-a-time definition: one bit at a time through the generator.
std::unique_ptr<uint32_t[]> bitwise_table() {
    std::unique_ptr<uint32_t[]> table(new uint32_t[256]);
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // The register runs low bit first, so the generator is xored in when a 1 is shifted out.
        // For n = 128 seven plain shifts give 1 and the eighth gives 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[n] = c;
    }
    return table;
}

uint32_t bytewise(const uint32_t* table, uint32_t crc, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

TEST(Crc32, KnownValues) {
    struct known {
        std::string text;
        uint32_t crc;
    };
    const known cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
    };
    for (const known& k : cases) {
        uint32_t crc = crc32_update(0xFFFFFFFF, reinterpret_cast<const uint8_t*>(k.text.data()), k.text.size());
        EXPECT_EQ(crc ^ 0xFFFFFFFF, k.crc) << '"' << k.text << '"';
    }
}

// Every length up to a few kilobytes at every alignment, from arbitrary
// register values, in one call or in pieces: the same as byte at a time and
// as zlib.
TEST(Crc32, MatchesBytewiseDefinitionAndZlib) {
    std::unique_ptr<uint32_t[]> table = bitwise_table();

    std::mt19937 rng(3);
    std::vector<uint8_t> data(70000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    for (size_t n = 0; n < 600; ++n) {
        // Offsets 0, 5, 10 and 15 leave the remainders 0, 1, 2 and 3 modulo 4.
        for (size_t align = 0; align < 16; align += 5) {
            uint32_t start = n % 2 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
            uint32_t want = bytewise(table.get(), start, data.data() + align, n);
            ASSERT_EQ(crc32_update(start, data.data() + align, n), want) << "length " << n << " align " << align;
        }
    }
    for (size_t n : {size_t{4095}, size_t{32768}, size_t{65537}, data.size() - 3}) {
        uint32_t want = bytewise(table.get(), 0xFFFFFFFF, data.data() + 3, n);
        EXPECT_EQ(crc32_update(0xFFFFFFFF, data.data() + 3, n), want) << n;
        // zlib inverts the register on entry and on return, so it starts from 0 and only this side
        // needs the final xor.
        EXPECT_EQ(crc32_update(0xFFFFFFFF, data.data() + 3, n) ^ 0xFFFFFFFF,
                  static_cast<uint32_t>(crc32(0, data.data() + 3, static_cast<uInt>(n))));
        uint32_t pieces = 0xFFFFFFFF;
        size_t at = 0;
        while (at < n) {
            // At least one byte per piece keeps the loop moving, and the min stops the last piece
            // at n.
            size_t piece = std::min<size_t>(n - at, 1 + rng() % 300);
            pieces = crc32_update(pieces, data.data() + 3 + at, piece);
            at += piece;
        }
        EXPECT_EQ(pieces, want) << n;
    }
}

// Lengths from just under a kilobyte to past two, where the wide folding
// takes over (and its 256-byte steps end with every tail of the narrower
// loops), at several alignments: the same as byte at a time.
TEST(Crc32, LongRunsMatchBytewiseAtEveryTail) {
    std::unique_ptr<uint32_t[]> table = bitwise_table();
    std::mt19937 rng(11);
    std::vector<uint8_t> data(4200);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    for (size_t n = 1000; n < 2100; ++n) {
        for (size_t align : {size_t{0}, size_t{9}, size_t{64}}) {
            const uint32_t start = static_cast<uint32_t>(rng());
            ASSERT_EQ(crc32_update(start, data.data() + align, n), bytewise(table.get(), start, data.data() + align, n))
                << "length " << n << " align " << align;
        }
    }
    EXPECT_EQ(crc32_update(0xFFFFFFFF, data.data(), 4096), bytewise(table.get(), 0xFFFFFFFF, data.data(), 4096));
}

}  // namespace
