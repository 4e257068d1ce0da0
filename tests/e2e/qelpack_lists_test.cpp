// qelpack's names from lists (-T FILE, -T - for standard input, --null),
// the archive written to standard output ("-"), and the notices that sum up
// a run: exclusion patterns that matched nothing, dates clamped into the
// archive's range.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qelpack_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qelpack_e2e;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;
using namespace std::string_literals;

// A tree with names that need care in a list: a space, a leading dash, a
// line end inside a name, and files the exclusions leave out.
struct list_tree {
    temp_dir dir;
    // Times are set only after every file is written, because creating an entry changes the time
    // of its directory. With all times fixed, archives from separate runs can be compared byte for
    // byte.
    list_tree() {
        fs::create_directories(dir / "t/sub/deep");
        write_file(dir / "t/a.txt", "alpha\n");
        write_file(dir / "t/b c.txt", "beta gamma\n");
        write_file(dir / "t/sub/x.o", "object\n");
        write_file(dir / "t/sub/deep/y.txt", "why\n");
        write_file(dir / "t/-dash", "dash\n");
        // A list with one name a line would split this name in two; only a NUL-separated list can
        // carry it.
        write_file(dir / "t/new\nline", "two lines\n");
        write_file(dir / "one.txt", "one\n");
        for (const char* f : {"t", "t/a.txt", "t/b c.txt", "t/sub", "t/sub/x.o", "t/sub/deep", "t/sub/deep/y.txt",
                              "t/-dash", "t/new\nline", "one.txt"})
            set_mtime(dir / f, 1700000000);
    }
};

// Each case packs twice, once with names from lists into out.qel and once with the same names as
// arguments into ref.qel, and the two archives must be identical.
TEST(QelpackLists, NamesFromListsMakeTheArchiveTheCommandLineMakes) {
    list_tree tree;
    struct list_case {
        const char* what;
        std::vector<std::string> args;       // the archive is out.qel
        std::string list;                    // written to the file "list"
        std::string input;                   // standard input
        std::vector<std::string> same_as;    // the names on the command line, after the archive ref.qel
    };
    // Names count in the order in which their sources stand on the command line: one.txt, then
    // what standard input holds at "-T -", then t/sub. The lists with NULs need the s suffix,
    // since a string made from a plain literal would end at the first NUL.
    const std::vector<list_case> cases = {
        {"a file, one name a line", {"-T", "list", "out.qel"}, "t/a.txt\nt/b c.txt\nt/sub\n", "",
         {"t/a.txt", "t/b c.txt", "t/sub"}},
        {"lines ended by CR LF, the last without an end, empty lines skipped", {"out.qel", "-T", "list"},
         "t/b c.txt\r\n\r\n\nt/-dash\r\nt/a.txt", "", {"t/b c.txt", "t/-dash", "t/a.txt"}},
        {"standard input, between names on the command line", {"out.qel", "one.txt", "-T", "-", "t/sub"}, "",
         "t/-dash\nt/a.txt\n", {"one.txt", "t/-dash", "t/a.txt", "t/sub"}},
        {"NUL-separated, a name holding a line end", {"--null", "--files-from=list", "out.qel"},
         "t/new\nline\0t/sub/deep\0t/b c.txt\0"s, "", {"t/new\nline", "t/sub/deep", "t/b c.txt"}},
        {"NUL-separated on standard input, --null after -T", {"out.qel", "-T-", "--null"}, "",
         "t/a.txt\0one.txt"s, {"t/a.txt", "one.txt"}},
        {"with exclusions, a list and standard input", {"-x", "*.o", "-T", "list", "out.qel", "-x", "deep/",
         "-T", "-"}, "t/sub\n", "t\n", {"t/sub", "t"}},
        {"a list and a whole tree", {"-x", "*.O", "-T", "list", "out.qel", "t"}, "one.txt\n", "",
         {"one.txt", "t"}},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one tree, so archives left by the case before are removed and cannot
        // stand in for new ones.
        fs::remove(tree.dir / "out.qel");
        fs::remove(tree.dir / "ref.qel");
        write_file(tree.dir / "list", c.list);
        // Built by hand because run_qelpack takes no standard input; program, argv[0] and
        // environment match what it sets, so the two runs differ only in how the names arrive.
        run_request request;
        request.program = QELPACK_BINARY;
        request.argv = {"qelpack"};
        request.argv.insert(request.argv.end(), c.args.begin(), c.args.end());
        request.env = {"TZ=UTC", PATH_ENV};
        request.cwd = tree.dir.path;
        request.stdin_bytes = c.input;
        run_result listed = run_program(request);
        ASSERT_EQ(listed.status, 0) << listed.err;
        // The same exclusions, the names on the command line.
        std::vector<std::string> args;
        // Each -x is copied with its pattern, and ++i steps over that pattern; a case must
        // therefore never end in a bare -x. From the case with two exclusions this keeps -x *.o -x
        // deep/, and the command becomes those four, ref.qel, t/sub and t.
        for (size_t i = 0; i < c.args.size(); ++i)
            if (c.args[i] == "-x") args.insert(args.end(), {"-x", c.args[++i]});
        // The archive has to come before the inputs, as the first name that belongs to no option
        // is taken for it.
        args.push_back("ref.qel");
        args.insert(args.end(), c.same_as.begin(), c.same_as.end());
        run_result named = run_qelpack(args, tree.dir.path);
        ASSERT_EQ(named.status, 0) << named.err;
        EXPECT_EQ(listed.err, named.err);
        const std::string archive = read_file(tree.dir / "out.qel");
        EXPECT_TRUE(archive == read_file(tree.dir / "ref.qel"));
        // Two archives with next to nothing in them would also be equal; the lower bound on the
        // size rules that out.
        EXPECT_GT(archive.size(), 22u);
    }
}

