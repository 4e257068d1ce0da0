// The walk over the inputs: names in the archive, exclusion, the GIF suffix
// rule, sorted order, what is left out, and links that multiply paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pack/pack_status.h"
#include "pack/tree_walk.h"
#include "support/e2e_runner.h"

namespace {

using qelpack::pack_entry;
using test_support::temp_dir;
using test_support::write_file;

TEST(TreeWalk, ArchiveNames) {
    struct name_case {
        const char* path;
        const char* name;
        int dropped;
    };
    const name_case cases[] = {
        {"a/b.txt", "a/b.txt", 0},
        {"./a//b/./c", "a/b/c", 0},
        {"/etc/x", "etc/x", qelpack::NAME_DROPPED_ROOT},
        {"//x", "x", qelpack::NAME_DROPPED_ROOT},
        {"../x/y", "x/y", qelpack::NAME_DROPPED_PARENTS},
        {"a/../../b/c", "b/c", qelpack::NAME_DROPPED_PARENTS},
        {"/a/../b", "b", qelpack::NAME_DROPPED_ROOT | qelpack::NAME_DROPPED_PARENTS},
        {"a/b/..", "", qelpack::NAME_DROPPED_PARENTS},
        {".", "", 0},
        {"dir/", "dir", 0},
        {"..x/y..", "..x/y..", 0},
    };
    for (const name_case& c : cases) {
        int dropped = -1;
        EXPECT_EQ(qelpack::archive_name_for(c.path, dropped), c.name) << c.path;
        EXPECT_EQ(dropped, c.dropped) << c.path;
    }
}

TEST(TreeWalk, ExclusionByLastPartOrWholeNameWithoutRegardToCase) {
    struct exclusion_case {
        const char* pattern;
        const char* name;
        bool directory;
        bool excluded;
    };
    const exclusion_case cases[] = {
        // Without '/': the last part, at any depth.
        {"*.TMP", "a/b/c.tmp", false, true},
        {"*.tmp", "x.tmp.txt", false, false},
        {"sub", "t/a/sub", true, true},
        {"sub", "sub", false, true},
        {"sub", "t/sub/x", false, false},   // below it: left out by the walk, which never goes in
        {"sub", "t/subway", true, false},
        {"s?b", "t/SUB", true, true},
        // Ending in '/': directories only.
        {"build/", "build", true, true},
        {"build/", "build", false, false},
        {"build/", "a/b/build", true, true},
        // With '/': the whole name.
        {"doc?/x[0-9]", "DOCS/X7", false, true},
        {"doc?/x[0-9]", "docs/xa", false, false},
        {"t/sub", "t/sub", true, true},
        {"t/sub", "u/t/sub", true, false},
        {"*/skip/", "t/Skip", true, true},
        {"*/skip/", "t/keep/skip", false, false},
        {"t/*.o", "t/a/b.o", false, true},   // '*' goes over '/'
    };
    for (const exclusion_case& c : cases)
        EXPECT_EQ(qelpack::is_excluded({c.pattern}, c.name, c.directory), c.excluded) << c.pattern << " " << c.name;
    EXPECT_TRUE(qelpack::is_excluded({"*.o", "sub"}, "t/sub", true));
    EXPECT_TRUE(qelpack::is_excluded({"*.o", "sub"}, "t/x.O", false));
    EXPECT_FALSE(qelpack::is_excluded({}, "anything", false));
}

TEST(TreeWalk, GifNamesFollowTheExtractorsRule) {
    for (const char* yes : {"a.gif", "dir/B.GIF", ".gif"}) EXPECT_TRUE(qelpack::is_gif_name(yes)) << yes;
    for (const char* no : {"a.Gif", "a.gIF", "a.gif.bak", "agif", "dir.gif/"}) EXPECT_FALSE(qelpack::is_gif_name(no)) << no;
}

std::vector<std::string> names_of(const std::vector<pack_entry>& entries) {
    std::vector<std::string> names;
    for (const pack_entry& e : entries) names.push_back(e.name);
    return names;
}

TEST(TreeWalk, WalksSortedWithDirectoryEntriesAndLeavesOut) {
    temp_dir dir;
    std::filesystem::create_directories(dir / "t/sub/deep");
    std::filesystem::create_directories(dir / "t/skip.tmp");
    write_file(dir / "t/b.txt", "b");
    write_file(dir / "t/a.gif", "GIF89a");
    write_file(dir / "t/B.txt", "B");
    write_file(dir / "t/sub/deep/z", "z");
    write_file(dir / "t/skip.tmp/inside", "i");
    write_file(dir / "t/x.TMP", "x");
    ASSERT_EQ(::mkfifo((dir / "t/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("sub", (dir / "t/sub/deep/loop").c_str()), 0);
    ::symlink("..", (dir / "t/sub/deep/up").c_str());
    write_file(dir / "archive.qel", "old");
    ::symlink("../archive.qel", (dir / "t/the-archive").c_str());
    std::filesystem::create_directories(dir / "t/long");
    write_file(dir / "t/long/" + std::string(200, 'n'), "");

    qelpack::walk_settings settings;
    settings.excludes = {"*.tmp", "nothing/"};
    struct stat st {};
    ASSERT_EQ(::stat((dir / "archive.qel").c_str(), &st), 0);
    settings.archive_exists = true;
    settings.archive_device = st.st_dev;
    settings.archive_inode = st.st_ino;
    std::vector<pack_entry> entries;
    qelpack::pack_status status = qelpack::walk_inputs({dir / "t", dir / "t/b.txt", dir / "missing"}, settings, entries);
    EXPECT_EQ(status, qelpack::pack_status::INPUT_ERROR);   // the missing input

    // Absolute inputs lose their leading '/'.
    int dropped = 0;
    std::string root = qelpack::archive_name_for(dir / "t", dropped);
    const std::vector<std::string> expected = {
        root + "/", root + "/B.txt", root + "/a.gif", root + "/b.txt", root + "/long/",
        root + "/long/" + std::string(200, 'n'), root + "/sub/", root + "/sub/deep/", root + "/sub/deep/z",
    };
    std::vector<std::string> got = names_of(entries);
    // The links "loop" (to sub) and "up" lead back to directories that hold
    // them: left out. The link to the archive, the fifo and the excluded
    // names are not there; b.txt, named twice, is there once.
    EXPECT_EQ(got, expected);
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(entries[0].directory);
    EXPECT_TRUE(entries[2].gif);
    EXPECT_FALSE(entries[3].gif);
    EXPECT_EQ(entries[3].file_size, 1u);
    // The file found, which the packer opens again.
    struct stat b {};
    ASSERT_EQ(::stat((dir / "t/b.txt").c_str(), &b), 0);
    EXPECT_EQ(entries[3].device, b.st_dev);
    EXPECT_EQ(entries[3].inode, b.st_ino);
    EXPECT_FALSE(entries[3].through_link);
}

TEST(TreeWalk, ExcludedDirectoriesTakeEverythingBelowThem) {
    temp_dir dir;
    std::filesystem::create_directories(dir / "t/a/cache/deep");
    std::filesystem::create_directories(dir / "t/cache");
    write_file(dir / "t/a/cache/deep/x", "x");
    write_file(dir / "t/cache/y", "y");
    write_file(dir / "t/a/keep.o", "o");
    write_file(dir / "t/a/keep.c", "c");
    const std::string here = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    qelpack::walk_settings settings;
    settings.excludes = {"CACHE", "t/a/*.o"};
    std::vector<pack_entry> entries;
    qelpack::pack_status status = qelpack::walk_inputs({"t"}, settings, entries);
    ASSERT_EQ(::chdir(here.c_str()), 0);
    EXPECT_EQ(status, qelpack::pack_status::OK);
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"t/", "t/a/", "t/a/keep.c"}));
}

// Links that make of a few directories a tree of many paths.
TEST(TreeWalk, DirectoriesReachedThroughSeveralPathsAreWalkedForEachWithinTheEntryLimit) {
    temp_dir dir;
    // d0 .. d20, each of d0 .. d19 holding two links to the next and a file:
    // 2^20 paths to d20.
    const int levels = 20;
    for (int i = 0; i <= levels; ++i) {
        const std::string d = dir / ("d" + std::to_string(i));
        ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
        write_file(d + "/f", "f");
        if (i == 0) continue;
        const std::string above = dir / ("d" + std::to_string(i - 1));
        const std::string target = "../d" + std::to_string(i);
        ASSERT_EQ(::symlink(target.c_str(), (above + "/a").c_str()), 0);
        ASSERT_EQ(::symlink(target.c_str(), (above + "/b").c_str()), 0);
    }
    const std::string here = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);

