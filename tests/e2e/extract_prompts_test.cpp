// The questions of an extraction: overwriting an existing file (every
// answer, renaming, invalid answers, end of input, long lines), -n and -o,
// read-only files, members that cannot be decoded, and the disk-full
// question.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/extract_expect.h"

using namespace test_support;
using namespace extract_check;

namespace {

std::string asked(const std::string& name) {
    return "Warning: " + name + " already exist overwrite (y/n/A/N/r)?";
}
const std::string NEW_NAME = "new name: ";
const std::string ASSUMED_NONE = " NULL\n(assuming [N]one)\n";

archive_spec three_files() {
    archive_spec spec;
    spec.members.push_back(stored("a.txt", "new a"));
    spec.members.push_back(deflated("b.txt", "new b"));
    spec.members.push_back(stored("c.txt", "new c"));
    return spec;
}

struct prompt_case {
    const char* what;
    std::vector<std::string> options;
    std::string input;
    std::string err;
    std::string out;                                        // after the title and "Archive:" lines
    int status;
    std::vector<std::pair<std::string, std::string>> files;  // name and content afterwards
};

// a.txt and b.txt exist (old contents) before each run; c.txt does not.
TEST(ExtractPrompts, AnswersToTheOverwriteQuestion) {
    const std::string a = extracted("a.txt"), b = inflated_one_block("b.txt") + "\n", c = extracted("c.txt");
    const std::pair<std::string, std::string> old_a{"a.txt", "old a"}, old_b{"b.txt", "old b"};
    const std::pair<std::string, std::string> new_a{"a.txt", "new a"}, new_b{"b.txt", "new b"};
    const std::pair<std::string, std::string> new_c{"c.txt", "new c"};
    const prompt_case cases[] = {
        {"y to both", {}, "y\ny\n", asked("a.txt") + asked("b.txt"), a + b + c, 0, {new_a, new_b, new_c}},
        {"yes and Y", {}, "yes\nY\n", asked("a.txt") + asked("b.txt"), a + b + c, 0, {new_a, new_b, new_c}},
        {"n to both", {}, "n\nn\n", asked("a.txt") + asked("b.txt"), c, 0, {old_a, old_b, new_c}},
        {"A: all of the run", {}, "A\n", asked("a.txt"), a + b + c, 0, {new_a, new_b, new_c}},
        {"N: none of the run", {}, "N\n", asked("a.txt"), c, 0, {old_a, old_b, new_c}},
        {"end of input", {}, "", asked("a.txt") + ASSUMED_NONE, c, 1, {old_a, old_b, new_c}},
        {"n, then end of input", {}, "n\n", asked("a.txt") + asked("b.txt") + ASSUMED_NONE, c, 1,
         {old_a, old_b, new_c}},
        {"rename", {}, "r\nrenamed.txt\nn\n", asked("a.txt") + NEW_NAME + asked("b.txt"),
         extracted("renamed.txt") + c, 0, {old_a, old_b, new_c, {"renamed.txt", "new a"}}},
        {"rename after an empty name", {}, "R\n\nrenamed.txt\nn\n", asked("a.txt") + NEW_NAME + NEW_NAME + asked("b.txt"),
         extracted("renamed.txt") + c, 0, {old_a, old_b, new_c, {"renamed.txt", "new a"}}},
        {"rename into a new directory", {}, "r\nsub\\dir.txt\nn\n", asked("a.txt") + NEW_NAME + asked("b.txt"),
         extracted("sub/dir.txt") + c, 0, {old_a, old_b, new_c, {"sub/dir.txt", "new a"}}},
        {"rename to an existing file asks again", {}, "r\nb.txt\ny\nn\n",
         asked("a.txt") + NEW_NAME + asked("b.txt") + asked("b.txt"), extracted("b.txt") + c, 0,
         {old_a, {"b.txt", "new a"}, new_c}},
        {"end of input at the new name: none", {}, "r\n", asked("a.txt") + NEW_NAME + ASSUMED_NONE, c, 1,
         {old_a, old_b, new_c}},
        {"end of input after an empty new name", {}, "r\n\n", asked("a.txt") + NEW_NAME + NEW_NAME + ASSUMED_NONE, c,
         1, {old_a, old_b, new_c}},
        {"invalid answers", {}, "x\nq\ny\nn\n",
         asked("a.txt") + "error:  invalid response [x]\n" + asked("a.txt") + "error:  invalid response [q]\n" +
             asked("a.txt") + asked("b.txt"),
         a + c, 0, {new_a, old_b, new_c}},
        {"empty answer", {}, "\ny\nn\n", asked("a.txt") + "error:  invalid response [\n]\n" + asked("a.txt") + asked("b.txt"),
         a + c, 0, {new_a, old_b, new_c}},
        {"a long line answers twice", {}, "nnnnnnnnyes\n", asked("a.txt") + asked("b.txt"), b + c, 0,
         {old_a, new_b, new_c}},
        {"-n", {"-n"}, "", "", c, 0, {old_a, old_b, new_c}},
        {"-o", {"-o"}, "", "", a + b + c, 0, {new_a, new_b, new_c}},
        {"-o then -n", {"-o", "-n"}, "", "caution:  both -n and -o specified; ignoring -o\n", c, 0, {old_a, old_b, new_c}},
    };
    for (const prompt_case& pc : cases) {
        SCOPED_TRACE(pc.what);
        temp_dir dir;
        write_file(dir / "x.qel", build_archive(three_files()));
        write_file(dir / "a.txt", "old a");
        write_file(dir / "b.txt", "old b");
        std::vector<std::string> args = pc.options;
        args.push_back("x.qel");
        run_result r = run(args, dir.path, pc.input);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.err, pc.err);
        EXPECT_EQ(r.out, TITLE + archive_line("x.qel") + pc.out);
        EXPECT_EQ(r.status, pc.status);
        for (const auto& [name, content] : pc.files) EXPECT_EQ(read_file(dir / name), content) << name;
        EXPECT_EQ(list_tree(dir.path).size(), pc.files.size() + 1);
    }
}

