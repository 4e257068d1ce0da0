// Archive file names that hold the pattern characters '[', '?' and '*'. A
// name on the command line is a pattern first; when it matches no file it
// is tried as a file name of its own, before the ".qel" retry. The names a
// pattern expands to are opened as they are, never expanded again.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/extract_expect.h"

using namespace test_support;
using namespace extract_check;

namespace {

std::string one_member_archive(const std::string& data) {
    archive_spec spec;
    spec.members.push_back(stored("a.txt", data));
    return build_archive(spec);
}

TEST(ArchiveNamePatterns, NamesWithPatternCharactersAreOpened) {
    struct pattern_case {
        const char* what;
        std::vector<std::string> files;   // archives in the directory; each holds a.txt with its own name
        std::string argument;
        std::vector<std::string> opened;  // the "Archive:" lines, in order
        int status;
        std::string err;
    };
    const pattern_case cases[] = {
        {"brackets, matching no other file", {"photos [2024].qel"}, "photos [2024].qel", {"photos [2024].qel"}, 0, ""},
        {"brackets, then the .qel retry", {"photos [2024].qel"}, "photos [2024]", {"photos [2024].qel"}, 0, ""},
        {"a question mark", {"what?.qel"}, "what?.qel", {"what?.qel"}, 0, ""},
        {"a star", {"all*.qel"}, "all*.qel", {"all*.qel"}, 0, ""},
        {"a pattern that expands to itself and more", {"photos [2024].qel"}, "photos*", {"photos [2024].qel"}, 0, ""},
        // A pattern that matches a file is not a file name as well.
        {"the pattern wins over the file of its name", {"photos [2024].qel", "photos 2.qel"}, "photos [2024].qel",
         {"photos 2.qel"}, 0, ""},
        {"neither pattern nor file", {"photos [2024].qel"}, "photos [2025].qel", {}, 9, "\nNo zipfiles found.\n"},
    };
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        for (const std::string& file : c.files) write_file(dir / file, one_member_archive(file));
        run_result r = run({"-c", c.argument}, dir.path);
        std::string out = TITLE;
        bool first = true;
        for (const std::string& name : c.opened) {
            out += (first ? "" : "\n") + archive_line(name) + piped("a.txt") + name;
            first = false;
        }
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// One such file among others no longer spoils a pattern: each name the
// expansion hands out is opened literally.
TEST(ArchiveNamePatterns, ExpandedNamesAreOpenedAsTheyAre) {
    temp_dir dir;
    const std::vector<std::string> names = {"photos [2024].qel", "x[1]?.qel", "plain.qel", "st*r.qel"};
    for (const std::string& name : names) write_file(dir / name, one_member_archive(name));
    run_result r = run({"-c", "*.qel"}, dir.path);
    for (const std::string& name : names)
        EXPECT_NE(r.out.find(archive_line(name) + piped("a.txt") + name), std::string::npos) << name;
    EXPECT_EQ(r.err, "\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
