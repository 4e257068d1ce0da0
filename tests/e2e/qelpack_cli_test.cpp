// qelpack's command line and its ways out: help and version, bad command
// lines, an archive already there, inputs that cannot be read, names that
// lose parts, exclusions, the format's limits, a failed write and an
// interrupt, after none of which a partial archive is left.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <filesystem>
#include <string>
#include <vector>

#include "qelpack_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qelpack_e2e;
using test_support::list_tree;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// The entries' names, from the Vistrel report.
std::vector<std::string> names_in(const std::string& archive, const std::string& cwd) {
    // The report's status is not checked here. A report without entry lines gives an empty list,
    // so it is the caller's comparison with the expected names that fails.
    run_result report = run_unqel_in({"-Z", archive}, cwd);
    std::vector<std::string> names;
    size_t at = 0;
    // The text " unx " marks an entry's line, and lines without it are passed over. The name is
    // taken from behind the line's last space, so this works for names that hold no space
    // themselves.
    while ((at = report.out.find(" unx ", at)) != std::string::npos) {
        size_t end = report.out.find('\n', at);
        std::string line = report.out.substr(at, end - at);
        names.push_back(line.substr(line.rfind(' ') + 1));
        // Going on from the newline keeps the search from finding the same line again. If the last
        // line had no newline, end would be npos: substr then stops at the end of the text, and
        // the next find fails and ends the loop.
        at = end;
    }
    return names;
}

// Nothing but these names in the directory: no archive, no temporary file.
void expect_only(const std::string& dir, std::vector<std::string> names) {
    // A directory iterator promises no order, so both lists are sorted before they are compared;
    // names is taken by value for that. Only the top level is looked at: a subdirectory counts as
    // one name, whatever it holds.
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(found, names);
}

TEST(QelpackCli, HelpAndVersion) {
    run_result help = run_qelpack({"--help"}, ".");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: qelpack [options] ARCHIVE FILE|DIRECTORY ...\n", 0), 0u) << help.out;
    EXPECT_EQ(run_qelpack({"-h"}, ".").out, help.out);
    run_result version = run_qelpack({"--version"}, ".");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "qelpack 0.3.0\n");
}