TEST(ExtractPrompts, BelowAnExtractionRoot) {
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(three_files()));
    std::filesystem::create_directory(dir / "out");
    write_file(dir / "out/a.txt", "old a");
    // A typed relative name goes below the root too; a typed absolute one does not.
    std::string absolute = dir / "abs.txt";
    run_result r = run({"x.qel", "-d", "out", "a.txt", "c.txt"}, dir.path, "r\nrel.txt\n");
    EXPECT_EQ(r.err, asked("out/a.txt") + NEW_NAME);
    EXPECT_EQ(r.out, TITLE + archive_line("x.qel") + extracted("out/rel.txt") + extracted("out/c.txt"));
    EXPECT_EQ(read_file(dir / "out/rel.txt"), "new a");
    run_result again = run({"x.qel", "-dout", "c.txt"}, dir.path, "r\n" + absolute + "\n");
    EXPECT_EQ(again.err, asked("out/c.txt") + NEW_NAME);
    EXPECT_EQ(read_file(absolute), "new c");
    EXPECT_EQ(again.status, 0);
}

TEST(ExtractPrompts, ReadOnlyFileIsReplacedWhenAgreed) {
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(three_files()));
    write_file(dir / "a.txt", "old a");
    chmod((dir / "a.txt").c_str(), 0444);
    run_result r = run({"x.qel", "a.txt"}, dir.path, "y\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, asked("a.txt"));
    EXPECT_EQ(read_file(dir / "a.txt"), "new a");
    struct stat s;
    ASSERT_EQ(stat((dir / "a.txt").c_str(), &s), 0);
    EXPECT_NE(s.st_mode & 0200, 0u);

    // With -o no question; a read-only member stays read-only after it.
    archive_spec spec;
    member_spec locked = stored("a.txt", "locked a");
    locked.external_attributes = 0x21;
    spec.members.push_back(locked);
    write_file(dir / "y.qel", build_archive(spec));
    EXPECT_EQ(run({"-o", "y.qel"}, dir.path).status, 0);
    EXPECT_EQ(run({"-o", "y.qel"}, dir.path).status, 0);
    EXPECT_EQ(read_file(dir / "a.txt"), "locked a");
    ASSERT_EQ(stat((dir / "a.txt").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0222, 0u);
}

// A file of the member's name that is a directory counts as existing; the
// agreed overwrite then fails to create the file.
TEST(ExtractPrompts, DirectoryInTheWay) {
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(three_files()));
    std::filesystem::create_directory(dir / "a.txt");
    run_result r = run({"-o", "x.qel", "a.txt", "c.txt"}, dir.path);
    EXPECT_EQ(r.err, "\nerror:  cannot create a.txt\n");
    EXPECT_EQ(r.out, TITLE + archive_line("x.qel") + extracted("c.txt"));
    EXPECT_EQ(r.status, 50);
}

