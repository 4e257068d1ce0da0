// Control bytes of archive comments and of archive file names in every
// message that shows them: a comment keeps its tabs and line ends, drops
// its carriage returns, and shows every other byte below 0x20 as '^' and
// the byte + 0x40; an archive name shows every byte below 0x20 that way.
// Bytes from 0x7F up are shown as they are.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "e2e/extract_expect.h"

using namespace test_support;
using namespace extract_check;

namespace {

// No byte below 0x20 but tabs, line ends and carriage returns.
bool terminal_safe(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

const std::string RAW_COMMENT = "A\x07" "B\x08" "C\x0e" "D\x1b" "E\x01" "F\tG\nH\rI\x7f" "J\x80\x9b\xff";
const std::string SHOWN_COMMENT = "A^GB^HC^ND^[E^AF\tG\nHI\x7f" "J\x80\x9b\xff";

TEST(ShownArchiveTexts, CommentsShowControlBytesEscaped) {
    archive_spec spec;
    spec.comment = RAW_COMMENT;
    member_spec m = stored("a.txt", "a");
    m.comment = RAW_COMMENT;
    spec.members.push_back(m);
    struct comment_case {
        std::vector<std::string> args;
        std::string out_has;
    };
    const comment_case cases[] = {
        {{"-z"}, archive_line("x.qel") + SHOWN_COMMENT + "\n"},
        {{"-t"}, archive_line("x.qel") + SHOWN_COMMENT + "\n"},
        {{"-o"}, archive_line("x.qel") + SHOWN_COMMENT + "\n"},
        // The listing shows the entry's comment by the same rule.
        {{"-v"}, "a.txt\n" + SHOWN_COMMENT + "\n"},
    };
    for (const comment_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        temp_dir dir;
        write_file(dir / "x.qel", build_archive(spec));
        std::vector<std::string> args = c.args;
        args.push_back("x.qel");
        run_result r = run(args, dir.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << ::testing::PrintToString(r.out);
        EXPECT_TRUE(terminal_safe(r.out + r.err)) << ::testing::PrintToString(r.out);
    }
}

const std::string RAW_NAME = "x\x1b]2;TITLE\x07";   // would retitle a terminal
const std::string SHOWN_NAME = "x^[]2;TITLE^G";

TEST(ShownArchiveTexts, ArchiveNamesShowControlBytesEscaped) {
    archive_spec good;
    good.members.push_back(stored("a.txt", "a"));
    archive_spec bad_crc = good;
    bad_crc.members[0].crc32 = 1;
    archive_spec empty;
    archive_spec stub = good;
    stub.prefix = "stub";
    struct name_case {
        const char* what;
        std::string archive;   // the file's content
        bool executable;
        std::vector<std::string> args;    // before the archive name
        std::vector<std::string> after;   // members named after it
        std::string out_has;
        std::string err_has;
    };
    const std::string name = SHOWN_NAME + ".qel";
    const name_case cases[] = {
        {"extraction", build_archive(good), false, {}, {}, "Archive:  " + name + "\n", ""},
        {"test of a member", build_archive(good), false, {"-t"}, {"a.txt"},
         "No errors detected in " + name + " for the 1 file tested.\n", ""},
        {"test that fails", build_archive(bad_crc), false, {"-t"}, {},
         "At least one error was detected in " + name + ".\n", ""},
        {"test of nothing", build_archive(good), false, {"-t"}, {"-x", "a.txt"},
         "Caution:  zero files tested in " + name + ".\n", ""},
        {"empty archive", build_archive(empty), false, {}, {}, "", "warning [" + name + "]:  zipfile is empty\n"},
        {"bytes in front", build_archive(stub), false, {"-q"}, {}, "",
         "warning [" + name + "]:  extra 4 bytes at beginning or within zipfile\n"},
        {"no archive, quietly", "not an archive at all", false, {"-q"}, {}, "", "[" + name + "]\n"},
        {"no archive, executable", "not an archive at all", true, {}, {}, "",
         "note:  " + name + " may be a plain executable, not an archive\n"},
        {"Vistrel header", build_archive(good), false, {"-Z"}, {}, "Archive:  " + name + "   ", ""},
    };
    // The file itself is opened by its own name, control bytes and all.
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir / (RAW_NAME + ".qel"), c.archive);
        if (c.executable) chmod((dir / (RAW_NAME + ".qel")).c_str(), 0755);
        std::vector<std::string> args = c.args;
        args.push_back(RAW_NAME + ".qel");
        args.insert(args.end(), c.after.begin(), c.after.end());
        run_result r = run(args, dir.path);
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << ::testing::PrintToString(r.out);
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << ::testing::PrintToString(r.err);
        EXPECT_TRUE(terminal_safe(r.out + r.err)) << ::testing::PrintToString(r.out + r.err);
    }
}

}  // namespace
