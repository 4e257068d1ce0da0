/*
 * Checks file services in the DOS manner against the real file system: the date order of a locale
 * format, unique files, times and attributes set through an open handle, and the expansion of
 * archive names. The tests that touch files each work in a temporary directory and look at the
 * outcome with stat or fstat, not just at the return value. Times go in as packed DOS words and
 * come back as local time text, so they depend on the process's time zone. One test changes TZ for
 * the whole process and must put it back before it ends.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "dosfs/archive_names.h"
#include "cli/time_zone.h"
#include "dosfs/dos_services.h"
#include "support/e2e_runner.h"
#include "support/local_time.h"

using namespace unqel;

namespace {

TEST(DateOrder, FromTheLocaleDateFormat) {
    // 0 is month first, 1 day first, 2 year first. %F stands for %Y-%m-%d and %D for %m/%d/%y, so
    // they give 2 and 0; the E in %Ey is passed over to reach the y; a format with no field gives
    // 0.
    const std::pair<const char*, int> cases[] = {
        {"%m/%d/%y", 0}, {"%d.%m.%Y", 1}, {"%d/%m/%y", 1}, {"%Y-%m-%d", 2}, {"%F", 2}, {"%D", 0},
        {"%e %b %Y", 1}, {"%Y年%m月%d日", 2}, {"", 0}, {"%Ey/%m/%d", 2},
    };
    for (const auto& [format, order] : cases) EXPECT_EQ(date_order_from_format(format), order) << format;
}

TEST(UniqueFile, ExclusiveCreateInTheGivenDirectory) {
    test_support::temp_dir dir;
    // An O_PATH descriptor cannot be read from, but it is enough to name the directory in calls
    // that work relative to one.
    const int directory = ::open(dir.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    std::string first = "GXXXXXX";
    std::string second = first;
    // The template is overwritten in place with the name chosen, which is why each call gets its
    // own string. Both start from the same template, so the names must differ through the part
    // filled in.
    int a = create_unique_file(directory, first.data());
    int b = create_unique_file(directory, second.data());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), std::string("GXXXXXX").size());
    EXPECT_EQ(first[0], 'G');
    struct stat status;
    EXPECT_EQ(::stat((dir / first).c_str(), &status), 0) << "made in the directory of the descriptor: " << first;
    EXPECT_EQ(::stat((dir / second).c_str(), &status), 0) << second;
    close(a);
    close(b);
    close(directory);
}

// The date and time words of a record, given to a file through its handle,
// read back as the local time of its modification time. Out-of-range fields
// roll over the way the calendar conversion does (month 0 is the December
// before, day 0 the last day of the month before, seconds field 30 is 60).
TEST(FileDateTime, RecordWordsBecomeTheLocalModificationTime) {
    // The date word holds the year since 1980 in its top 7 bits, then 4 bits of month and 5 of
    // day: 0x1E6E is 15, 3, 14, so 1995-03-14. The time word holds 5 bits of hour, 6 of minute and
    // 5 of seconds halved: 0xBF7D is 23, 59, 29, so 23:59:58.
    struct date_case {
        uint16_t date;
        uint16_t time;
        const char* local;
    };
    const date_case cases[] = {
        {0x0021, 0x0000, "1980-01-01 00:00:00"},   // the first DOS day
        {0x1E6E, 0x4800, "1995-03-14 09:00:00"},
        {0x2E81, 0xBF7D, "2003-04-01 23:59:58"},
        {0x5B81, 0x53C5, "2025-12-01 10:30:10"},
        {0xFF9F, 0xBF7D, "2107-12-31 23:59:58"},   // the last one
        {0x2900, 0x0000, "2000-07-31 00:00:00"},   // 2000-08-00
        {0x2801, 0x0000, "1999-12-01 00:00:00"},   // 2000-00-01
        {0x1E6E, 0x001E, "1995-03-14 00:01:00"},   // 60 seconds
    };
    test_support::temp_dir dir;
    for (const date_case& c : cases) {
        const std::string name = dir / "f";
        int handle = ::open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(set_file_date_time(handle, c.time, c.date), 0) << c.local;
        ::close(handle);
        // Read by name after the handle is closed, so the time set must outlast the handle.
        struct stat s {};
        ASSERT_EQ(::stat(name.c_str(), &s), 0);
        EXPECT_EQ(test_support::local_time_text(s.st_mtime), c.local) << std::hex << c.date << " " << c.time;
        EXPECT_EQ(s.st_atime, s.st_mtime);
    }
}

TEST(FileAttributes, ReadOnlyClearsTheWriteBitsThroughTheHandle) {
    test_support::temp_dir dir;
    test_support::write_file(dir / "f", "x");
    // The mode is set outright, since the one given at creation depends on the umask; 0664 has
    // write bits for owner and group to be cleared.
    chmod((dir / "f").c_str(), 0664);
    int handle = open((dir / "f").c_str(), O_RDWR);
    ASSERT_GE(handle, 0);
    // 0x21 includes the read-only bit, 0x01: 0664 without its write bits is 0444. The 0x20 below
    // lacks that bit and does not give the write bits back.
    ASSERT_EQ(set_file_attributes(handle, 0x21), 0);
    struct stat s;
    fstat(handle, &s);
    EXPECT_EQ(s.st_mode & 0777, 0444u);
    ASSERT_EQ(set_file_attributes(handle, 0x20), 0);
    fstat(handle, &s);
    EXPECT_EQ(s.st_mode & 0777, 0444u) << "other attributes change nothing";
    ASSERT_EQ(set_file_attributes(handle, 0x21), 0) << "already read-only";
    close(handle);
    // Nothing is opened after the close, so the number still names no open file and the call has
    // to fail.
    EXPECT_NE(set_file_attributes(handle, 0x21), 0) << "a closed handle";
    EXPECT_NE(set_file_attributes(-1, 0x20), 0);
}

// The file's time is the DOS words read as local time, in every zone,
// summer and winter, also with the zone read only once per run; the run's
// end leaves TZ as it found it.
TEST(FileDateTime, LocalTimeOfTheDosWords) {
    const char* saved = std::getenv("TZ");
    // Copied because setenv may overwrite or free what getenv returned; after that the pointer
    // serves just to tell whether TZ was set.
    const std::string saved_zone = saved != nullptr ? saved : "";
    test_support::temp_dir dir;
    test_support::write_file(dir / "f", "x");
    const int handle = open((dir / "f").c_str(), O_RDWR);
    ASSERT_GE(handle, 0);
    // Both roll-overs can meet in one word: 0x5000 is year 40, month 0, day 0. Month 0 of 2020 is
    // December 2019, and day 0 of that is the last of November, so 2019-11-30.
    struct words {
        uint16_t time;
        uint16_t date;
        const char* local;   // the same wall-clock reading in every zone
    };
    // Midday in winter and summer, around the change dates, month 0 and day 0.
    const words cases[] = {
        {0x6000, 0x5021, "2020-01-01 12:00:00"}, {0x6000, 0x50C1, "2020-06-01 12:00:00"},
        {0x6000, 0x5078, "2020-03-24 12:00:00"}, {0x6000, 0x5159, "2020-10-25 12:00:00"},
        {0x2000, 0x507D, "2020-03-29 04:00:00"}, {0x4800, 0x1E6E, "1995-03-14 09:00:00"},
        {0x0000, 0x0021, "1980-01-01 00:00:00"}, {0xBF7D, 0xFF9F, "2107-12-31 23:59:58"},
        {0x6000, 0x5000, "2019-11-30 12:00:00"}, {0x6000, 0x5020, "2019-12-31 12:00:00"},
    };
    // No TZ at all, UTC, a zone west of it, one east of it, and a southern one whose summer time
    // spans the new year and shifts by just half an hour.
    for (const char* zone : {static_cast<const char*>(nullptr), "UTC0", "EST5EDT,M3.2.0,M11.1.0",
                             "CET-1CEST,M3.5.0,M10.5.0/3", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"}) {
        SCOPED_TRACE(zone != nullptr ? zone : "(no TZ)");
        if (zone != nullptr) setenv("TZ", zone, 1);
        else unsetenv("TZ");
        // Makes the C library take up the changed TZ before any conversion.
        tzset();
        // The answer is kept and handed to forget_default_zone after the conversions, so that TZ
        // ends up set or unset just as it was.
        const bool named = name_default_zone();
        for (const words& w : cases) {
            ASSERT_EQ(set_file_date_time(handle, w.time, w.date), 0);
            struct stat s;
            ASSERT_EQ(fstat(handle, &s), 0);
            EXPECT_EQ(test_support::local_time_text(s.st_mtime), w.local) << std::hex << w.date << " " << w.time;
            EXPECT_EQ(s.st_atime, s.st_mtime);
        }
        forget_default_zone(named);
        EXPECT_EQ(std::getenv("TZ") != nullptr, zone != nullptr);
    }
    close(handle);
    // The environment belongs to the whole process, so later tests would otherwise run in the last
    // zone of the loop.
    if (saved != nullptr) setenv("TZ", saved_zone.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// The expansion object carries the state between calls, and a null pointer ends the series. Each
// name is copied into a string before the next call is made.
std::vector<std::string> expand_all(const std::string& spec) {
    std::vector<std::string> names;
    archive_name_expansion expansion;
    while (char* name = next_archive_name(expansion, spec.c_str())) names.push_back(name);
    return names;
}

TEST(ArchiveNames, ExpansionOfSpecifications) {
    test_support::temp_dir dir;
    std::filesystem::create_directory(dir / "sub");
    for (const char* name : {"A.QEL", "b.qel", "c.txt"}) test_support::write_file(dir / "sub/" + name, "");
    std::string sub = dir / "sub/";

    auto names = expand_all(sub + "*.qel");
    // Sorted because a directory gives its entries in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{sub + "A.QEL", sub + "b.qel"}));

    EXPECT_EQ(expand_all(sub + "a.qel"), std::vector<std::string>{sub + "A.QEL"}) << "the stored form of the name";
    // A name without a match comes back as it was given, with no extension added; so does a
    // pattern in a directory that does not exist. The caller thus gets one name to try rather than
    // an empty list.
    EXPECT_EQ(expand_all(sub + "arch"), std::vector<std::string>{sub + "arch"});
    EXPECT_EQ(expand_all(dir / "nodir/*.qel"), std::vector<std::string>{dir / "nodir/*.qel"});

    names = expand_all(sub + "*");
    std::sort(names.begin(), names.end());
    // A bare * also matches the directory's own entries . and .., so a caller must be ready for
    // names that are not regular files.
    EXPECT_EQ(names, (std::vector<std::string>{sub + ".", sub + "..", sub + "A.QEL", sub + "b.qel", sub + "c.txt"}));
    // A new expansion starts once the last one has ended.
    EXPECT_EQ(expand_all(sub + "c.*"), std::vector<std::string>{sub + "c.txt"});
}

}  // namespace