TEST(QelpackLists, TheArchiveNamedDashGoesToStandardOutput) {
    list_tree tree;
    ASSERT_EQ(run_qelpack({"-x", "*.o", "ref.qel", "one.txt", "t"}, tree.dir.path).status, 0);
    // Names from standard input, the archive to standard output.
    run_request request;
    request.program = QELPACK_BINARY;
    // The two dashes differ by position: the one after -T reads names from standard input, the
    // last one is the archive.
    request.argv = {"qelpack", "-x", "*.o", "-T", "-", "-"};
    request.env = {"TZ=UTC", PATH_ENV};
    request.cwd = tree.dir.path;
    request.stdin_bytes = "one.txt\nt\n";
    run_result r = run_program(request);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == read_file(tree.dir / "ref.qel"));
    EXPECT_FALSE(fs::exists(tree.dir / "-"));
    // Redirected into the tree being packed: that file is the archive being
    // written, and left out.
    run_result into = shell("\"$QELPACK\" - t > t/self.qel", tree.dir.path);
    // The shell creates t/self.qel before qelpack starts, so the file is already in the tree when
    // it is read. Leaving it out is reported but does not change the status.
    EXPECT_EQ(into.status, 0) << into.err;
    EXPECT_EQ(into.err, "qelpack: t/self.qel: left out: it is the archive being written\n");
    fs::remove(tree.dir / "t/self.qel");
    // ref.qel cannot serve here: it was made without *.o, and creating and removing self.qel has
    // changed the time of t. The new reference is made after the removal, so both archives see the
    // same tree.
    ASSERT_EQ(run_qelpack({"ref2.qel", "t"}, tree.dir.path).status, 0);
    ASSERT_EQ(shell("\"$QELPACK\" - t > out.qel", tree.dir.path).status, 0);
    EXPECT_TRUE(read_file(tree.dir / "out.qel") == read_file(tree.dir / "ref2.qel"));
    // A file named "-" is still reached as ./-.
    ASSERT_EQ(run_qelpack({"./-", "one.txt"}, tree.dir.path).status, 0);
    EXPECT_TRUE(fs::exists(tree.dir / "-"));
}

TEST(QelpackLists, StandardOutputOnATerminalIsRefused) {
    if (!have_command("script")) GTEST_SKIP() << "no script(1) to give qelpack a terminal";
    list_tree tree;
    // script runs the command on a terminal of its own, where both output streams arrive together,
    // so the message is looked for in r.out. The status is echoed inside that session, after
    // qelpack ends.
    run_result r = shell("script -qec '\"$QELPACK\" - one.txt; echo \"status $?\"' /dev/null", tree.dir.path);
    EXPECT_NE(r.out.find("qelpack: will not write the archive to a terminal; nothing written"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("status 10"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PK"), std::string::npos);
}

TEST(QelpackLists, AListThatCannotBeReadWritesNothing) {
    list_tree tree;
    run_result r = run_qelpack({"-T", "missing", "out.qel", "one.txt"}, tree.dir.path);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err, "qelpack: missing: cannot read the list of names: No such file or directory; nothing written\n");
    EXPECT_FALSE(fs::exists(tree.dir / "out.qel"));
    // On Linux a directory can be opened for reading and fails only when it is read, so this takes
    // another path than the missing file.
    r = run_qelpack({"-T", "t", "out.qel"}, tree.dir.path);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err, "qelpack: t: cannot read the list of names: Is a directory; nothing written\n");
    // A list alone is enough to name the inputs; without any there is nothing to pack.
    write_file(tree.dir / "list", "one.txt\n");
    EXPECT_EQ(run_qelpack({"-T", "list", "out.qel"}, tree.dir.path).status, 0);
    // out2.qel is taken as the archive, which leaves no inputs; --null by itself names none.
    r = run_qelpack({"--null", "out2.qel"}, tree.dir.path);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err, "qelpack: nothing to pack: name files or directories after the archive\nTry 'qelpack --help'.\n");
}

