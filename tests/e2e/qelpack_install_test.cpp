// qelpack's installation beside unqel, and its manual page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "qelpack_support.h"

namespace {

using namespace qelpack_e2e;
using test_support::read_file;
using test_support::temp_dir;

TEST(QelpackInstall, InstalledBesideUnqelWithItsManualAndRunsFromThePath) {
    temp_dir dir;
    // The build's install rules, staged as make install DESTDIR=... does.
    const std::string build = std::filesystem::path(UNQEL_BINARY).parent_path().string();
    // DESTDIR goes in front of the install prefix, so what is meant for /usr/local/bin lands in
    // stage/usr/local/bin under the temporary directory.
    std::string prefix = dir / "stage/usr/local";
    run_result installed =
        shell("DESTDIR='" + (dir / "stage") + "' cmake --install '" + build + "' --prefix /usr/local >/dev/null", ".");
    ASSERT_EQ(installed.status, 0) << installed.err;
    struct stat program {};
    ASSERT_EQ(::stat((prefix + "/bin/qelpack").c_str(), &program), 0);
    // The mask drops the file type bits that st_mode also carries; a regular file would otherwise
    // read 0100755.
    EXPECT_EQ(program.st_mode & 0777, 0755u);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole executables.
    EXPECT_TRUE(read_file(prefix + "/bin/qelpack") == read_file(QELPACK_BINARY));
    EXPECT_EQ(read_file(prefix + "/share/man/man1/qelpack.1"), read_file(SOURCE + "/doc/qelpack.1"));

    // Both programs from the installed tree: pack, then extract.
    test_support::write_file(dir / "hello.txt", "hello\n");
    // The staged bin directory comes first in PATH, ahead of copies installed on the system. The
    // && chain stops at the first step that fails and hands on its status. As out is newly made
    // and unqel's standard output is discarded, the hello that cat prints comes from the extracted
    // file.
    run_result round = shell("PATH='" + prefix + "/bin':$PATH; qelpack h.qel hello.txt && mkdir out && cd out && "
                             "unqel -q ../h.qel >/dev/null && cat hello.txt",
                             dir.path);
    EXPECT_EQ(round.status, 0) << round.err;
    EXPECT_EQ(round.out, "hello\n");
}

TEST(QelpackInstall, UnqelLinksNoneOfThePackersLibraries) {
    if (!have_command("ldd")) GTEST_SKIP() << "no ldd";
    run_result unqel = shell("ldd '" UNQEL_BINARY "'", ".");
    ASSERT_EQ(unqel.status, 0);
    // The dot in "libz." keeps it from matching libzopfli as well. ldd also lists indirect
    // dependencies, so a library pulled in by another one is caught too.
    for (const char* library : {"libz.", "libdeflate", "libzopfli", "libgif", "libpthread"})
        EXPECT_EQ(unqel.out.find(library), std::string::npos) << library << " in\n" << unqel.out;
    // Nothing else but the C and C++ run-times (the C++ one may be linked
    // in) and, in a sanitizer build, the sanitizers' own.
    std::istringstream lines(unqel.out);
    std::string line;
    while (std::getline(lines, line)) {
        // One matching name is enough for a line to pass; a line with none of them fails and is
        // printed.
        bool known = false;
        for (const char* allowed : {"linux-vdso", "ld-linux", "libc.so", "libm.so", "libstdc++", "libgcc_s",
                                    "libasan", "libubsan"})
            known = known || line.find(allowed) != std::string::npos;
        EXPECT_TRUE(known) << line;
    }
    run_result packer = shell("ldd '" QELPACK_BINARY "'", ".");
    // The counterpart of the search in unqel: it shows that ldd prints this name when the library
    // is linked, so its absence there means something.
    EXPECT_NE(packer.out.find("libdeflate"), std::string::npos) << packer.out;
    // Both programs use the system's shared C++ run-time, unless the build
    // was asked to link it in.
    for (const run_result* program : {&unqel, &packer})
        EXPECT_EQ(program->out.find("libstdc++") == std::string::npos, UNQEL_RUNTIME_LINKED_IN) << program->out;
    EXPECT_NE(packer.out.find("libz."), std::string::npos);
    EXPECT_NE(packer.out.find("libzopfli"), std::string::npos);
}

TEST(QelpackManual, RendersWithoutWarningsAndDocumentsStatusesAndOptions) {
    temp_dir dir;
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    run_result rendered = shell("groff -man -Tutf8 -ww -P-cbu '" + SOURCE + "/doc/qelpack.1'", dir.path);
    EXPECT_EQ(rendered.status, 0);
    // groff can warn on standard error and still exit with 0, so the status alone would not show a
    // warning.
    EXPECT_EQ(rendered.err, "");
    std::string page = read_file(SOURCE + "/doc/qelpack.1");
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH GIF PICTURES",
                                ".SH LIMITS", ".SH ENVIRONMENT", ".SH EXIT STATUS", ".SH EXAMPLES"})
        EXPECT_NE(page.find(std::string(section) + "\n"), std::string::npos) << section;
    // The search for entries starts at this heading. Without the heading this is npos, from which
    // find matches nothing, so the entries fail too. The line end after the number keeps status 1
    // from being met by the entry for 10.
    size_t statuses = page.find(".SH EXIT STATUS");
    for (int status : {0, 1, 2, 3, 4, 5, 6, 10})
        EXPECT_NE(page.find(".TP\n.B " + std::to_string(status) + "\n", statuses), std::string::npos) << status;
    // Every option of the usage text has its entry.
    size_t options = page.find(".SH OPTIONS");
    // The page is searched as roff source, where these dashes are written with a backslash. The
    // line end or the space after the option makes sure that the whole option matched.
    for (const char* option : {"\\-1", "\\-M", "\\-0", "\\-f", "\\-x", "\\-z", "\\-t", "\\-k", "\\-q", "\\-h", "\\-V"}) {
        const std::string o = option;
        EXPECT_TRUE(page.find("\n.B " + o + "\n", options) != std::string::npos ||
                    page.find("\n.BR " + o + " ", options) != std::string::npos)
            << option;
    }
    EXPECT_NE(page.find(".B SOURCE_DATE_EPOCH\n"), std::string::npos);
}

}  // namespace