// Under a file size limit of 0 (its signal ignored) every write to the
// output file fails as on a full disk. (A device such as /dev/full at the
// member's name is no longer written to: it would be replaced.)
TEST(ExtractPrompts, DiskFullQuestion) {
    const std::string data = random_bytes(40000, 9);
    const std::string question = "\nfull:  write error (disk full?).  Continue? (y/n/^C) ";
    struct disk_case {
        const char* what;
        uint16_t method;
        std::string input;
        std::string err;
        int status;
    };
    const disk_case cases[] = {
        // The stored copy stops at the failed write, so its CRC covers one window.
        {"stored, go on", METHOD_STORED, "y\ny\n",
         question + format(" warning: file as bad CRC %08lx\n", static_cast<unsigned long>(crc32_of(data.substr(0, 32768)))) +
             question + format(" warning: file as bad CRC %08lx\n", static_cast<unsigned long>(crc32_of(data.substr(0, 32768)))),
         2},
        // Inflate decodes to the end: the CRC holds and the member is a warning.
        {"deflated, go on", METHOD_DEFLATED, "y\ny\n", question + question, 1},
        {"stop", METHOD_STORED, "n\n", question, 50},
        {"upper-case Y stops", METHOD_DEFLATED, "Y\n", question, 50},
        {"empty answer stops", METHOD_STORED, "\n", question, 50},
        {"end of input stops", METHOD_DEFLATED, "", question, 50},
    };
    for (const disk_case& dc : cases) {
        SCOPED_TRACE(dc.what);
        archive_spec spec;
        for (int i = 0; i < 2; ++i) {
            member_spec m = stored("full", data);
            m.method = dc.method;
            spec.members.push_back(m);
        }
        temp_dir dir;
        write_file(dir / "x.qel", build_archive(spec));
        run_request request;
        request.program = "/bin/sh";
        request.argv = {"sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"", UNQEL_BINARY, "-o", "x.qel"};
        request.stdin_bytes = dc.input;
        request.cwd = dir.path;
        run_result r = run_program(request);
        EXPECT_EQ(r.err, dc.err);
        EXPECT_EQ(r.status, dc.status);
    }
}

// A member whose method is known but not decoded (1 to 6) opens nothing:
// an existing file of its name keeps its content, mode and time, and no
// file is made where none was.
TEST(ExtractPrompts, UndecodableMethodLeavesTheExistingFile) {
    struct undecodable_case {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        bool existing;
        std::string err;
    };
    const std::string unknown = "a.txt:  unknown compression method\n";
    const undecodable_case cases[] = {
        {"-o", {"-o"}, "", true, unknown},
        {"answer y", {}, "y\n", true, asked("a.txt") + unknown},
        {"answer A", {}, "A\n", true, asked("a.txt") + unknown},
        {"no file yet", {}, "", false, unknown},
    };
    for (uint16_t method = 1; method <= 6; ++method) {
        for (const undecodable_case& c : cases) {
            SCOPED_TRACE(format("method %u, %s", method, c.what));
            temp_dir dir;
            archive_spec spec;
            member_spec m = stored("a.txt", "new content");
            m.method = method;
            spec.members.push_back(m);
            write_file(dir / "x.qel", build_archive(spec));
            if (c.existing) {
                write_file(dir / "a.txt", "old content");
                chmod((dir / "a.txt").c_str(), 0444);   // not even made writable
                const struct timespec old_time[2] = {{1000000000, 0}, {1000000000, 0}};
                utimensat(AT_FDCWD, (dir / "a.txt").c_str(), old_time, 0);
            }
            const entry_state before = state_of(dir / "a.txt");

            std::vector<std::string> args = c.options;
            args.push_back("x.qel");
            run_result r = run(args, dir.path, c.input);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(state_of(dir / "a.txt"), before);
            EXPECT_EQ(list_tree(dir.path).size(), c.existing ? 2u : 1u);
        }
    }
}

}  // namespace