TEST(QelpackNotices, AnExclusionThatMatchesNothingIsNamedOnce) {
    list_tree tree;
    struct notice_case {
        std::vector<std::string> args;
        std::string err;
    };
    // In the last case sub/ leaves out the whole directory, so t/sub/deep/y.txt is never compared
    // with y.txt and that pattern is reported. one.TXT is not reported, as it matches one.txt
    // regardless of case.
    const std::vector<notice_case> cases = {
        {{"-x", "*.o", "a.qel", "t"}, ""},
        {{"-x", "*.zip", "-x", "*.o", "a.qel", "t", "one.txt"},
         "qelpack: caution: excluded filename not matched:  *.zip\n"},
        // Given twice, named once; a pattern that matches a name also
        // excluded by another still matched.
        {{"-x", "nope", "-x", "x.o", "-x", "*.o", "--exclude=nope", "a.qel", "t"},
         "qelpack: caution: excluded filename not matched:  nope\n"},
        {{"-x", "sub/", "-x", "y.txt", "-x", "one.TXT", "a.qel", "t", "one.txt"},
         "qelpack: caution: excluded filename not matched:  y.txt\n"},
    };
    for (const notice_case& c : cases) {
        fs::remove(tree.dir / "a.qel");
        run_result r = run_qelpack(c.args, tree.dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(fs::exists(tree.dir / "a.qel"));
    }
}

TEST(QelpackNotices, ClampedDatesPastTheFirstFiveAreCounted) {
    temp_dir dir;
    fs::create_directories(dir / "t");
    for (int i = 1; i <= 9; ++i) {
        const std::string name = "t/old" + std::to_string(i);
        write_file(dir / name, name);
        // From 1970-01-02 for old1 to 1970-01-10 for old9, all before 1980.
        set_mtime(dir / name, 86400 * i);
    }
    write_file(dir / "t/late1", "l");
    write_file(dir / "t/late2", "l");
    // 2200-01-01 00:00:00 UTC, past the archive's last year and too large for 32 bits.
    set_mtime(dir / "t/late1", 7258118400L);
    set_mtime(dir / "t/late2", 7258118400L);
    // Set after the files are made, which changed it; a date within the range draws no warning for
    // the directory itself.
    set_mtime(dir / "t", 1700000000);
    run_result r = run_qelpack({"a.qel", "t"}, dir.path);
    EXPECT_EQ(r.status, 1);
    // Entries are reported in name order, so the late ones come first although they were written
    // last. Each end of the range has its own limit of five: both late files are named, five of
    // the nine old ones are, and 9 - 5 = 4 are counted.
    std::string expected = "qelpack: warning: t/late1: dated 2107-12-31 23:59:58, as the archive holds no dates after 2107\n"
                           "qelpack: warning: t/late2: dated 2107-12-31 23:59:58, as the archive holds no dates after 2107\n";
    for (int i = 1; i <= 5; ++i)
        expected += "qelpack: warning: t/old" + std::to_string(i) +
                    ": dated 1980-01-01 00:00:00, as the archive holds no dates before 1980\n";
    expected += "qelpack: warning: 4 more entries dated 1980-01-01 00:00:00, as the archive holds no dates before 1980\n";
    EXPECT_EQ(r.err, expected);
    // One past the named ones is one more entry.
    fs::remove(dir / "t/old9");
    fs::remove(dir / "t/old8");
    fs::remove(dir / "t/old7");
    r = run_qelpack({"b.qel", "t"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("qelpack: warning: 1 more entry dated 1980-01-01 00:00:00, as the archive holds no dates "
                         "before 1980\n"),
              std::string::npos)
        << r.err;
    // Five are all named, with no count.
    fs::remove(dir / "t/old6");
    r = run_qelpack({"c.qel", "t"}, dir.path);
    // The cut-off "entr" matches both "entry" and "entries", so neither form of the count may
    // appear.
    EXPECT_EQ(r.err.find("more entr"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("t/old5: dated 1980"), std::string::npos) << r.err;
}

}  // namespace