    // Each path's own copy: a name the extractor writes.
    std::vector<pack_entry> few;
    EXPECT_EQ(qelpack::walk_inputs({"d18"}, {}, few), qelpack::pack_status::OK);
    EXPECT_EQ(names_of(few), (std::vector<std::string>{
                                 "d18/", "d18/a/", "d18/a/a/", "d18/a/a/f", "d18/a/b/", "d18/a/b/f", "d18/a/f",
                                 "d18/b/", "d18/b/a/", "d18/b/a/f", "d18/b/b/", "d18/b/b/f", "d18/b/f", "d18/f"}));
    EXPECT_TRUE(few[1].through_link);
    EXPECT_FALSE(few[3].through_link);

    // The whole chain: the walk stops as soon as it passes the limit.
    std::vector<pack_entry> all;
    EXPECT_EQ(qelpack::walk_inputs({"d0"}, {}, all), qelpack::pack_status::OVER_LIMITS);
    EXPECT_EQ(all.size(), size_t{qelpack::ENTRY_COUNT_LIMIT});
    qelpack::walk_settings small;
    small.most_entries = 10;
    std::vector<pack_entry> ten;
    EXPECT_EQ(qelpack::walk_inputs({"d0", "d20/f"}, small, ten), qelpack::pack_status::OVER_LIMITS);
    EXPECT_EQ(ten.size(), 10u);
    // Exactly at the limit is not past it.
    small.most_entries = few.size();
    std::vector<pack_entry> exact;
    EXPECT_EQ(qelpack::walk_inputs({"d18"}, small, exact), qelpack::pack_status::OK);
    EXPECT_EQ(exact.size(), few.size());
    ASSERT_EQ(::chdir(here.c_str()), 0);
}

TEST(TreeWalk, RefusesNamesLongerThanTheExtractorKeeps) {
    temp_dir dir;
    // Parts of 200 bytes until the name passes the limit.
    std::string deep = dir.path;
    std::string relative;
    while (relative.size() <= qelpack::longest_member_name()) {
        relative += (relative.empty() ? "" : "/") + std::string(200, 'd');
        ASSERT_EQ(::mkdir((deep + "/" + relative).c_str(), 0755), 0);
    }
    const std::string here = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    std::vector<pack_entry> entries;
    qelpack::pack_status status = qelpack::walk_inputs({std::string(200, 'd')}, {}, entries);
    ASSERT_EQ(::chdir(here.c_str()), 0);
    EXPECT_EQ(status, qelpack::pack_status::INPUT_ERROR);
    ASSERT_FALSE(entries.empty());
    for (const pack_entry& e : entries) EXPECT_LE(e.name.size(), qelpack::longest_member_name());
    EXPECT_EQ(entries.size(), 5u);   // 5 x 201 bytes fit in 1024, the sixth directory does not
}

}  // namespace
