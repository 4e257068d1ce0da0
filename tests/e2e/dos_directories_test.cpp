// Directory entries as MS-DOS archivers write them: size 0, the directory
// attribute 0x10, and no '/' at the end of the name. From a host that uses
// DOS attributes such an entry is a directory, as if its name ended in '/';
// from any other host, or without the attribute, or with data, it stays a
// file.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/extract_expect.h"

using namespace test_support;
using namespace extract_check;

namespace {

constexpr uint32_t DIRECTORY_ATTRIBUTE = 0x10;

member_spec dos_directory(const std::string& name, uint8_t host, uint32_t attributes = DIRECTORY_ATTRIBUTE,
                          const std::string& data = "") {
    member_spec m = stored(name, data);
    m.host_system = host;
    m.external_attributes = attributes;
    return m;
}

archive_spec dos_tree(const member_spec& directory) {
    archive_spec spec;
    spec.members.push_back(directory);
    member_spec inside = stored("DOCS/README.TXT", "inside\n");
    inside.host_system = directory.host_system;
    spec.members.push_back(inside);
    return spec;
}

struct host_case {
    const char* what;
    member_spec entry;
    bool directory;   // DOCS becomes a directory and README.TXT goes in it
};

TEST(DosDirectories, ExtractedAsDirectories) {
    const host_case cases[] = {
        {"FAT", dos_directory("DOCS", 0), true},
        {"Atari", dos_directory("DOCS", 5), true},
        {"HPFS", dos_directory("DOCS", 6), true},
        {"NTFS", dos_directory("DOCS", 11), true},
        {"Acorn", dos_directory("DOCS", 13), true},
        {"FAT, with more attribute bits", dos_directory("DOCS", 0, 0x30), true},
        {"Unix host: not a DOS attribute byte", dos_directory("DOCS", 3), false},
        {"Amiga host", dos_directory("DOCS", 1), false},
        {"unknown host", dos_directory("DOCS", 20), false},
        {"FAT without the directory attribute", dos_directory("DOCS", 0, 0x20), false},
        {"FAT with data", dos_directory("DOCS", 0, DIRECTORY_ATTRIBUTE, "data"), false},
    };
    for (const host_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir / "x.qel", build_archive(dos_tree(c.entry)));
        run_result r = run({"x.qel"}, dir.path);
        if (c.directory) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, TITLE + archive_line("x.qel") + "   creating: DOCS/\n" + extracted("DOCS/README.TXT"));
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(std::filesystem::is_directory(dir / "DOCS"));
            EXPECT_EQ(read_file(dir / "DOCS/README.TXT"), "inside\n");
        } else {
            // As before: a file of that name, and nothing can go below it.
            EXPECT_EQ(r.err, "checkdir error:  DOCS exists but is not directory\n"
                             "                 unable to process DOCS/README.TXT.\n");
            EXPECT_EQ(r.status, 2);
            EXPECT_TRUE(std::filesystem::is_regular_file(dir / "DOCS"));
            EXPECT_EQ(read_file(dir / "DOCS"), c.entry.data);
        }
    }
}

TEST(DosDirectories, ListedTestedAndReportedAsDirectories) {
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(dos_tree(dos_directory("DOCS", 0))));

    run_result tested = run({"-t", "x.qel"}, dir.path);
    EXPECT_EQ(tested.out, TITLE + archive_line("x.qel") + testing_line("DOCS/") + " OK\n" +
                              testing_line("DOCS/README.TXT") + " OK\n");
    EXPECT_EQ(tested.status, 0);

    run_result listed = run({"-v", "x.qel"}, dir.path);
    EXPECT_NE(listed.out.find("  00000000   DOCS/\n"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.status, 0);

    run_request request;
    request.argv = {"vistrel", "x.qel"};
    request.cwd = dir.path;
    run_result reported = run_program(request);
    EXPECT_NE(reported.out.find("drwx---     2.0 fat       0 b- stor 14-Mar-95 09:00 DOCS/\n"), std::string::npos)
        << reported.out;
    EXPECT_NE(reported.out.find("2 files, 7 bytes uncompressed, 7 bytes compressed:"), std::string::npos);

    // A name that ends in '/' already keeps its one '/'; the member list
    // selects the entry by its directory name.
    temp_dir slashed;
    write_file(slashed / "x.qel", build_archive(dos_tree(dos_directory("DOCS/", 0))));
    run_result again = run({"x.qel", "DOCS/"}, slashed.path);
    EXPECT_EQ(again.out, TITLE + archive_line("x.qel") + "   creating: DOCS/\n");
    EXPECT_EQ(again.status, 0);
}

}  // namespace
