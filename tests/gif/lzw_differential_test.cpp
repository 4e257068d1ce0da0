// The encoder's bytes against the step-by-step algorithm on images made to
// reach every part of its string table: pairs, longer strings, runs of one
// colour (found a string at a time, short and longer than the noted
// lengths, across the encoder's reading pieces), and tables filled and
// cleared many times, at every code size.
#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "lzw_harness.h"
#include "lzw_reference.h"
#include "support/stored_gif_builder.h"

namespace {

using lzw_check::encode;
using lzw_check::read_lzw;
using lzw_check::reference_lzw;

// Values below the clear code: 0 to 3 for 1 bit per pixel, as for 2.
int value_bits(int bits) { return bits == 1 ? 2 : bits; }

// Runs of random colours and random lengths from 1 to `longest`.
std::string colour_runs(size_t count, int bits, size_t longest, uint32_t seed) {
    std::mt19937 pick(seed);
    std::string out;
    while (out.size() < count) {
        char colour = static_cast<char>(pick() & ((1u << value_bits(bits)) - 1));
        out.append(1 + pick() % longest, colour);
    }
    out.resize(count);
    return out;
}

// Rectangles of one colour, `block` pixels wide and high: each row repeats
// the one above, as in drawings and scans of flat artwork.
std::string rectangles(int width, int height, int block, int bits) {
    std::string out(static_cast<size_t>(width) * height, '\0');
    int levels = 1 << value_bits(bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[static_cast<size_t>(y) * width + x] = static_cast<char>((x / block * 7 + y / block * 3) % levels);
    return out;
}

// Alternating colours, with a run now and then.
std::string checker_with_runs(size_t count, int bits, uint32_t seed) {
    std::mt19937 pick(seed);
    std::string out;
    int levels = 1 << value_bits(bits);
    while (out.size() < count) {
        if (pick() % 16 == 0) {
            out.append(4 + pick() % 300, static_cast<char>(pick() % levels));
        } else {
            out += static_cast<char>(0);
            out += static_cast<char>(levels - 1);
        }
    }
    out.resize(count);
    return out;
}

// Noise with runs: pixels that repeat the one before by chance.
std::string sticky_noise(size_t count, int bits, uint32_t seed) {
    std::mt19937 pick(seed);
    std::string out(count, '\0');
    int levels = 1 << value_bits(bits);
    char last = 0;
    for (auto& p : out) {
        if (pick() % 4 != 0) last = static_cast<char>(pick() % levels);
        p = last;
    }
    return out;
}

class LzwDifferential : public ::testing::Test {
protected:
    void SetUp() override { lzw_check::reassembly().options = unqel::run_options{}; }
};

TEST_F(LzwDifferential, SameBytesAsTheStepByStepAlgorithmAtEveryCodeSize) {
    for (int bits = 1; bits <= 8; ++bits) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        uint32_t seed = 1000u * static_cast<uint32_t>(bits);
        struct { const char* what; std::string pixels; } cases[] = {
            {"short runs", colour_runs(120000, bits, 12, ++seed)},
            {"runs up to 3000", colour_runs(200000, bits, 3000, ++seed)},
            {"rectangles", rectangles(640, 300, 40, bits)},
            {"checker with runs", checker_with_runs(150000, bits, ++seed)},
            {"sticky noise", sticky_noise(150000, bits, ++seed)},
            {"noise", test_support::random_pixels(80000, value_bits(bits), ++seed)},
            {"photograph", test_support::photo_pixels(400, 200, bits, ++seed)},
        };
        for (const auto& c : cases) {
            auto e = encode(c.pixels, bits);
            ASSERT_EQ(e.status, unqel::lzw_result::OK) << c.what;
            ASSERT_TRUE(e.bytes == reference_lzw(c.pixels, bits)) << c.what;
        }
    }
}

// One colour for long: its strings grow one pixel at a time past the
// lengths the encoder notes, until the table is full and starts afresh;
// then another colour, whose strings start from nothing.
TEST_F(LzwDifferential, LongRunsBeyondTheNotedLengthsAndThroughAFullTable) {
    struct { int bits; std::string pixels; } cases[] = {
        {8, std::string(700000, '\x05') + std::string(30000, '\x06')},
        {2, std::string(9000000, '\x03') + std::string(20000, '\x01') + colour_runs(50000, 2, 2000, 9)},
    };
    for (const auto& c : cases) {
        auto e = encode(c.pixels, c.bits);
        ASSERT_EQ(e.status, unqel::lzw_result::OK);
        ASSERT_TRUE(e.bytes == reference_lzw(c.pixels, c.bits)) << c.pixels.size() << " pixels";
        auto r = read_lzw(e.bytes);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.pixels == c.pixels);
    }
    // The nine million pixels of one colour fill the table: a clear code
    // follows the first one.
    auto e = encode(cases[1].pixels, 2);
    auto r = read_lzw(e.bytes);
    EXPECT_GT(std::count_if(r.codes.begin(), r.codes.end(), [](const auto& code) { return code.code == 4; }), 1);
}

}  // namespace
