/*
 * Pins the results of the wildcard matcher, the wildcard detector and the little-endian and
 * case-folding helpers. match_name gives 1 or 0, while match_pattern tells a plain mismatch from
 * MATCH_ABORT, which lets the stars further left give up at once. The argument order differs:
 * match_name takes the name first, match_pattern the pattern.
 */
#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "core/matcher.h"

using namespace unqel;

namespace {

struct match_case {
    const char* pattern;
    const char* name;
    bool ignore_case;
    int expected;   // of match_name
};

TEST(NameMatching, PatternLanguage) {
    // In a set, a '-' in first place stands for itself, but one in last place matches neither
    // itself nor the character before it. A set that is never closed matches nothing, not even its
    // own '['.
    const match_case cases[] = {
        {"*", "", false, 1},
        {"*", "anything at all", false, 1},
        {"a*", "a", false, 1},
        {"a**", "a", false, 0},   // a star followed by more never tries the end
        {"*.gif", "PIC.GIF", true, 1},
        {"*.gif", "PIC.GIF", false, 0},
        {"?", "", false, 0},
        {"?", "x", false, 1},
        {"??", "x", false, 0},
        {"[a-c]x", "bx", false, 1},
        {"[a-c]x", "dx", false, 0},
        {"[!a-c]x", "dx", false, 1},
        {"[!a-c]x", "bx", false, 0},
        {"[^a-c]x", "dx", false, 1},
        {"[-a]", "-", false, 1},
        {"[-a]", "a", false, 1},
        {"[-a]", "b", false, 0},
        {"[a-]", "a", false, 0},
        {"[a-]", "-", false, 0},
        {"[!a-]", "q", false, 1},
        {"[z-a]", "m", false, 0},
        {"[abc", "a", false, 0},
        {"[\\]]", "]", false, 1},
        {"[a\\-c]", "-", false, 1},
        {"[a\\-c]", "b", false, 0},
        {"[A-C]", "b", true, 1},
        {"\\*", "*", false, 1},
        {"\\*", "x", false, 0},
        {"ab\\", "ab", false, 0},
        {"a\\[b", "a[b", false, 1},
        {"*a*b*c", "xaxbxc", false, 1},
        {"*a*b*c", "xaxbxd", false, 0},
        {"*.qel", "ARCH.QEL", true, 1},
        {"[", "[", false, 0},
        {"a?c", "abc", false, 1},
        {"[\xe0-\xf0]", "\xe5", false, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_name(c.name, c.pattern, c.ignore_case), c.expected)
            << "pattern " << c.pattern << " name " << c.name;
}

TEST(NameMatching, AbortStopsEveryStarToTheLeft) {
    EXPECT_EQ(match_pattern("*x*y", "aaaa", false), MATCH_ABORT);
    EXPECT_EQ(match_pattern("a*y", "abc", false), MATCH_ABORT);
    // The first characters already differ, which a star further left could still cure by taking
    // more of the name, so this is no abort.
    EXPECT_EQ(match_pattern("b*", "abc", false), MATCH_NO);
    // Many stars over a long name that cannot match end quickly.
    std::string name(5000, 'a');
    // Without the abort each star would retry the rest of the pattern at each later position, and
    // the work would multiply from star to star.
    EXPECT_EQ(match_name(name.c_str(), "*a*a*a*a*a*a*a*a*a*a*b", false), 0);
}

TEST(NameMatching, HasWildcards) {
    const std::pair<const char*, int> cases[] = {
        {"a\\*b", 0}, {"abc", 0}, {"a?c", 1}, {"x[1]", 1}, {"abc\\", 0}, {"*", 1}, {"\\[x", 0}, {"\\\\*", 1},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(has_wildcards(text), expected) << text;
}

TEST(ByteOrderAndCase, LittleEndianAndCaseFoldedCompare) {
    const uint8_t a[] = {0, 1, 0, 0}, b[] = {0, 0, 0, 1}, c[] = {0xFF, 0xFF};
    EXPECT_EQ(get_le32(a), 256u);
    EXPECT_EQ(get_le32(b), 1u << 24);
    EXPECT_EQ(get_le16(c), 65535);
    EXPECT_EQ(compare_ci("VISTREL.EXE", "vistrel", 7), 0);
    EXPECT_NE(compare_ci("VIS", "vistrel", 7), 0);
    // Both texts end before the limit of 10, and a common end counts as equal; "VIS" above ends
    // before its limit of 7 while the other text goes on, so it differs.
    EXPECT_EQ(compare_ci("abc", "ABC", 10), 0);
    EXPECT_LT(compare_ci("abc", "abd", 3), 0);
    EXPECT_GT(compare_ci("b", "A", 1), 0);
}

}  // namespace
