#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "dosfs/archive_names.h"
#include "dosfs/dos_services.h"
#include "support/e2e_runner.h"

using namespace unqel;

namespace {

TEST(DateOrder, FromTheLocaleDateFormat) {
    const std::pair<const char*, int> cases[] = {
        {"%m/%d/%y", 0}, {"%d.%m.%Y", 1}, {"%d/%m/%y", 1}, {"%Y-%m-%d", 2}, {"%F", 2}, {"%D", 0},
        {"%e %b %Y", 1}, {"%Y年%m月%d日", 2}, {"", 0}, {"%Ey/%m/%d", 2},
    };
    for (const auto& [format, order] : cases) EXPECT_EQ(date_order_from_format(format), order) << format;
}

TEST(UniqueFile, ExclusiveCreateInTheGivenDirectory) {
    test_support::temp_dir dir;
    std::string first = dir / "GXXXXXX";
    std::string second = first;
    int a = create_unique_file(first.data());
    int b = create_unique_file(second.data());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), (dir / "GXXXXXX").size());
    EXPECT_EQ(first.substr(0, dir.path.size() + 2), dir.path + "/G");
    close(a);
    close(b);
}

TEST(FileAttributes, ReadOnlyClearsTheWriteBitsThroughTheHandle) {
    test_support::temp_dir dir;
    test_support::write_file(dir / "f", "x");
    chmod((dir / "f").c_str(), 0664);
    int handle = open((dir / "f").c_str(), O_RDWR);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(set_file_attributes(handle, 0x21), 0);
    struct stat s;
    fstat(handle, &s);
    EXPECT_EQ(s.st_mode & 0777, 0444u);
    ASSERT_EQ(set_file_attributes(handle, 0x20), 0);
    fstat(handle, &s);
    EXPECT_EQ(s.st_mode & 0777, 0444u) << "other attributes change nothing";
    ASSERT_EQ(set_file_attributes(handle, 0x21), 0) << "already read-only";
    close(handle);
    EXPECT_NE(set_file_attributes(handle, 0x21), 0) << "a closed handle";
    EXPECT_NE(set_file_attributes(-1, 0x20), 0);
}

// The file's time is the C library's reading of the DOS words as local
// time, in every zone, summer and winter, also with the zone read only once
// per run; the run's end leaves TZ as it found it.
TEST(FileDateTime, LocalTimeOfTheDosWords) {
    const char* saved = std::getenv("TZ");
    const std::string saved_zone = saved != nullptr ? saved : "";
    test_support::temp_dir dir;
    test_support::write_file(dir / "f", "x");
    const int handle = open((dir / "f").c_str(), O_RDWR);
    ASSERT_GE(handle, 0);
    struct words {
        uint16_t time;
        uint16_t date;
    };
    // Midday in winter and summer, around the change dates, month 0 and day 0.
    const words cases[] = {
        {0x6000, 0x5021}, {0x6000, 0x50C1}, {0x6000, 0x5078}, {0x6000, 0x5159}, {0x2000, 0x507D},
        {0x4800, 0x1E6E}, {0x0000, 0x0021}, {0xBF7D, 0xFF9F}, {0x6000, 0x5000}, {0x6000, 0x5020},
    };
    for (const char* zone : {static_cast<const char*>(nullptr), "UTC0", "EST5EDT,M3.2.0,M11.1.0",
                             "CET-1CEST,M3.5.0,M10.5.0/3", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"}) {
        SCOPED_TRACE(zone != nullptr ? zone : "(no TZ)");
        if (zone != nullptr) setenv("TZ", zone, 1);
        else unsetenv("TZ");
        tzset();
        reset_dos_services();
        for (const words& w : cases) {
            std::tm when{};
            when.tm_year = 80 + (w.date >> 9);
            when.tm_mon = ((w.date >> 5) & 15) - 1;
            when.tm_mday = w.date & 31;
            when.tm_hour = w.time >> 11;
            when.tm_min = (w.time >> 5) & 63;
            when.tm_sec = (w.time & 31) * 2;
            when.tm_isdst = -1;
            const std::time_t expected = std::mktime(&when);
            ASSERT_EQ(set_file_date_time(handle, w.time, w.date), 0);
            struct stat s;
            ASSERT_EQ(fstat(handle, &s), 0);
            EXPECT_EQ(s.st_mtime, expected) << std::hex << w.date << " " << w.time;
            EXPECT_EQ(s.st_atime, expected);
        }
        reset_dos_services();
        EXPECT_EQ(std::getenv("TZ") != nullptr, zone != nullptr);
    }
    close(handle);
    if (saved != nullptr) setenv("TZ", saved_zone.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

std::vector<std::string> expand_all(const std::string& spec) {
    std::vector<std::string> names;
    while (char* name = next_archive_name(spec.c_str())) names.push_back(name);
    return names;
}

TEST(ArchiveNames, ExpansionOfSpecifications) {
    test_support::temp_dir dir;
    std::filesystem::create_directory(dir / "sub");
    for (const char* name : {"A.QEL", "b.qel", "c.txt"}) test_support::write_file(dir / "sub/" + name, "");
    std::string sub = dir / "sub/";

    auto names = expand_all(sub + "*.qel");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{sub + "A.QEL", sub + "b.qel"}));

    EXPECT_EQ(expand_all(sub + "a.qel"), std::vector<std::string>{sub + "A.QEL"}) << "the stored form of the name";
    EXPECT_EQ(expand_all(sub + "arch"), std::vector<std::string>{sub + "arch"});
    EXPECT_EQ(expand_all(dir / "nodir/*.qel"), std::vector<std::string>{dir / "nodir/*.qel"});

    names = expand_all(sub + "*");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{sub + ".", sub + "..", sub + "A.QEL", sub + "b.qel", sub + "c.txt"}));
    // A new expansion starts once the last one has ended.
    EXPECT_EQ(expand_all(sub + "c.*"), std::vector<std::string>{sub + "c.txt"});
}

}  // namespace
