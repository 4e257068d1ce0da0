// Installing: the install script lays out a tree below a staging prefix, the
// installed names run in their modes from the shell's PATH, and the manual
// page renders without a warning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"

namespace {

namespace fs = std::filesystem;
using test_support::archive_spec;
using test_support::build_archive;
using test_support::member_spec;
using test_support::read_file;
using test_support::run_program;
using test_support::run_request;
using test_support::run_result;
using test_support::temp_dir;
using test_support::TITLE;
using test_support::write_file;

const std::string SOURCE = UNQEL_SOURCE_DIR;

// Runs a shell command line; its standard output and error come back together
// with the status.
run_result shell(const std::string& command, const std::string& cwd = ".",
                 const std::string& path = "/usr/bin:/bin") {
    run_request request;
    request.program = "/bin/sh";
    request.argv = {"sh", "-c", command};
    request.env = {"PATH=" + path};
    request.cwd = cwd;
    return run_program(request);
}

// Stages an installation as `make install DESTDIR=<dir> PREFIX=/usr/local` does.
std::string stage_install(const temp_dir& dir) {
    std::string prefix = dir / "stage/usr/local";
    run_result r = shell("sh '" + SOURCE + "/scripts/install.sh' '" + UNQEL_BINARY + "' '" + prefix + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    return prefix;
}

std::string link_target(const std::string& path) {
    std::error_code error;
    return fs::read_symlink(path, error).string();
}

TEST(Install, MakefileHandsTheStagedPrefixToTheScript) {
    run_result r = shell("make -s -n -C '" + SOURCE + "' install DESTDIR=/stage PREFIX=/opt/q PROGRAM_BUILD=out");
    if (r.status == 127) GTEST_SKIP() << "make is not available";
    EXPECT_NE(r.out.find("sh scripts/install.sh \"out/unqel\" \"/stage/opt/q\""), std::string::npos) << r.out;
}

TEST(Install, LaysOutProgramLinksAndManual) {
    temp_dir dir;
    std::string prefix = stage_install(dir);
    struct stat program {};
    ASSERT_EQ(::stat((prefix + "/bin/unqel").c_str(), &program), 0);
    EXPECT_TRUE(S_ISREG(program.st_mode));
    EXPECT_EQ(program.st_mode & 0777, 0755u);
    EXPECT_EQ(read_file(prefix + "/bin/unqel"), read_file(UNQEL_BINARY));
    // The other names are relative links, so the staged tree can be moved.
    EXPECT_EQ(link_target(prefix + "/bin/vistrel"), "unqel");
    EXPECT_EQ(link_target(prefix + "/bin/ii"), "unqel");
    EXPECT_EQ(read_file(prefix + "/share/man/man1/unqel.1"), read_file(SOURCE + "/doc/unqel.1"));
    EXPECT_EQ(link_target(prefix + "/share/man/man1/vistrel.1"), "unqel.1");
    EXPECT_EQ(link_target(prefix + "/share/man/man1/ii.1"), "unqel.1");

    // Installing again over the same tree replaces it cleanly.
    stage_install(dir);
    EXPECT_EQ(link_target(prefix + "/bin/vistrel"), "unqel");
    EXPECT_EQ(read_file(prefix + "/bin/unqel"), read_file(UNQEL_BINARY));
}

TEST(Install, RefusesAMissingProgram) {
    temp_dir dir;
    run_result r = shell("sh '" + SOURCE + "/scripts/install.sh' '" + dir.path + "/none' '" + dir.path + "/p'");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("no built program"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "p/bin/vistrel"));
}

TEST(Install, InstalledNamesRunInTheirModes) {
    temp_dir dir;
    std::string prefix = stage_install(dir);
    // Moved after staging, as a packager would: the links still hold.
    fs::rename(dir / "stage", dir / "moved");
    prefix = dir / "moved/usr/local";
    archive_spec spec;
    member_spec m;
    m.name = "hello.txt";
    m.data = "hello, world\n";
    m.internal_attributes = 1;
    spec.members = {m};
    std::string bytes = build_archive(spec);
    write_file(dir / "x.qel", bytes);

    const std::string report = TITLE + "Archive:  x.qel   " + std::to_string(bytes.size()) + " bytes   1 file\n" +
                               "-rw-a--     2.0 fat      13 t- stor 14-Mar-95 09:00 hello.txt\n" +
                               "1 file, 13 bytes uncompressed, 13 bytes compressed:  0.0%\n";
    const std::string path = prefix + "/bin:/usr/bin:/bin";
    for (const char* command : {"vistrel x.qel", "ii x.qel", "unqel -Z x.qel"}) {
        run_result r = shell(command, dir.path, path);
        EXPECT_EQ(r.out, report) << command;
        EXPECT_EQ(r.err, "") << command;
        EXPECT_EQ(r.status, 0) << command;
    }
    // Under its own name the program extracts.
    run_result r = shell("unqel -q x.qel", dir.path, path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "hello.txt"), "hello, world\n");
}

TEST(Manual, RendersWithoutWarnings) {
    temp_dir dir;
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    // -P-cbu: plain characters, without bold or underline marks.
    std::string command = "groff -man -Tutf8 -ww -P-cbu '" + SOURCE + "/doc/unqel.1' >'" + (dir / "out") + "' 2>'" +
                          (dir / "err") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(dir / "err"), "");
    EXPECT_NE(read_file(dir / "out").find("VISTREL MODE"), std::string::npos);
}

TEST(Manual, DocumentsSectionsVariablesAndStatuses) {
    std::string page = read_file(SOURCE + "/doc/unqel.1");
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH VISTREL MODE",
                                ".SH GIF MEMBERS", ".SH ENVIRONMENT", ".SH EXIT STATUS", ".SH EXAMPLES"})
        EXPECT_NE(page.find(std::string(section) + "\n"), std::string::npos) << section;
    size_t environment = page.find(".SH ENVIRONMENT"), statuses = page.find(".SH EXIT STATUS");
    size_t examples = page.find(".SH EXAMPLES");
    for (const char* variable : {"OPSEL", "OPSELOPT", "VISTREL", "VISTRELOPT"})
        EXPECT_NE(page.find(std::string(".B ") + variable + "\n", environment), std::string::npos) << variable;
    // Every exit status the program can end with has its entry.
    std::string status_part = page.substr(statuses, examples - statuses);
    for (int status : {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 50, 51, 76})
        EXPECT_NE(status_part.find(".TP\n.B " + std::to_string(status) + "\n"), std::string::npos) << status;
    // Every option letter of extract mode, and Vistrel's Z.
    size_t options = page.find(".SH OPTIONS");
    for (const char* option : {"\\-c\n", "\\-t\n", "\\-v\n", "\\-n\n", "\\-o\n", "\\-q\n", "\\-z\n", "\\-U\n"})
        EXPECT_NE(page.find(std::string(".TP\n.B ") + option, options), std::string::npos) << option;
    EXPECT_NE(page.find(".BR \\-b \", \" \\-e\n", options), std::string::npos);
    EXPECT_NE(page.find("Its only option letter is\n.BR Z ,"), std::string::npos);
}

}  // namespace
