#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

TEST(FileAttributes, ReadOnlyClearsTheWriteBits) {
    test_support::temp_dir dir;
    test_support::write_file(dir / "f", "x");
    chmod((dir / "f").c_str(), 0664);
    ASSERT_EQ(set_file_attributes((dir / "f").c_str(), 0x21), 0);
    struct stat s;
    stat((dir / "f").c_str(), &s);
    EXPECT_EQ(s.st_mode & 0777, 0444u);
    ASSERT_EQ(set_file_attributes((dir / "f").c_str(), 0x20), 0);
    stat((dir / "f").c_str(), &s);
    EXPECT_EQ(s.st_mode & 0777, 0444u) << "other attributes change nothing";
    EXPECT_NE(set_file_attributes((dir / "missing").c_str(), 0x20), 0);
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
