// Outcomes that the README and the manual state in so many words: the
// permissions of a replaced file, the status of an archive whose members
// are all skipped, and a rename answer that the end of input cuts short.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/extract_expect.h"

using namespace test_support;
using namespace extract_check;

namespace {

mode_t mode_of(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 ? (s.st_mode & 07777) : 0;
}

// A replaced file keeps its own permissions, but a read-only one is made
// writable by its owner to be overwritten; the member's read-only
// attribute then takes the write permissions away again.
TEST(DocumentedOutcomes, PermissionsOfAReplacedFile) {
    struct permission_case {
        const char* what;
        mode_t before;
        bool second_name;          // the file has another name elsewhere
        bool read_only_member;
        mode_t after;
    };
    const permission_case cases[] = {
        {"its own permissions", 0640, false, false, 0640},
        {"its own, executable", 0750, false, false, 0750},
        {"read-only: owner's write added", 0444, false, false, 0644},
        {"read-only, by a read-only member", 0444, false, true, 0444},
        {"writable, by a read-only member", 0664, false, true, 0444},
        {"with a second name: the new file takes them", 0640, true, false, 0640},
        {"with a second name, read-only", 0444, true, false, 0644},
    };
    for (const permission_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        archive_spec spec;
        member_spec m = stored("f.txt", "new");
        if (c.read_only_member) m.external_attributes = 0x21;
        spec.members.push_back(m);
        write_file(dir / "x.qel", build_archive(spec));
        write_file(dir / "f.txt", "old");
        chmod((dir / "f.txt").c_str(), c.before);
        if (c.second_name) {
            ASSERT_EQ(link((dir / "f.txt").c_str(), (dir / "other").c_str()), 0);
        }

        run_result r = run({"-qo", "x.qel"}, dir.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir / "f.txt"), "new");
        EXPECT_EQ(mode_of(dir / "f.txt"), c.after) << std::oct << mode_of(dir / "f.txt");
        if (c.second_name) {
            EXPECT_EQ(read_file(dir / "other"), "old");
            EXPECT_EQ(mode_of(dir / "other"), c.before);
        }
    }
}

// Skipped entries make the status 1; when every entry is skipped nothing
// was extracted, and the status is 11.
TEST(DocumentedOutcomes, AnArchiveOfSkippedMembersEndsWith11) {
    member_spec secret = stored("secret.txt", "s");
    secret.flags = 1;
    member_spec newer = stored("newer.txt", "n");
    newer.version_needed = 30;
    member_spec method = stored("method.txt", "m");
    method.method = 12;
    const std::vector<member_spec> skipped = {secret, newer, method};
    for (bool with_good : {false, true}) {
        SCOPED_TRACE(with_good ? "with a good member" : "skipped members only");
        temp_dir dir;
        archive_spec spec;
        spec.members = skipped;
        if (with_good) spec.members.push_back(stored("good.txt", "g"));
        write_file(dir / "x.qel", build_archive(spec));
        for (const char* mode : {"-q", "-tq"}) {
            run_result r = run({mode, "x.qel"}, dir.path);
            EXPECT_EQ(r.status, with_good ? 1 : 11) << mode;
        }
        EXPECT_EQ(file_exists(dir / "good.txt"), with_good);
    }
}

// "r" and then the end of input: no name was typed, so none is made up of
// the output path (which under -d would have gone below the root twice);
// the run takes it as the end of input at the question.
TEST(DocumentedOutcomes, RenameAnswerAtTheEndOfInput) {
    temp_dir dir;
    archive_spec spec;
    spec.members.push_back(stored("x.txt", "new x"));
    spec.members.push_back(stored("y.txt", "new y"));
    write_file(dir / "x.qel", build_archive(spec));
    std::filesystem::create_directory(dir / "d");
    write_file(dir / "d/x.txt", "old x");
    write_file(dir / "d/y.txt", "old y");
    for (const std::string& input : {std::string("r\n"), std::string("r\n\n"), std::string("r")}) {
        SCOPED_TRACE(::testing::PrintToString(input));
        run_result r = run({"x.qel", "-d", "d"}, dir.path, input);
        EXPECT_EQ(r.err.rfind("Warning: d/x.txt already exist overwrite (y/n/A/N/r)?new name: ", 0), 0u) << r.err;
        EXPECT_TRUE(r.err.ends_with(" NULL\n(assuming [N]one)\n")) << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(list_tree(dir / "d"), (std::vector<std::string>{"x.txt", "y.txt"}));
        EXPECT_EQ(read_file(dir / "d/x.txt"), "old x");
        EXPECT_EQ(read_file(dir / "d/y.txt"), "old y");
    }
}

}  // namespace
