// Entry dates: DOS words in local time, 2-second steps rounded down, the
// clamps at 1980 and 2107, the time option's forms and the dating policy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "pack/dos_time.h"

namespace {

using qelpack::dos_stamp_from_time;

struct utc_zone {
    utc_zone() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

uint16_t date(int y, int m, int d) { return static_cast<uint16_t>((y - 1980) << 9 | m << 5 | d); }
uint16_t time_of(int h, int m, int s) { return static_cast<uint16_t>(h << 11 | m << 5 | s / 2); }

TEST(DosTime, WordsFromLocalTime) {
    utc_zone zone;
    struct stamp_case {
        int64_t seconds;
        uint16_t date, time;
        int range;
    };
    const stamp_case cases[] = {
        {315532800, date(1980, 1, 1), time_of(0, 0, 0), qelpack::STAMP_IN_RANGE},            // the first one
        {315532799, date(1980, 1, 1), time_of(0, 0, 0), qelpack::STAMP_BEFORE_1980},         // a second before
        {0, date(1980, 1, 1), time_of(0, 0, 0), qelpack::STAMP_BEFORE_1980},
        {-86400, date(1980, 1, 1), time_of(0, 0, 0), qelpack::STAMP_BEFORE_1980},
        {1700000001, date(2023, 11, 14), time_of(22, 13, 20), qelpack::STAMP_IN_RANGE},      // odd second rounds down
        {951782400, date(2000, 2, 29), time_of(0, 0, 0), qelpack::STAMP_IN_RANGE},
        {4354819199, date(2107, 12, 31), time_of(23, 59, 58), qelpack::STAMP_IN_RANGE},      // the last one
        {4354819200, date(2107, 12, 31), time_of(23, 59, 58), qelpack::STAMP_AFTER_2107},
        {7258118400, date(2107, 12, 31), time_of(23, 59, 58), qelpack::STAMP_AFTER_2107},
    };
    for (const stamp_case& c : cases) {
        SCOPED_TRACE(c.seconds);
        qelpack::dos_stamp s = dos_stamp_from_time(c.seconds);
        EXPECT_EQ(s.date, c.date);
        EXPECT_EQ(s.time, c.time);
        EXPECT_EQ(s.range, c.range);
    }
}

TEST(DosTime, FollowsTheTimeZone) {
    ::setenv("TZ", "EST5", 1);
    ::tzset();
    qelpack::dos_stamp s = dos_stamp_from_time(1700000000);
    EXPECT_EQ(s.date, date(2023, 11, 14));
    EXPECT_EQ(s.time, time_of(17, 13, 20));
    utc_zone zone;
}

TEST(DosTime, TimeOptionForms) {
    utc_zone zone;
    EXPECT_EQ(qelpack::parse_time_option("@1700000000"), 1700000000);
    EXPECT_EQ(qelpack::parse_time_option("@-5"), -5);
    EXPECT_EQ(qelpack::parse_time_option("2023-11-14"), 1699920000);
    EXPECT_EQ(qelpack::parse_time_option("2023-11-14T22:13"), 1700000000 - 20);
    EXPECT_EQ(qelpack::parse_time_option("2023-11-14 22:13:20"), 1700000000);
    for (const char* bad : {"", "@", "@12x", "2023-11", "2023-13-01", "2023-04-31", "2023-11-14T25:00",
                            "2023-11-14T22", "2023-11-14T22:13:2", "2023-11-14X22:13", "yesterday"})
        EXPECT_FALSE(qelpack::parse_time_option(bad)) << bad;
    EXPECT_EQ(qelpack::parse_epoch_seconds("0"), 0);
    EXPECT_FALSE(qelpack::parse_epoch_seconds("1e9"));
    EXPECT_FALSE(qelpack::parse_epoch_seconds("99999999999999999999"));
}

TEST(DosTime, PolicyClampsLaterTimesOrFixesAll) {
    qelpack::time_policy none;
    EXPECT_EQ(qelpack::entry_time(none, 500), 500);
    qelpack::time_policy clamp;
    clamp.clamp = 1000;
    EXPECT_EQ(qelpack::entry_time(clamp, 500), 500);
    EXPECT_EQ(qelpack::entry_time(clamp, 1000), 1000);
    EXPECT_EQ(qelpack::entry_time(clamp, 1001), 1000);
    qelpack::time_policy fixed = clamp;
    fixed.fixed = 2000;
    EXPECT_EQ(qelpack::entry_time(fixed, 500), 2000);
}

}  // namespace
