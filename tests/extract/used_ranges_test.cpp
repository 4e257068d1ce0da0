// The table of file stretches used in a pass: overlap in every position,
// touching stretches, and many additions in every order against a plain
// list.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "extract/used_ranges.h"

using namespace unqel;

namespace {

struct overlap_case {
    const char* what;
    file_range range;
    bool overlaps;
};

TEST(UsedRanges, OverlapInEveryPosition) {
    used_ranges used;
    ASSERT_TRUE(make_used_ranges(used, 8));
    add_used(used, {100, 200});
    add_used(used, {300, 400});
    const overlap_case cases[] = {
        {"the same stretch", {100, 200}, true},
        {"inside", {120, 130}, true},
        {"around", {50, 250}, true},
        {"over the start", {90, 101}, true},
        {"over the end", {199, 260}, true},
        {"around both", {0, 1000}, true},
        {"touching before", {50, 100}, false},
        {"touching after", {200, 300}, false},
        {"between", {210, 290}, false},
        {"after all", {400, 500}, false},
        {"before all", {0, 100}, false},
    };
    for (const overlap_case& c : cases) EXPECT_EQ(overlaps_used(used, c.range), c.overlaps) << c.what;
    // The same once the stretches are folded into the sorted table.
    for (int64_t k = 0; k < static_cast<int64_t>(RECENT_RANGES); ++k) {
        used_ranges folded;
        ASSERT_TRUE(make_used_ranges(folded, RECENT_RANGES + 2));
        add_used(folded, {100, 200});
        add_used(folded, {300, 400});
        for (int64_t f = 0; f < k; ++f) add_used(folded, {10000 + 10 * f, 10005 + 10 * f});
        for (const overlap_case& c : cases) EXPECT_EQ(overlaps_used(folded, c.range), c.overlaps) << c.what << k;
    }
}

// 65535 stretches with gaps, in order, in reverse and shuffled; half of the
// probes lie in the gaps.
TEST(UsedRanges, ManyStretchesInAnyOrder) {
    constexpr int64_t COUNT = 65535;
    std::vector<file_range> ranges;
    for (int64_t k = 0; k < COUNT; ++k) ranges.push_back({k * 10, k * 10 + 7});
    std::vector<std::vector<file_range>> orders = {ranges, ranges, ranges};
    std::reverse(orders[1].begin(), orders[1].end());
    std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(5));
    for (const std::vector<file_range>& order : orders) {
        used_ranges used;
        ASSERT_TRUE(make_used_ranges(used, COUNT));
        for (size_t k = 0; k < order.size(); ++k) {
            ASSERT_FALSE(overlaps_used(used, order[k]));
            add_used(used, order[k]);
            ASSERT_TRUE(overlaps_used(used, order[k]));
            if (k + 1 < order.size()) {
                // The next stretch is still free, and so is the gap behind this one.
                ASSERT_FALSE(overlaps_used(used, order[k + 1]));
                ASSERT_FALSE(overlaps_used(used, {order[k].end, order[k].end + 3}));
            }
        }
        for (int64_t k = 0; k < COUNT; ++k) {
            EXPECT_TRUE(overlaps_used(used, {k * 10 + 6, k * 10 + 8}));
            EXPECT_FALSE(overlaps_used(used, {k * 10 + 7, k * 10 + 10}));
        }
    }
}

// Members that follow each other join into one stretch, whatever their order.
TEST(UsedRanges, TouchingStretchesJoin) {
    constexpr int64_t COUNT = 1000;
    used_ranges used;
    ASSERT_TRUE(make_used_ranges(used, COUNT));
    for (int64_t k = COUNT - 1; k >= 0; --k) add_used(used, {k * 5, k * 5 + 5});
    for (int64_t i = 0; i < static_cast<int64_t>(RECENT_RANGES); ++i) add_used(used, {-100 - 10 * i, -95 - 10 * i});
    EXPECT_LE(used.sorted_count, RECENT_RANGES + 1);
    EXPECT_TRUE(overlaps_used(used, {0, 1}));
    EXPECT_TRUE(overlaps_used(used, {COUNT * 5 - 1, COUNT * 5}));
    EXPECT_FALSE(overlaps_used(used, {COUNT * 5, COUNT * 5 + 1}));
}

}  // namespace
