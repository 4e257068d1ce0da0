/*
 * Checks ratio_permille against a table of size pairs, each giving the part saved in thousandths
 * of the first size.
 */
#include <gtest/gtest.h>

#include "report/listing.h"

using namespace unqel;

namespace {

TEST(RatioPermille, RoundsAndSigns) {
    struct ratio_case {
        uint32_t u, c;
        int16_t expected;
    };
    // 1000 to 416 saves 584. Two thirds saved, 666.67, rounds to 667; growth is negative, and 1 to
    // 2 gives -1000. A first size of 0 gives 0, whatever the second.
    const ratio_case cases[] = {
        {0, 0, 0},          {0, 50, 0},        {1000, 416, 584},    {1000, 415, 585},  {100, 107, -70},
        {2000000, 0, 1000}, {3000000, 1000000, 667}, {3000000, 6000000, -1000}, {10, 10, 0}, {1, 2, -1000},
    };
    for (const auto& c : cases) EXPECT_EQ(ratio_permille(c.u, c.c), c.expected) << c.u << " " << c.c;
}

}  // namespace
