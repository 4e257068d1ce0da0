// Start-up, option walk, environment options, usage and version screens.
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"

using namespace test_support;

namespace {

// Runs the program with chosen arguments and environment entries and checks its screens, option
// rules and choice of members from outside. The start-up cases compare whole streams, while the
// tests on the Selection fixture read the result from the listing of a five-member archive. Words
// from the environment are handled before those of the command line, and several expectations
// depend on that order.
const std::string& USAGE = test_support::USAGE_SCREEN;

// The compiler lines come from the macros of the compiler that builds this test, so they match
// only a program built with the same GCC version. An environment value that is not given shows as
// [none].
std::string version_screen(const std::string& opsel = "[none]", const std::string& opselopt = "[none]") {
    char line[128];
    // The same number in two forms: GCC 13 gives "0x000d = 13".
    std::snprintf(line, sizeof line, "\t__GNUC__ = 0x%04x = %d\n", __GNUC__, __GNUC__);
    return "qel [-options] [qelfile]\n\n"
           "Compiled with gcc " __VERSION__ " for MS-DOS (16-bit, large) on Jan 01 1980.\n\n" +
           std::string(line) +
           "\t__clang__ not defined\n\t_MSC_VER not defined\n\t__INTEL_COMPILER not defined\n\n"
           "Opsel special compilation options:\n\t[none]\n"
           "\nOpsel and Vistrel environment options:\n"
           "           OPSEL:  " + opsel + "\n        OPSELOPT:  " + opselopt +
           "\n         VISTREL:  [none]\n      VISTRELOPT:  [none]\n";
}

struct screen_case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;   // after the title line
    std::string err;
    int status;
};