TEST(QelpackCli, BadCommandLinesWriteNothing) {
    temp_dir dir;
    write_file(dir / "f", "f");
    struct bad_line {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string message;
    };
    // The table has one row for each way a line can be wrong: operands missing, unknown options, a
    // value missing or not wanted, and values that do not parse. 0 and 65 lie just outside the
    // range of 1 to 64 threads. The ESC byte in the time must come back as ^[, so that a quoted
    // argument cannot steer the terminal.
    const std::vector<bad_line> lines = {
        {{}, {}, "no archive named"},
        {{"a.qel"}, {}, "nothing to pack: name files or directories after the archive"},
        {{"-y", "a.qel", "f"}, {}, "unknown option -y"},
        {{"--fast", "a.qel", "f"}, {}, "unknown option --fast"},
        {{"a.qel", "f", "-x"}, {}, "-x needs a value"},
        {{"--exclude", "a.qel"}, {}, "no archive named"},   // a.qel is the pattern
        {{"--force=yes", "a.qel", "f"}, {}, "--force takes no value"},
        {{"-t", "soon", "a.qel", "f"}, {}, "'soon' is no time"},
        {{"-j", "0", "a.qel", "f"}, {}, "'0' is no number of threads (1 to 64)"},
        {{"-j65", "a.qel", "f"}, {}, "'65' is no number of threads (1 to 64)"},
        {{"--jobs=two", "a.qel", "f"}, {}, "'two' is no number of threads"},
        {{"-t", "x\x1b[2J", "a.qel", "f"}, {}, "'x^[[2J' is no time"},
        {{"-z", std::string(70000, 'c'), "a.qel", "f"}, {}, "the comment is 70000 bytes long"},
        {{"a.qel", "f"}, {"SOURCE_DATE_EPOCH=yesterday"}, "SOURCE_DATE_EPOCH='yesterday' is no whole number"},
    };
    for (const bad_line& line : lines) {
        SCOPED_TRACE(line.message);
        run_result r = run_qelpack(line.args, dir.path, line.env);
        EXPECT_EQ(r.status, 10);
        EXPECT_NE(r.err.find("qelpack: " + line.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'qelpack --help'."), std::string::npos);
    }
    // One check after the loop covers all the rows, since they share the directory: an archive or
    // temporary file left by any of them would still be here beside f.
    expect_only(dir.path, {"f"});
    // Options may follow the operands, grouped, with values attached; "--" ends them.
    write_file(dir / "-q", "a file named -q");
    // The group reads as -9, -f, -q and then -x, which takes the rest of the word, "none", as its
    // pattern. That matches neither file. Behind "--" the last -q is an operand; before it, it
    // would be an option again and the file would be missing from the names.
    run_result r = run_qelpack({"a.qel", "f", "-9fqxnone", "--", "-q"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in("a.qel", dir.path), (std::vector<std::string>{"f", "-q"}));
}

TEST(QelpackCli, AnArchiveAlreadyThereIsReplacedOnlyWithForce) {
    temp_dir dir;
    fs::create_directories(dir / "d");
    write_file(dir / "d/one", "1");
    write_file(dir / "d/a.qel", "old");
    run_result refused = run_qelpack({"d/a.qel", "d"}, dir.path);
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("d/a.qel: already there (-f replaces it); nothing written"), std::string::npos);
    EXPECT_EQ(read_file(dir / "d/a.qel"), "old");

    // Replaced, and not packed into itself.
    run_result forced = run_qelpack({"-f", "d/a.qel", "d"}, dir.path);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.err.find("d/a.qel: left out: it is the archive being written"), std::string::npos);
    EXPECT_EQ(names_in("d/a.qel", dir.path), (std::vector<std::string>{"d/", "d/one"}));
    expect_only(dir / "d", {"a.qel", "one"});

    run_result directory = run_qelpack({"-f", "d", "d/one"}, dir.path);
    EXPECT_EQ(directory.status, 3);
    EXPECT_NE(directory.err.find("d: is a directory"), std::string::npos);
    // Only a regular file is replaced: a FIFO (never opened), a device or a
    // socket is left as it is. A link to a regular file counts as one; the
    // link itself is what the new archive replaces.
    ASSERT_EQ(::mkfifo((dir / "fifo.qel").c_str(), 0600), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-f", "fifo.qel", "d"}, std::vector<std::string>{"fifo.qel", "d"}}) {
        run_result fifo = run_qelpack(args, dir.path);
        EXPECT_EQ(fifo.status, 3);
        EXPECT_EQ(fifo.err, "qelpack: fifo.qel: not a regular file, which -f alone replaces; nothing written\n");
        EXPECT_TRUE(fs::is_fifo(dir / "fifo.qel"));
    }
    if (::mknod((dir / "null.qel").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        EXPECT_EQ(run_qelpack({"-f", "null.qel", "d"}, dir.path).status, 3);
        EXPECT_TRUE(fs::is_character_file(dir / "null.qel"));
        fs::remove(dir / "null.qel");
    }
    write_file(dir / "target.qel", "old");
    fs::create_symlink("target.qel", dir / "link.qel");
    run_result link = run_qelpack({"-f", "link.qel", "d/one"}, dir.path);
    EXPECT_EQ(link.status, 0) << link.err;
    EXPECT_FALSE(fs::is_symlink(dir / "link.qel"));
    EXPECT_EQ(names_in("link.qel", dir.path), (std::vector<std::string>{"d/one"}));
    EXPECT_EQ(read_file(dir / "target.qel"), "old");

    // Only the link is the archive being written: its target, which stays,
    // is packed like any other file, and so is another link to it.
    fs::create_directories(dir / "e");
    write_file(dir / "e/target.qel", "old");
    fs::create_symlink("target.qel", dir / "e/link.qel");
    fs::create_symlink("target.qel", dir / "e/other.qel");
    run_result linked = run_qelpack({"-f", "e/link.qel", "e"}, dir.path);
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.err, "qelpack: e/link.qel: left out: it is the archive being written\n");
    EXPECT_EQ(names_in("e/link.qel", dir.path), (std::vector<std::string>{"e/", "e/other.qel", "e/target.qel"}));
    EXPECT_EQ(read_file(dir / "e/target.qel"), "old");

    run_result nowhere = run_qelpack({"missing/a.qel", "d"}, dir.path);
    EXPECT_EQ(nowhere.status, 3);
    EXPECT_NE(nowhere.err.find("cannot make a temporary file in missing"), std::string::npos) << nowhere.err;
}

TEST(QelpackCli, InputsThatCannotBeReadAreLeftOutWithAnError) {
    temp_dir dir;
    write_file(dir / "here", "h");
    run_result r = run_qelpack({"a.qel", "gone", "here"}, dir.path);
    // Status 2 tells that an input could not be read, yet the archive is written with the others.
    // This differs from status 3, where there is no new archive.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("qelpack: gone: No such file or directory"), std::string::npos) << r.err;
    EXPECT_EQ(names_in("a.qel", dir.path), (std::vector<std::string>{"here"}));
}

// Every file still goes in: a note, and the status stays 0.
TEST(QelpackCli, NamesLoseTheirRootAndParentPartsWithANote) {
    temp_dir dir;
    fs::create_directories(dir / "x/y");
    fs::create_directories(dir / "work");
    write_file(dir / "x/y/f", "f");
    // The same file goes in twice, once below a relative directory and once by its absolute path.
    // The shortened names differ, x/y/f and the full path without its first '/', so both entries
    // stay.
    run_result r = run_qelpack({"a.qel", "../x/y", dir / "x/y/f"}, dir / "work");
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole error output is compared, so there is one note for each operand, in the order
    // given, and none for the files found below them.
    EXPECT_EQ(r.err, "qelpack: note: ../x/y: the parts up to the last '..' are left out of the names\n"
                     "qelpack: note: " + (dir / "x/y/f") + ": the leading '/' is left out of the names\n");
    std::vector<std::string> names = names_in("a.qel", dir / "work");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "x/y/");
    EXPECT_EQ(names[1], "x/y/f");
    EXPECT_EQ(names[2], (dir / "x/y/f").substr(1));
}

