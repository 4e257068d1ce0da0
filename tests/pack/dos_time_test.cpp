// Entry dates: DOS words in local time, 2-second steps rounded down, the
// clamps at 1980 and 2107, the time option's forms and the dating policy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/dos_date_time.h"
#include "pack/dos_time.h"

namespace {

using qelpack::dos_stamp_from_time;

// Checks the conversion of epoch seconds to packed DOS words against words built here by hand, and
// against localtime_r after unpacking them again. Both depend on the process-wide TZ setting, so
// tests that need UTC construct a utc_zone first; it has no destructor, and the zone stays set
// after it goes. The remaining tests cover parsing of the time option and the policy that picks an
// entry's time.
struct utc_zone {
    utc_zone() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// Year since 1980 from bit 9, month from bit 5, day below: 2023-11-14 gives 43 << 9 | 11 << 5 | 14
// = 22382.
uint16_t date(int y, int m, int d) { return static_cast<uint16_t>((y - 1980) << 9 | m << 5 | d); }
// Seconds are stored halved, so 22:13:20 and 22:13:21 both give 22 << 11 | 13 << 5 | 10 = 45482.
uint16_t time_of(int h, int m, int s) { return static_cast<uint16_t>(h << 11 | m << 5 | s / 2); }

TEST(DosTime, WordsFromLocalTime) {
    utc_zone zone;
    struct stamp_case {
        int64_t seconds;
        uint16_t date, time;
        // Needed beside the words, since clamping hides the difference: 315532799 and 315532800
        // give the same date and time and differ only here.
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

// The packer's words read back, the way the extractor reads them, as the
// local time of the file, its second rounded down to an even one.
TEST(DosTime, WordsReadBackAsTheLocalTime) {
    utc_zone zone;
    for (int64_t seconds : {int64_t{315532800}, int64_t{951782400}, int64_t{1700000001}, int64_t{1709164799},
                            int64_t{4354819199}}) {
        SCOPED_TRACE(seconds);
        const qelpack::dos_stamp s = dos_stamp_from_time(seconds);
        const unqel::dos_date_time t = unqel::unpack_dos_date_time(s.date, s.time);
        std::tm local{};
        const std::time_t when = static_cast<std::time_t>(seconds);
        ASSERT_NE(::localtime_r(&when, &local), nullptr);
        EXPECT_EQ(t.year, static_cast<unsigned>(local.tm_year + 1900));
        EXPECT_EQ(t.month, static_cast<unsigned>(local.tm_mon + 1));
        EXPECT_EQ(t.day, static_cast<unsigned>(local.tm_mday));
        EXPECT_EQ(t.hour, static_cast<unsigned>(local.tm_hour));
        EXPECT_EQ(t.minute, static_cast<unsigned>(local.tm_min));
        // Clearing the lowest bit rounds down to even, 21 to 20 and 59 to 58, as the halved field
        // does.
        EXPECT_EQ(t.second, static_cast<unsigned>(local.tm_sec & ~1));
    }
}

TEST(DosTime, FollowsTheTimeZone) {
    ::setenv("TZ", "EST5", 1);
    ::tzset();
    // 22:13:20 in UTC; EST5 lies five hours behind, hence 17:13:20 on the same day.
    qelpack::dos_stamp s = dos_stamp_from_time(1700000000);
    EXPECT_EQ(s.date, date(2023, 11, 14));
    EXPECT_EQ(s.time, time_of(17, 13, 20));
    utc_zone zone;
}

TEST(DosTime, TimeOptionForms) {
    utc_zone zone;
    EXPECT_EQ(qelpack::parse_time_option("@1700000000"), 1700000000);
    EXPECT_EQ(qelpack::parse_time_option("@-5"), -5);
    // A date alone means midnight: 22:13:20 is 80000 seconds, and 1700000000 - 80000 = 1699920000.
    EXPECT_EQ(qelpack::parse_time_option("2023-11-14"), 1699920000);
    EXPECT_EQ(qelpack::parse_time_option("2023-11-14T22:13"), 1700000000 - 20);
    EXPECT_EQ(qelpack::parse_time_option("2023-11-14 22:13:20"), 1700000000);
    for (const char* bad : {"", "@", "@12x", "2023-11", "2023-13-01", "2023-04-31", "2023-11-14T25:00",
                            "2023-11-14T22", "2023-11-14T22:13:2", "2023-11-14X22:13", "yesterday"})
        EXPECT_FALSE(qelpack::parse_time_option(bad)) << bad;
    EXPECT_EQ(qelpack::parse_epoch_seconds("0"), 0);
    EXPECT_FALSE(qelpack::parse_epoch_seconds("1e9"));
    // Twenty digits exceed a 64-bit integer and must be refused, not wrapped or cut to the limit.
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
    // A fixed time wins over the clamp, even when it is later: 2000 is returned although clamp is
    // 1000.
    fixed.fixed = 2000;
    EXPECT_EQ(qelpack::entry_time(fixed, 500), 2000);
}

}  // namespace
