// The inflater tells whether a member copied from before its own first
// byte (out of the window the member before left), and how much of the
// window the member wrote: what lets a member decoded from an empty
// dictionary be taken as exact, and the real window be brought up to date
// from the member's own last bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "bit_writer.h"
#include "memory_seam.h"
#include "support/raw_deflate.h"

namespace {

using test_support::raw_deflate;
using test_support::raw_deflate_after;

using namespace inflate_harness;
using memory_seam::decode_result;
using memory_seam::window_bytes;

std::string filler(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

// Fixed-code members: `before` literals, one match, `after` literals. Long
// runs of literals take the fast loop, short ones the careful one.
std::string literals_match_literals(const std::string& before, int length, int distance, const std::string& after) {
    bit_writer w;
    w.block_header(true, 1);
    block_coder b{w, fixed_literal_code(), fixed_distance_code()};
    b.text(before);
    b.match(length, distance);
    b.text(after);
    b.end();
    return w.finish();
}

// The window a member of these bytes leaves over `before`: each byte at
// its output offset modulo the window.
window_bytes window_after(window_bytes before, const std::string& member) {
    for (size_t i = 0; i < member.size(); ++i) before[i % unqel::WINDOW_SIZE] = static_cast<uint8_t>(member[i]);
    return before;
}
window_bytes dictionary_of(const std::string& tail) { return window_after(window_bytes{}, tail); }

struct reach_case {
    const char* what;
    size_t before;
    int length;
    int distance;
    size_t after;
    bool reaches;
};

TEST(InflateReach, MatchesAtTheMembersFirstByteAndBeforeIt) {
    const reach_case cases[] = {
        {"short member, distance = bytes made", 10, 5, 10, 3, false},
        {"short member, one byte further", 10, 5, 11, 3, true},
        {"first symbol a match", 0, 3, 1, 0, true},
        {"fast loop, distance = bytes made", 3000, 258, 3000, 3000, false},
        {"fast loop, one byte further", 3000, 258, 3001, 3000, true},
        {"fast loop, the whole window back", 3000, 20, 32768, 3000, true},
        {"a whole window made, the whole window back", 40000, 258, 32768, 3000, false},
        {"past the first move to the front", 200000, 258, 32768, 3000, false},
    };
    for (const reach_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = filler(c.before, 1), after = filler(c.after, 2);
        const std::string stream = literals_match_literals(before, c.length, c.distance, after);
        const std::string previous = filler(unqel::WINDOW_SIZE, 3);
        auto decoder = std::make_unique<unqel::inflater>();
        window_bytes window = dictionary_of(previous);
        memory_seam::feed f;
        f.piece = 4096;
        const decode_result again = memory_seam::decode_with(*decoder, window.data(), stream, f);
        ASSERT_EQ(again.result, unqel::inflate_result::OK);
        EXPECT_EQ(unqel::inflater_reached_before_start(*decoder), c.reaches);
        // What the member made from the dictionary it was given.
        std::string expected = before;
        for (int i = 0; i < c.length; ++i) {
            const size_t from = previous.size() + expected.size() - static_cast<size_t>(c.distance);
            expected += from < previous.size() ? previous[from] : expected[from - previous.size()];
        }
        expected += after;
        EXPECT_EQ(again.output.bytes, expected);
        const uint32_t written = unqel::inflater_window_written(*decoder);
        EXPECT_EQ(written, expected.size() < unqel::WINDOW_SIZE ? expected.size() : unqel::WINDOW_SIZE);
        EXPECT_EQ(again.window, window_after(dictionary_of(previous), expected));
    }
}

// Each decoding starts afresh: a member that did not reach is not marked
// by one before it that did, on the same inflater.
TEST(InflateReach, SetForTheMemberAloneAndOnFailure) {
    auto decoder = std::make_unique<unqel::inflater>();
    uint8_t* window = unqel::inflater_dictionary_area(*decoder);
    memory_seam::feed f;
    f.piece = 100;
    memory_seam::decode_with(*decoder, window, literals_match_literals("ab", 4, 9, "cd"), f);
    EXPECT_TRUE(unqel::inflater_reached_before_start(*decoder));
    memory_seam::decode_with(*decoder, window, literals_match_literals("abcdef", 4, 6, "cd"), f);
    EXPECT_FALSE(unqel::inflater_reached_before_start(*decoder));

    // A reach, then a code without meaning (distance symbol 30): the member
    // fails, and the reach is still told.
    bit_writer w;
    w.block_header(true, 1);
    block_coder b{w, fixed_literal_code(), fixed_distance_code()};
    b.text("xy");
    b.match(3, 5);
    b.literal('z');
    fixed_literal_code().put(w, 257);
    fixed_distance_code().put(w, 30);
    const decode_result d = memory_seam::decode_with(*decoder, window, w.finish(), f);
    EXPECT_NE(d.result, unqel::inflate_result::OK);
    EXPECT_TRUE(unqel::inflater_reached_before_start(*decoder));
    EXPECT_EQ(unqel::inflater_window_written(*decoder), 6u);
}

// Real streams from zlib with a preset dictionary: with one that matters,
// the reach is told and the output right with the right dictionary; the
// same data without it does not reach. Both sizes cross the first move.
TEST(InflateReach, ZlibStreamsWithAndWithoutAPresetDictionary) {
    std::mt19937 rng(7);
    std::string dictionary;
    auto phrase = [&] { return "dictionary words " + std::to_string(rng() % 500) + " "; };
    while (dictionary.size() < unqel::WINDOW_SIZE) dictionary += phrase();
    dictionary.resize(unqel::WINDOW_SIZE);
    for (size_t size : {size_t{5000}, size_t{300000}}) {
        SCOPED_TRACE(size);
        std::string data;
        while (data.size() < size) data += phrase();
        data.resize(size);
        auto decoder = std::make_unique<unqel::inflater>();
        window_bytes window = dictionary_of(dictionary);
        memory_seam::feed f;
        f.piece = 65536;
        const std::string stream = raw_deflate_after(dictionary, data, 9);
        decode_result d = memory_seam::decode_with(*decoder, window.data(), stream, f);
        ASSERT_EQ(d.result, unqel::inflate_result::OK);
        EXPECT_EQ(d.output.bytes, data);
        EXPECT_TRUE(unqel::inflater_reached_before_start(*decoder));

        window = dictionary_of(dictionary);
        d = memory_seam::decode_with(*decoder, window.data(), raw_deflate(data, 9), f);
        ASSERT_EQ(d.result, unqel::inflate_result::OK);
        EXPECT_EQ(d.output.bytes, data);
        EXPECT_FALSE(unqel::inflater_reached_before_start(*decoder));
        // The window the member leaves: its last bytes at their offsets.
        EXPECT_EQ(d.window, window_after(dictionary_of(dictionary), data));
    }
}

}  // namespace
