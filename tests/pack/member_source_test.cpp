// Opening a member's file again after the walk: what took its place since
// is never waited on or followed, and reads as a file that changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pack/byte_sink.h"
#include "pack/member_source.h"
#include "pack/pack_status.h"
#include "pack/tree_walk.h"
#include "support/e2e_runner.h"

namespace {

using namespace qelpack;
using test_support::temp_dir;
using test_support::write_file;

// A sink that gathers everything in the string given as context. It never fails, so an error from
// produce_member cannot have come from here.
pack_status keep_bytes(void* context, const uint8_t* data, size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    return pack_status::OK;
}

// The walk's entry for one file.
pack_entry walked(const std::string& path) {
    std::vector<pack_entry> entries;
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value. The
    // run therefore goes on after a failure, and the empty case needs its own answer below.
    EXPECT_EQ(walk_inputs({path}, {}, entries), pack_status::OK);
    EXPECT_EQ(entries.size(), 1u);
    return entries.empty() ? pack_entry{} : entries[0];
}

TEST(MemberSource, TheFileFoundIsReadAndWhatTookItsPlaceIsNot) {
    temp_dir dir;
    const std::string here = std::filesystem::current_path();
    // The swaps are plain function pointers and cannot carry the directory with them, so they use
    // names relative to the working directory. That is shared by the whole process and is set back
    // at the end.
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    write_file("other", "other bytes");
    struct swap_case {
        const char* what;
        void (*swap)();   // puts something else at "f" after the walk
        const char* problem;
    };
    // In the rename case both files exist at once, so they cannot have the same inode number; a
    // file made after an unlink might be given the old number again.
    const swap_case cases[] = {
        {"a FIFO nobody writes to", [] { ::unlink("f"), ::mkfifo("f", 0600); },
         "changed while being read (no longer a regular file)"},
        {"a symbolic link to a file", [] { ::unlink("f"), ::symlink("other", "f"); },
         "changed while being read (now a symbolic link)"},
        {"another file", [] { ::rename("other", "f"); }, "changed while being read (another file in its place)"},
        {"a directory", [] { ::unlink("f"), ::mkdir("f", 0755); }, "changed while being read (no longer a regular file)"},
        {"nothing", [] { ::unlink("f"); }, "cannot open it: No such file or directory"},
    };
    for (const swap_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have left a FIFO, a link, a directory or nothing at "f", and may
        // have used up "other" by renaming it.
        std::filesystem::remove_all("f");
        write_file("f", "the file's bytes");
        if (!std::filesystem::exists("other")) write_file("other", "other bytes");
        pack_entry entry = walked("f");
        std::string problem;
        // Before the swap the same entry must open, so that the refusal below can only come from
        // what changed.
        const int fd = open_member_file(entry, problem);
        ASSERT_GE(fd, 0) << problem;
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);   // reads wait for the disk as usual
        ::close(fd);

        c.swap();
        problem.clear();
        EXPECT_EQ(open_member_file(entry, problem), -1);
        EXPECT_EQ(problem, c.problem);
        std::string bytes;
        problem.clear();
        // Producing the member must fail for the same reason as opening it, and before any byte
        // reaches the sink.
        EXPECT_EQ(produce_member(entry, {keep_bytes, &bytes}, problem), pack_status::INPUT_ERROR);
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(bytes, "");
    }
    ASSERT_EQ(::chdir(here.c_str()), 0);
}

TEST(MemberSource, ALinkTheWalkFollowedIsFollowedAgain) {
    temp_dir dir;
    write_file(dir / "target", "through the link");
    // The link's target is relative to the link's own directory, so this works without changing
    // the working directory.
    ASSERT_EQ(::symlink("target", (dir / "link").c_str()), 0);
    pack_entry entry = walked(dir / "link");
    EXPECT_TRUE(entry.through_link);
    std::string bytes;
    std::string problem;
    EXPECT_EQ(produce_member(entry, {keep_bytes, &bytes}, problem), pack_status::OK) << problem;
    EXPECT_EQ(bytes, "through the link");
    // Pointed elsewhere since: another file.
    write_file(dir / "elsewhere", "elsewhere");
    ASSERT_EQ(::unlink((dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere", (dir / "link").c_str()), 0);
    // Being a link is no error for this entry, as the walk came through one. What counts is the
    // file at its end, hence the message about another file and not the one about a symbolic link.
    EXPECT_EQ(open_member_file(entry, problem), -1);
    EXPECT_EQ(problem, "changed while being read (another file in its place)");
}

}  // namespace