// Control bytes of names, given or found, reach the terminal as '^' and a
// letter, as unqel shows them.
TEST(QelpackCli, NamesInMessagesAreShownWithoutTheirControlBytes) {
    temp_dir dir;
    // ESC is 0x1b and is shown as ^[; BEL is 0x07 and is shown as ^G: the letter is the byte plus
    // 0x40. Sent raw, this sequence would set the title of many terminals.
    const std::string odd = "t\x1b]2;title\x07";
    fs::create_directories(dir / odd);
    write_file(dir / (odd + "/ok"), "ok");
    ASSERT_EQ(::mkfifo((dir / (odd + "/p\x1b[2J")).c_str(), 0600), 0);
    run_result r = run_qelpack({"a.qel", "./" + odd}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qelpack: ./t^[]2;title^G/p^[[2J: left out: not a regular file or a directory\n");
    // The directory and the file ok are in; the FIFO is not, and that gives status 1. Only the
    // count is checked, as the names themselves hold control bytes.
    EXPECT_EQ(names_in("a.qel", dir.path).size(), 2u);

    ASSERT_EQ(::mkfifo((dir / "b\x1b.qel").c_str(), 0600), 0);
    run_result archive = run_qelpack({"-f", "b\x1b.qel", odd + "/ok"}, dir.path);
    EXPECT_EQ(archive.status, 3);
    EXPECT_EQ(archive.err, "qelpack: b^[.qel: not a regular file, which -f alone replaces; nothing written\n");
}

TEST(QelpackCli, ExcludedNamesAndDirectoriesAreLeftOut) {
    temp_dir dir;
    fs::create_directories(dir / "t/Skip");
    fs::create_directories(dir / "t/keep");
    write_file(dir / "t/a.tmp", "");
    write_file(dir / "t/b.TMP", "");
    write_file(dir / "t/c.txt", "");
    write_file(dir / "t/Skip/inside", "");
    write_file(dir / "t/keep/skip", "");
    // Patterns ignore case, so *.tmp also takes b.TMP. The '/' at the end limits the second
    // pattern to directories: t/Skip goes with the file inside it, while the plain file
    // t/keep/skip stays.
    run_result r = run_qelpack({"-x", "*.tmp", "--exclude=*/skip/", "a.qel", "t"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in("a.qel", dir.path), (std::vector<std::string>{"t/", "t/c.txt", "t/keep/", "t/keep/skip"}));
}

// The manual's examples: a pattern without '/' is a last part at any
// depth, one with '/' a whole name; a directory goes with all in it.
TEST(QelpackCli, ExclusionAsTheManualShowsIt) {
    temp_dir dir;
    for (const char* d : {"proj/src/gen", "proj/cache", "proj/src/cache/x", "proj/doc"}) fs::create_directories(dir / d);
    for (const char* f : {"proj/src/a.c", "proj/src/a.o", "proj/src/gen/t.c", "proj/cache/c", "proj/src/cache/x/y",
                          "proj/doc/m.o", "proj/doc/cache"})
        write_file(dir / f, "x");
    // *.O takes a.o and m.o at their different depths. cache/ takes proj/cache and proj/src/cache
    // but not the file proj/doc/cache, and proj/src/gen takes that one directory with t.c in it.
    run_result r = run_qelpack({"-x", "*.O", "-x", "cache/", "--exclude=proj/src/gen", "a.qel", "proj"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in("a.qel", dir.path), (std::vector<std::string>{"proj/", "proj/doc/", "proj/doc/cache",
                                                                     "proj/src/", "proj/src/a.c"}));
}

// Twenty directories, each holding two links to the next: a million paths.
// The walk stops at the entry limit, at once.
TEST(QelpackCli, LinksThatMultiplyPathsStopAtTheEntryLimit) {
    temp_dir dir;
    for (int i = 0; i <= 20; ++i) {
        fs::create_directories(dir / ("d" + std::to_string(i)));
        // Links are made in the directory before this one, and d0 has none before it. Each link
        // leads to a higher number, so there is no cycle to detect: d20 alone is reached by 2 to
        // the 20th, or 1048576, paths, and only the entry limit ends the walk early.
        if (i == 0) continue;
        for (const char* link : {"/a", "/b"})
            fs::create_directory_symlink("../d" + std::to_string(i), dir / ("d" + std::to_string(i - 1) + link));
    }
    run_result r = run_qelpack({"a.qel", "d0"}, dir.path);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "qelpack: a.qel: more than 65535 entries; an archive holds at most 65535; nothing written\n");
    EXPECT_FALSE(fs::exists(dir / "a.qel"));
}

TEST(QelpackCli, SetsPastTheFormatsLimitsAreRefusedBeforeAnythingIsWritten) {
    temp_dir dir;
    // 65535 files and their directory: one entry too many.
    fs::create_directories(dir / "many");
    for (int i = 0; i < 65535; ++i) write_file(dir / "many/" + std::to_string(i), "");
    run_result many = run_qelpack({"a.qel", "many"}, dir.path);
    EXPECT_EQ(many.status, 5);
    EXPECT_NE(many.err.find("a.qel: more than 65535 entries; an archive holds at most 65535; nothing written"),
              std::string::npos)
        << many.err;
    fs::remove_all(dir / "many");

    // Sparse files: together past 4 GiB; one of 4 GiB alone is too large a member.
    fs::create_directories(dir / "big");
    write_file(dir / "big/one", "");
    write_file(dir / "big/two", "");
    // Growing an empty file this way leaves a hole, so the test needs little disk space. Each file
    // is below 4 GiB, but together they make 5000000000 bytes, more than 4294967296, so it is the
    // total that is refused.
    fs::resize_file(dir / "big/one", 2500000000u);
    fs::resize_file(dir / "big/two", 2500000000u);
    run_result big = run_qelpack({"a.qel", "big"}, dir.path);
    EXPECT_EQ(big.status, 5);
    EXPECT_NE(big.err.find("past the 4 GiB an archive can address; nothing written"), std::string::npos) << big.err;
    fs::remove(dir / "big/two");
    // 4294967296 is one more than 32 bits can hold. With the other big file gone, this one is left
    // out by itself and the run goes on to pack small, with status 2 instead of 5.
    fs::resize_file(dir / "big/one", 4294967296u);
    write_file(dir / "big/small", "s");
    run_result huge = run_qelpack({"a.qel", "big"}, dir.path);
    EXPECT_EQ(huge.status, 2);
    EXPECT_NE(huge.err.find("big/one: left out: its member would be 4294967296 bytes"), std::string::npos) << huge.err;
    EXPECT_EQ(names_in("a.qel", dir.path), (std::vector<std::string>{"big/", "big/small"}));
    // This last run did write an archive. It is removed so that the check below can look for
    // temporary files from all three runs.
    fs::remove(dir / "a.qel");
    expect_only(dir.path, {"big"});
}

TEST(QelpackCli, AFailedWriteLeavesNoArchive) {
    temp_dir dir;
    std::string noise(200000, '\0');
    // The bytes are bits 13 to 20 of a product that changes with i. The file must not pack well:
    // 200000 zero bytes would deflate to less than the 4096 bytes allowed below, and the write
    // would succeed.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_file(dir / "noise", noise);
    // Files of at most 8 x 512 bytes; the signal for a larger one ignored, so the write fails.
    run_result r = shell("trap '' XFSZ; ulimit -f 8; exec \"$QELPACK\" a.qel noise", dir.path);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("a.qel: cannot write the archive: File too large; nothing written"), std::string::npos) << r.err;
    expect_only(dir.path, {"noise"});
}

TEST(QelpackCli, AnInterruptLeavesNoArchive) {
    // The run ends by the signal itself, and the temporary archive goes.
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        temp_dir dir;
        write_file(dir / "big", "");
        fs::resize_file(dir / "big", 3000000000u);
        run_request request;
        request.program = QELPACK_BINARY;
        request.argv = {"qelpack", "a.qel", "big"};
        request.cwd = dir.path;
        request.signal_number = signal_number;
        request.signal_delay_ms = 300;
        run_result r = run_program(request);
        EXPECT_EQ(r.status, 128 + signal_number);
        expect_only(dir.path, {"big"});
    }
}

}  // namespace