TEST(StartUp, ScreensAndOptionErrors) {
    // Without arguments the usage text goes to standard output with status 0; after a wrong option
    // the same text goes to the error stream with status 10. A variable that is set but empty
    // shows as [none], like one that is not set.
    const std::vector<screen_case> cases = {
        {"no arguments", {}, {}, USAGE, "", 0},
        {"one -v is not enough for the version screen", {"-v"}, {}, USAGE, "", 0},
        {"-vv alone", {"-vv"}, {}, version_screen(), "", 0},
        {"-vvqqqq alone", {"-vvqqqq"}, {}, "512\n", "", 0},
        {"-vvx: the option error does not matter", {"-vvx"}, {}, version_screen(), "", 0},
        {"-p is no option", {"-p", "x.qel"}, {}, "", USAGE, 10},
        {"upper-case Z in extract mode", {"-qZ", "x.qel"}, {}, "", USAGE, 10},
        {"-c with -t", {"-ct", "x.qel"}, {},
         "", "error:  -fn or any combination of -c, -l, -p, -t, -u and -v options invalid\n" + USAGE, 10},
        {"environment values on the version screen", {"-vv"}, {"OPSEL=-q", "OPSELOPT="},
         version_screen("-q", "[none]"), "", 0},
        {"a lone dash is an empty group", {"-"}, {}, USAGE, "", 0},
        {"-d without its directory", {"x.qel", "a", "-d"}, {},
         "", "error:  must specify directory to which to extract with -d option\n", 10},
    };
    for (const auto& c : cases) {
        run_request request;
        request.argv = {"unqel"};
        request.argv.insert(request.argv.end(), c.args.begin(), c.args.end());
        request.env = c.env;
        run_result r = run_program(request);
        // The title is expected on standard output even when the rest goes to the error stream.
        EXPECT_EQ(r.out, TITLE + c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

// The listing shows which members a command line selects, so the option walk
// and the split of the name arguments are observed through it.
class Selection : public ::testing::Test {
protected:
    // googletest makes a new fixture object for each test, so files extracted in one test cannot
    // reach another.
    temp_dir dir;
    void SetUp() override {
        archive_spec spec;
        // Expected name lists follow this order. The mixed case and the subdirectory let "*.TXT"
        // show that matching ignores case and that a star also crosses a slash.
        for (const char* name : {"a", "b", "c", "d.txt", "SUB/E.TXT"}) {
            member_spec m;
            m.name = name;
            m.data = std::string("data of ") + name;
            spec.members.push_back(m);
        }
        write_file(dir / "x.qel", build_archive(spec));
    }
    // The names listed, in order.
    std::vector<std::string> listed(const run_result& r) {
        std::vector<std::string> names;
        size_t at = 0;
        // The time stands only on entry lines, not in the header or totals, so each hit is one
        // member.
        while ((at = r.out.find("  09:00  ", at)) != std::string::npos) {
            size_t start = at + 9 + 8 + 3;   // time, CRC and the case-mark column
            size_t end = r.out.find('\n', start);
            names.push_back(r.out.substr(start, end - start));
            // Going on from the line's end skips the name just read. If the last newline is
            // absent, end is npos: the name runs to the end of the output and the next find() ends
            // the loop.
            at = end;
        }
        return names;
    }
};

TEST_F(Selection, IncludeExcludeAndDirectoryArguments) {
    struct selection_case {
        std::vector<std::string> args;
        std::vector<std::string> names;
        std::string err;
    };
    const std::string ignored = "caution:  not extracting; -d ignored\n";
    // A -d right after the archive name leaves the words behind its directory as include names,
    // but after an include name it closes that list: "a -d out b" lists only a. A later -x still
    // counts, and exclusion wins, so a member named on both sides is not listed. A -x without
    // names excludes nothing.
    const std::vector<selection_case> cases = {
        {{"-v", "x.qel"}, {"a", "b", "c", "d.txt", "SUB/E.TXT"}, ""},
        {{"-v", "x.qel", "-x"}, {"a", "b", "c", "d.txt", "SUB/E.TXT"}, ""},
        {{"-v", "x.qel", "-x", "c"}, {"a", "b", "d.txt", "SUB/E.TXT"}, ""},
        {{"-v", "x.qel", "a", "b"}, {"a", "b"}, ""},
        {{"-v", "x.qel", "*.TXT"}, {"d.txt", "SUB/E.TXT"}, ""},
        {{"-v", "x.qel", "-d", "out", "a", "b"}, {"a", "b"}, ignored},
        {{"-v", "x.qel", "-dout", "-x", "c"}, {"a", "b", "d.txt", "SUB/E.TXT"}, ignored},
        {{"-v", "x.qel", "-d", "out", "-x", "c"}, {"a", "b", "d.txt", "SUB/E.TXT"}, ignored},
        {{"-v", "x.qel", "-dout", "a", "-x", "a"}, {}, ignored},
        {{"-v", "x.qel", "a", "-d", "out", "b"}, {"a"}, ignored},
        {{"-v", "x.qel", "-x", "a", "-d", "out"}, {"b", "c", "d.txt", "SUB/E.TXT"}, ignored},
        // A first -d in the exclusion part ends the exclusion list there.
        {{"-v", "x.qel", "a", "b", "-x", "b", "-d", "out", "a"}, {"a"}, ignored},
        {{"-v", "x.qel", "a", "-d", "out", "b", "-x", "a"}, {}, ignored},
        {{"-v", "x.qel", "-dout"}, {"a", "b", "c", "d.txt", "SUB/E.TXT"}, ignored},
        {{"-v", "x.qel", "sub\\e.txt"}, {"SUB/E.TXT"}, ""},
        // An option after the archive name is an include name.
        {{"-v", "x.qel", "-q"}, {}, ""},
    };
    for (const auto& c : cases) {
        run_result r = run_unqel(c.args, dir.path);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(listed(r), c.names) << joined << "\n" << r.out;
        // Only the start of the error text is compared, so messages after the caution do not
        // matter, and an empty c.err sets no condition.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << joined;
    }
}

TEST_F(Selection, NegationCountsAndEnvironmentWords) {
    // The quiet level shows as: 0 "Archive:" line and header, 1 header only,
    // 2 or more neither.
    auto quiet_level = [&](const run_result& r) {
        // Level 0 prints the header too, so this line has to be looked for first.
        if (r.out.find("Archive:  x.qel") != std::string::npos) return 0;
        if (r.out.find(" Length  Method") != std::string::npos) return 1;
        return 2;
    };
    struct quiet_case {
        std::vector<std::string> env;
        std::vector<std::string> args;
        int level;
    };
    // Beyond the dash that opens a word, each dash makes the next letter count down by one: "---q"
    // after "-vqqq" gives 3 - 2 = 1. A dash at the end of a word carries over, so "-q-" and then
    // "-q" give 1 - 1 = 0. OPSEL goes before OPSELOPT, which is used when OPSEL is empty, and
    // VISTREL has no effect here.
    const std::vector<quiet_case> cases = {
        {{}, {"-v", "x.qel"}, 0},
        {{}, {"-vq", "x.qel"}, 1},
        {{}, {"-vqq", "x.qel"}, 2},
        {{}, {"-vqqq", "--q", "x.qel"}, 2},
        {{}, {"-vqqq", "---q", "x.qel"}, 1},
        {{}, {"-vqq", "---q", "x.qel"}, 0},
        {{}, {"-v", "-q-", "-q", "x.qel"}, 0},
        {{}, {"-vqe-q", "x.qel"}, 0},
        {{"OPSEL=-q"}, {"-v", "x.qel"}, 1},
        {{"OPSEL=-q"}, {"-v", "-q-", "-q", "x.qel"}, 1},
        {{"OPSEL=", "OPSELOPT=-qq"}, {"-v", "x.qel"}, 2},
        {{"OPSEL=-q", "OPSELOPT=-qq"}, {"-v", "x.qel"}, 1},
        {{"OPSEL=  -q "}, {"-v", "x.qel"}, 1},
        {{"VISTREL=-q"}, {"-v", "x.qel"}, 0},
    };
    for (const auto& c : cases) {
        run_request request;
        request.argv = {"unqel"};
        request.argv.insert(request.argv.end(), c.args.begin(), c.args.end());
        request.env = c.env;
        request.cwd = dir.path;
        run_result r = run_program(request);
        std::string joined;
        for (const auto& a : c.env) joined += a + " ";
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(quiet_level(r), c.level) << joined << "\n" << r.out;
        EXPECT_EQ(r.status, 0) << joined;
    }
}

TEST_F(Selection, EnvironmentWordBecomesTheArchiveName) {
    run_request request;
    request.argv = {"unqel", "-v", "a"};
    request.env = {"OPSEL=x.qel"};
    // The run extracts, so its files land in the fixture's directory.
    request.cwd = dir.path;
    // "-v" from the command line comes after the environment's word, so it
    // is a member name: nothing is listed, the archive is extracted instead.
    run_result r = run_program(request);
    EXPECT_NE(r.out.find("Archive:  x.qel\n"), std::string::npos);
    EXPECT_EQ(r.out.find(" Length  Method"), std::string::npos);
}

TEST_F(Selection, TildeEntriesReplaceTheCommandLine) {
    run_request request;
    request.argv = {"unqel", "-vv"};
    // Leading entries that begin with a tilde replace argv: the first stands for the program name,
    // the next three are the arguments, and "-vv" is ignored. PATH ends the series.
    request.env = {"~C:\\UNQEL.EXE", "~-v", "~x.qel", "~a", "PATH=/bin", "~-q"};
    request.cwd = dir.path;
    run_result r = run_program(request);
    EXPECT_EQ(listed(r), std::vector<std::string>{"a"}) << r.out;
    // A -q that counted would have removed this line from the output.
    EXPECT_NE(r.out.find("Archive:  x.qel"), std::string::npos) << "~-q after PATH is no argument";

    // Tilde entries that do not stand first are ordinary environment entries.
    request.env = {"PATH=/bin", "~x.qel"};
    // The arguments come from argv again, so "-vv" now brings the version screen.
    r = run_program(request);
    EXPECT_EQ(r.out, TITLE + version_screen());
}

}  // namespace
