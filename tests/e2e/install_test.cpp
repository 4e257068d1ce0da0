// Installing: the build's install rules lay out a tree below a staging
// prefix (make install runs the same rules), the installed names run in
// their modes from the shell's PATH, uninstalling takes exactly that set
// away, and the manual page renders without a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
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

// The build passes in the source directory as a string literal. The shell commands put it between
// single quotes, so the path may hold spaces but no single quote.
const std::string SOURCE = UNQEL_SOURCE_DIR;

// Runs a shell command line; its standard output and error come back together
// with the status.
run_result shell(const std::string& command, const std::string& cwd = ".",
                 const std::string& path = "/usr/bin:/bin") {
    // The shell is named by its full path, so it starts even when `path` is a directory made by a
    // test. Only the commands inside the line are looked up in `path`, which lets a test decide
    // which tools seem to be installed.
    run_request request;
    request.program = "/bin/sh";
    request.argv = {"sh", "-c", command};
    request.env = {"PATH=" + path};
    request.cwd = cwd;
    request.timeout_seconds = 120;
    return run_program(request);
}

// The build tree this test belongs to, whose install rules are tried.
const std::string BUILD = fs::path(UNQEL_BINARY).parent_path().string();

// Stages an installation as `make install DESTDIR=<dir>/stage PREFIX=/usr/local`
// does; `component` "ii" stages the pieces of the name ii alone.
std::string stage_install(const temp_dir& dir, const std::string& component = "") {
    // cmake --install puts DESTDIR in front of the prefix, so the files land in
    // <dir>/stage/usr/local, which is also what is returned. The stage is not emptied first: a
    // second call with the same `dir` adds to the tree or overwrites it, and the tests use that to
    // install twice and to put ii beside the rest.
    std::string command = "DESTDIR='" + (dir / "stage") + "' cmake --install '" + BUILD + "' --prefix /usr/local";
    if (!component.empty()) command += " --component " + component;
    run_result r = shell(command + " >/dev/null");
    // An ASSERT can't be used in a function that returns a value, so after a failed install the
    // caller goes on and its own checks fail too.
    EXPECT_EQ(r.status, 0) << r.err;
    return dir / "stage/usr/local";
}

// The Python module's files below the prefix, when it is built.
std::vector<std::string> python_module_entries() {
#ifdef QEL_PYTHON_PACKAGE_DIR
    // The paths are relative to the prefix, like those of entries_below, so they can be merged
    // into an expected list. The number of entries also goes into the count that uninstalling
    // reports.
    return {std::string(QEL_PYTHON_PACKAGE_DIR) + "/__init__.py", std::string(QEL_PYTHON_PACKAGE_DIR) + "/" + QEL_PYTHON_EXTENSION};
#else
    // Without the module the list is empty, and the callers' lists and counts come out right with
    // no case of their own.
    return {};
#endif
}

// Gives the text stored in the link, not the file it leads to, so a link whose target is absent
// can still be checked. A missing path or a plain file gives an empty string instead of an
// exception, and the comparison in the test then fails.
std::string link_target(const std::string& path) {
    std::error_code error;
    return fs::read_symlink(path, error).string();
}

// Every file and link below `root`, relative to it, sorted.
// Every file and link below `root`, relative to it and sorted; the CMake
// package's per-configuration file (its name follows the build type) as
// "unqelTargets-CONFIG.cmake".
std::vector<std::string> entries_below(const std::string& root) {
    std::vector<std::string> found;
    std::error_code error;
    // A root that doesn't exist sets `error` and gives the end iterator, so the result is an empty
    // list and no exception is thrown.
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator(); ++it) {
        // is_directory() follows links, so the second condition keeps a link to a directory in the
        // list. Real directories are left out, even empty ones; tests that care about those ask
        // for them by path.
        if (it->is_directory() && !it->is_symlink()) continue;
        std::string name = it->path().lexically_relative(root).string();
        const std::string stem = "/unqelTargets-";
        // For example "lib/cmake/unqel/unqelTargets-release.cmake" becomes
        // "lib/cmake/unqel/unqelTargets-CONFIG.cmake". `at` is the position of the slash in front
        // of the name, so a further slash after it means that the match was a directory, and the
        // name is kept.
        if (size_t at = name.find(stem); at != std::string::npos && name.find('/', at + 1) == std::string::npos)
            name = name.substr(0, at) + stem + "CONFIG.cmake";
        found.push_back(name);
    }
    // Directories are read in no fixed order. Sorting comes after the renaming, so that the
    // changed name also stands where a sorted expected list has it.
    std::sort(found.begin(), found.end());
    return found;
}

// Every directory below `root`, relative to it, sorted.
std::vector<std::string> dirs_below(const std::string& root) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_directory() && !it->is_symlink()) found.push_back(it->path().lexically_relative(root).string());
    std::sort(found.begin(), found.end());
    return found;
}

// lstat looks at the link itself, so a link put where a program belongs fails the S_ISREG check.
// If the call fails, the zeroed struct gives mode 0.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(Install, MakefileInstallsThroughTheBuildsRulesAndChecksOnlyForPackages) {
    run_result r = shell("make -s -n -C '" + SOURCE + "' install DESTDIR=/stage PREFIX=/opt/q PROGRAM_BUILD=out");
    if (r.status == 127) GTEST_SKIP() << "make is not available";
    EXPECT_NE(r.out.find("sh scripts/setup.sh --check program"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-DCMAKE_INSTALL_PREFIX=\"/opt/q\" -DUNQEL_INSTALL_II=OFF"), std::string::npos) << r.out;
    // The system's shared C++ run-time unless asked for the static one.
    EXPECT_NE(r.out.find("-DUNQEL_STATIC_RUNTIME=OFF"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DESTDIR=\"/stage\" cmake --install out"), std::string::npos) << r.out;
    r = shell("make -s -n -C '" + SOURCE + "' install WITH_II=1 PROGRAM_BUILD=out");
    EXPECT_NE(r.out.find("-DCMAKE_INSTALL_PREFIX=\"/usr/local\" -DUNQEL_INSTALL_II=ON"), std::string::npos) << r.out;
    r = shell("make -s -n -C '" + SOURCE + "' install STATIC_RUNTIME=1 PROGRAM_BUILD=out");
    EXPECT_NE(r.out.find("-DUNQEL_STATIC_RUNTIME=ON"), std::string::npos) << r.out;
    r = shell("make -s -n -C '" + SOURCE + "' uninstall DESTDIR=/stage PREFIX=/opt/q PROGRAM_BUILD=out");
    EXPECT_NE(r.out.find("sh scripts/setup.sh --check program"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sh scripts/uninstall.sh out \"/stage\" \"/opt/q\""), std::string::npos) << r.out;
    // Nothing on the way to an installation may install packages.
    for (const char* target : {"all", "install", "uninstall"}) {
        r = shell(std::string("make -s -n -C '") + SOURCE + "' " + target + " PROGRAM_BUILD=out");
        EXPECT_EQ(r.out.find("sh scripts/setup.sh program"), std::string::npos) << target << "\n" << r.out;
        EXPECT_EQ(r.out.find("apt-get"), std::string::npos) << target;
    }
}

TEST(Install, AMissingPackageIsNamedInOneLineAndNothingIsInstalled) {
    temp_dir dir;
    // A machine with a shell, make and the compiler, without CMake; package
    // managers that leave a mark when they are run.
    fs::create_directories(dir / "bin");
    for (const char* tool : {"sh", "make", "g++"}) {
        run_result found = shell(std::string("command -v ") + tool);
        if (found.status != 0) GTEST_SKIP() << tool << " is not available";
        // `command -v` prints the path with a newline behind it, which has to be cut off before
        // the path can be a link's target. The lookup uses the default PATH, while the links go to
        // the directory that later is the whole PATH.
        fs::create_symlink(found.out.substr(0, found.out.find('\n')), dir / ("bin/" + std::string(tool)));
    }
    for (const char* manager : {"apt-get", "sudo", "dnf", "pacman"}) {
        // $0 and $* are left for the script to expand when it runs, so the file "ran" would hold
        // the name and arguments of each manager called. The redirection and echo need no other
        // program, so the mark works with this bare PATH.
        write_file(dir / ("bin/" + std::string(manager)), "#!/bin/sh\necho \"$0 $*\" >>'" + (dir / "ran") + "'\n");
        fs::permissions(dir / ("bin/" + std::string(manager)), fs::perms::owner_all);
    }
    run_result r = shell("make -s -C '" + SOURCE + "' install PROGRAM_BUILD='" + (dir / "build") + "' DESTDIR='" +
                             (dir / "stage") + "'",
                         ".", dir / "bin");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("setup: missing: cmake ("), std::string::npos) << r.err;
    size_t first = r.err.find("setup:");
    // The search starts one character behind the first "setup:", so a second such line anywhere in
    // the error output is found and fails the test.
    EXPECT_EQ(r.err.find("setup:", first + 1), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "ran")) << read_file(dir / "ran");
    // No build directory means that the check ended the run before anything was configured.
    EXPECT_FALSE(fs::exists(dir / "build"));
    EXPECT_FALSE(fs::exists(dir / "stage"));
}

// A plain CMake build links the system's shared C++ run-time; the static
// one is an option.
TEST(Install, PlainCMakeUsesTheSharedRuntimeByDefault) {
    temp_dir dir;
    run_result r = shell("cmake -S '" + SOURCE + "' -B '" + (dir / "b") + "' -DUNQEL_TESTS=OFF -DUNQEL_PYTHON=OFF >/dev/null");
    if (r.status == 127) GTEST_SKIP() << "cmake is not available";
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string cache = read_file(dir / "b/CMakeCache.txt");
    EXPECT_NE(cache.find("\nUNQEL_STATIC_RUNTIME:BOOL=OFF\n"), std::string::npos);
}

TEST(Install, PlainCMakeNamesAMissingLibraryInOneLine) {
    struct missing_case {
        const char* what;
        std::string arguments;   // hide the library from CMake's search
        std::string message;
    };
    // CMAKE_IGNORE_PATH keeps CMake from finding headers in /usr/include. That would stop the
    // second case at zlib as well, so ZLIB_INCLUDE_DIR is given there: a variable already set is
    // not searched for, and the run gets as far as libdeflate.
    const std::vector<missing_case> cases = {
        {"no zlib", "-DCMAKE_IGNORE_PATH=/usr/include",
         "qelpack needs zlib: install zlib1g-dev (Debian), zlib-devel (Fedora) or zlib (Arch)\n"},
        {"no libdeflate", "-DCMAKE_IGNORE_PATH=/usr/include -DZLIB_INCLUDE_DIR=/usr/include",
         "qelpack needs libdeflate: install libdeflate-dev (Debian), libdeflate-devel (Fedora) or libdeflate "
         "(Arch)\n"},
    };
    for (const missing_case& c : cases) {
        // Each case needs a build directory of its own, because CMake keeps what it found in the
        // cache there and would carry it into the next case.
        temp_dir dir;
        run_result r = shell("cmake -S '" + SOURCE + "' -B '" + (dir / "b") + "' -DUNQEL_TESTS=OFF " + c.arguments);
        EXPECT_NE(r.status, 0) << c.what;
        // CMake wraps the text of an error unless the text is indented, and sets it two spaces in.
        // Three spaces in front and the newline at the end of `message` therefore match only a
        // line that was passed indented and left whole, however long.
        EXPECT_NE(r.err.find("\n   " + c.message), std::string::npos) << c.what << "\n" << r.err;
    }
}

TEST(Install, LaysOutProgramsLinksManualsCompletionsAndLicence) {
    temp_dir dir;
    std::string prefix = stage_install(dir);
    const std::string bash = "share/bash-completion/completions/", zsh = "share/zsh/site-functions/";
    const std::string cmake = "lib/cmake/unqel/";
    std::vector<std::string> expected = {
        "bin/qelpack",  "bin/unqel",         "bin/vistrel",          "include/unqel/unqel.h", "include/unqel/unqel.hpp",
        cmake + "unqelConfig.cmake", cmake + "unqelConfigVersion.cmake", cmake + "unqelTargets-CONFIG.cmake",
        cmake + "unqelTargets.cmake", "lib/libunqel.a", "lib/libunqel.so", "lib/libunqel.so.1", "lib/libunqel.so.0.3.0",
        "lib/pkgconfig/unqel.pc", bash + "qelpack",      bash + "unqel",
        bash + "vistrel", "share/doc/unqel/LICENSE", "share/doc/unqel/NEWS", "share/doc/unqel/README.md",
        "share/doc/unqel/installed-directories",
        "share/man/man1/qelpack.1", "share/man/man1/unqel.1", "share/man/man1/vistrel.1", zsh + "_qelpack",
        zsh + "_unqel"};
    for (const std::string& entry : python_module_entries()) expected.push_back(entry);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries_below(prefix), expected);

    for (const char* program : {"bin/unqel", "bin/qelpack"}) {
        mode_t mode = mode_of(prefix + "/" + program);
        EXPECT_TRUE(S_ISREG(mode)) << program;
        EXPECT_EQ(mode & 0777, 0755u) << program;
    }
    EXPECT_EQ(read_file(prefix + "/bin/unqel"), read_file(UNQEL_BINARY));
    // The other names are relative links, so the staged tree can be moved.
    EXPECT_EQ(link_target(prefix + "/bin/vistrel"), "unqel");
    EXPECT_EQ(link_target(prefix + "/share/man/man1/vistrel.1"), "unqel.1");
    EXPECT_EQ(link_target(prefix + "/" + bash + "vistrel"), "unqel");
    const std::vector<std::pair<std::string, std::string>> copies = {
        {"share/man/man1/unqel.1", "doc/unqel.1"},      {"share/man/man1/qelpack.1", "doc/qelpack.1"},
        {bash + "unqel", "completions/bash/unqel"},     {bash + "qelpack", "completions/bash/qelpack"},
        {zsh + "_unqel", "completions/zsh/_unqel"},     {zsh + "_qelpack", "completions/zsh/_qelpack"},
        {"share/doc/unqel/LICENSE", "LICENSE"}};
    for (const auto& [installed, source] : copies) {
        EXPECT_EQ(read_file(prefix + "/" + installed), read_file(SOURCE + "/" + source)) << installed;
        EXPECT_EQ(mode_of(prefix + "/" + installed) & 0777, 0644u) << installed;
    }

    // The directories the installation made, each of them: here all,
    // from the prefix's own parts down.
    const std::string record = read_file(prefix + "/share/doc/unqel/installed-directories");
    std::string directories;
    for (const std::string& d : dirs_below(dir / "stage")) directories += "/" + d + "\n";
    EXPECT_EQ(record, directories);
    EXPECT_EQ(record.substr(0, 22), "/usr\n/usr/local\n/usr/l");

    // Installing again over the same tree replaces it cleanly, and still
    // counts the directories as made by the installation.
    stage_install(dir);
    EXPECT_EQ(link_target(prefix + "/bin/vistrel"), "unqel");
    EXPECT_EQ(entries_below(prefix), expected);
    EXPECT_EQ(read_file(prefix + "/share/doc/unqel/installed-directories"), record);
}

TEST(Install, TheNameIiOnlyWhenAskedFor) {
    temp_dir dir;
    std::string prefix = stage_install(dir, "ii");
    const std::vector<std::string> expected = {"bin/ii", "share/bash-completion/completions/ii",
                                               "share/man/man1/ii.1", "share/zsh/site-functions/_ii"};
    EXPECT_EQ(entries_below(prefix), expected);
    // unqel itself is not in this stage, so the link leads nowhere yet. That doesn't matter here,
    // since link_target reads only its text and entries_below lists it like any other link.
    EXPECT_EQ(link_target(prefix + "/bin/ii"), "unqel");
    EXPECT_EQ(link_target(prefix + "/share/man/man1/ii.1"), "unqel.1");
    EXPECT_EQ(read_file(prefix + "/share/zsh/site-functions/_ii"), read_file(SOURCE + "/completions/zsh/_ii"));
}

// The install's last step, tried alone (its own component, so nothing else
// is written and no root is needed) with an ldconfig of the test's own
// first on PATH: it runs for the prefixes the loader searches, not for
// another prefix nor into a staging tree, and its failure is named without
// failing the install.
TEST(Install, TheLoadersCacheIsMadeAnewAfterAnInstallIntoASystemPrefix) {
    struct cache_case {
        const char* prefix;
        bool staged;
        bool runs;
    };
    const std::vector<cache_case> cases = {
        {"/usr/local", false, true}, {"/usr", false, true},   {"/usr/local/", false, true},
        {"/opt/unqel", false, false}, {"/usr/local", true, false}, {"/usr/local/lib", false, false},
    };
    temp_dir dir;
    fs::create_directories(dir / "bin");
    write_file(dir / "bin/ldconfig", "#!/bin/sh\necho \"ldconfig $*\" >>'" + (dir / "calls") + "'\nexit ${LDCONFIG_STATUS:-0}\n");
    fs::permissions(dir / "bin/ldconfig", fs::perms::owner_all);
    const std::string path = (dir / "bin") + ":/usr/bin:/bin";
    for (const cache_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.prefix << (c.staged ? " staged" : ""));
        fs::remove(dir / "calls");
        const std::string destdir = c.staged ? "DESTDIR='" + (dir / "stage") + "' " : "";
        run_result r = shell(destdir + "cmake --install '" + BUILD + "' --prefix " + c.prefix + " --component loader_cache", ".", path);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(fs::exists(dir / "calls") ? read_file(dir / "calls") : "", c.runs ? "ldconfig \n" : "");
    }
    EXPECT_FALSE(fs::exists(dir / "stage"));
    run_result failed = shell("LDCONFIG_STATUS=1 cmake --install '" + BUILD + "' --prefix /usr --component loader_cache", ".", path);
    EXPECT_EQ(failed.status, 0);
    EXPECT_NE(failed.out.find("ldconfig failed: run it as root for programs to find libunqel.so."), std::string::npos)
        << failed.out;
}

TEST(Install, InstalledNamesRunInTheirModes) {
    temp_dir dir;
    stage_install(dir);
    stage_install(dir, "ii");
    // Moved after staging, as a packager would: the links still hold.
    fs::rename(dir / "stage", dir / "moved");
    std::string prefix = dir / "moved/usr/local";
    archive_spec spec;
    member_spec m;
    m.name = "hello.txt";
    m.data = "hello, world\n";
    // Bit 0 of the internal attributes marks a text file, which the report below shows as the t in
    // "t-".
    m.internal_attributes = 1;
    spec.members = {m};
    std::string bytes = build_archive(spec);
    write_file(dir / "x.qel", bytes);

    const std::string report = TITLE + "Archive:  x.qel   " + std::to_string(bytes.size()) + " bytes   1 file\n" +
                               "-rw-a--     2.0 fat      13 t- stor 14-Mar-95 09:00 hello.txt\n" +
                               "1 file, 13 bytes uncompressed, 13 bytes compressed:  0.0%\n";
    // The installed directory comes first, so these names win over programs of the same name in
    // /usr/bin.
    const std::string path = prefix + "/bin:/usr/bin:/bin";
    // The first two commands reach the report through the name the program is called by, the third
    // through -Z, and all have to print the same text.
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

TEST(Install, UninstallRemovesExactlyTheInstalledSet) {
    temp_dir dir;
    std::string prefix = stage_install(dir);
    stage_install(dir, "ii");
    // Other packages' files beside ours, and another ii in place of ours.
    write_file(prefix + "/bin/other", "other\n");
    write_file(prefix + "/share/man/man1/other.1", ".TH OTHER 1\n");
    fs::remove(prefix + "/share/man/man1/ii.1");
    write_file(prefix + "/share/man/man1/ii.1", ".TH II 1\n");
    // Files that are no longer as installed: a script of the user's own in
    // place of a link, and an edited file.
    fs::remove(prefix + "/bin/vistrel");
    write_file(prefix + "/bin/vistrel", "#!/bin/sh\necho mine\n");
    write_file(prefix + "/share/doc/unqel/NEWS", read_file(prefix + "/share/doc/unqel/NEWS") + "my notes\n");
    // The caches Python makes beside the module when it is imported.
    size_t caches = 0;
    for (const std::string& entry : python_module_entries()) {
        if (!entry.ends_with("/__init__.py")) continue;
        const std::string cache = prefix + "/" + entry.substr(0, entry.rfind('/')) + "/__pycache__";
        fs::create_directories(cache);
        for (const char* name : {"__init__.cpython-311.pyc", "__init__.cpython-311.opt-1.pyc"}) {
            write_file(cache + "/" + name, "cached");
            ++caches;
        }
    }
    run_result r = shell("sh '" + SOURCE + "/scripts/uninstall.sh' '" + BUILD + "' '" + (dir / "stage") + "' /usr/local");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "uninstall: " + prefix + "/bin/vistrel is not as it was installed; left in place\n"
                     "uninstall: " + prefix + "/share/doc/unqel/NEWS is not as it was installed; left in place\n"
                     "uninstall: removed " + std::to_string(27 + python_module_entries().size() + caches) +
                         " files below " + prefix + "\n");
    const std::vector<std::string> left = {"bin/other", "bin/vistrel", "share/doc/unqel/NEWS", "share/man/man1/ii.1",
                                           "share/man/man1/other.1"};
    EXPECT_EQ(entries_below(prefix), left);
    EXPECT_EQ(read_file(prefix + "/bin/vistrel"), "#!/bin/sh\necho mine\n");
    for (const std::string& entry : python_module_entries())
        EXPECT_FALSE(fs::exists(prefix + "/" + entry.substr(0, entry.rfind('/')))) << entry;
    fs::remove(prefix + "/bin/vistrel");
    fs::remove(prefix + "/share/doc/unqel/NEWS");
    // The directories emptied in the staged tree are gone.
    EXPECT_FALSE(fs::exists(prefix + "/share/zsh"));
    EXPECT_FALSE(fs::exists(prefix + "/share/bash-completion"));

    // Uninstalling again finds nothing more to remove, and the directories
    // the kept files held, emptied by hand since, go.
    r = shell("sh '" + SOURCE + "/scripts/uninstall.sh' '" + BUILD + "' '" + (dir / "stage") + "' /usr/local");
    EXPECT_EQ(r.out, "uninstall: removed 0 files below " + prefix + "\n");
    EXPECT_FALSE(fs::exists(prefix + "/share/doc"));
}

// The directories the installation made go once empty, and only those:
// one that was there before stays, below a real prefix or in a staged tree.
TEST(Install, UninstallRemovesTheDirectoriesTheInstallationMadeAndNoOther) {
    temp_dir dir;
    // No DESTDIR: the prefix is the installation itself, with some of its
    // directories there before.
    const std::string prefix = dir / "p";
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/share/man");
    for (int pass = 0; pass < 2; ++pass) {
        run_result r = shell("cmake --install '" + BUILD + "' --prefix '" + prefix + "' >/dev/null");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    run_result r = shell("sh '" + SOURCE + "/scripts/uninstall.sh' '" + BUILD + "' '' '" + prefix + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("left in place"), std::string::npos) << r.out;
    EXPECT_EQ(entries_below(prefix), std::vector<std::string>{});
    EXPECT_EQ(dirs_below(prefix), (std::vector<std::string>{"bin", "share", "share/man"}));

    // A prefix the installation made goes with everything in it.
    const std::string made = dir / "new/prefix";
    fs::create_directories(dir / "new");
    r = shell("cmake --install '" + BUILD + "' --prefix '" + made + "' >/dev/null");
    ASSERT_EQ(r.status, 0) << r.err;
    r = shell("sh '" + SOURCE + "/scripts/uninstall.sh' '" + BUILD + "' '' '" + made + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_directory(dir / "new"));

    // In a staged tree too: its directories there before stay, empty.
    fs::create_directories(dir / "stage/usr/local/share/man/man1");
    fs::create_directories(dir / "stage/usr/local/lib");
    stage_install(dir);
    r = shell("sh '" + SOURCE + "/scripts/uninstall.sh' '" + BUILD + "' '" + (dir / "stage") + "' /usr/local");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dirs_below(dir / "stage"), (std::vector<std::string>{"usr", "usr/local", "usr/local/lib",
                                                                   "usr/local/share", "usr/local/share/man",
                                                                   "usr/local/share/man/man1"}));
}

TEST(Manual, RendersWithoutWarnings) {
    temp_dir dir;
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    // -P-cbu: plain characters, without bold or underline marks.
    std::string command = "groff -man -Tutf8 -ww -P-cbu '" + SOURCE + "/doc/unqel.1' >'" + (dir / "out") + "' 2>'" +
                          (dir / "err") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(dir / "err"), "");
    // An empty page would also give no warnings, so a heading is looked for in the output.
    EXPECT_NE(read_file(dir / "out").find("VISTREL MODE"), std::string::npos);
}

TEST(Manual, DocumentsSectionsVariablesAndStatuses) {
    std::string page = read_file(SOURCE + "/doc/unqel.1");
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH VISTREL MODE",
                                ".SH GIF MEMBERS", ".SH ENVIRONMENT", ".SH EXIT STATUS", ".SH EXAMPLES"})
        EXPECT_NE(page.find(std::string(section) + "\n"), std::string::npos) << section;
    size_t environment = page.find(".SH ENVIRONMENT"), statuses = page.find(".SH EXIT STATUS");
    size_t examples = page.find(".SH EXAMPLES");
    // The newline behind the name matters: without it the entry for OPSELOPT would also pass for
    // OPSEL.
    for (const char* variable : {"OPSEL", "OPSELOPT", "VISTREL", "VISTRELOPT"})
        EXPECT_NE(page.find(std::string(".B ") + variable + "\n", environment), std::string::npos) << variable;
    // Every exit status the program can end with has its entry.
    std::string status_part = page.substr(statuses, examples - statuses);
    // Here too the newline ends the number, so the entry for 10 or 11 can't stand in for 1.
    for (int status : {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 50, 51, 76})
        EXPECT_NE(status_part.find(".TP\n.B " + std::to_string(status) + "\n"), std::string::npos) << status;
    // Every option letter of extract mode, and Vistrel's Z.
    size_t options = page.find(".SH OPTIONS");
    for (const char* option : {"\\-c\n", "\\-t\n", "\\-v\n", "\\-n\n", "\\-o\n", "\\-q\n", "\\-z\n", "\\-U\n"})
        EXPECT_NE(page.find(std::string(".TP\n.B ") + option, options), std::string::npos) << option;
    // These two letters share one entry, so they can't be found by the pattern used in the loop.
    EXPECT_NE(page.find(".BR \\-b \", \" \\-e\n", options), std::string::npos);
    EXPECT_NE(page.find("Its only option letter is\n.BR Z ,"), std::string::npos);
}

TEST(Manual, NamesQelpackAndSaysWhyIiIsInstalledOnlyWhenAsked) {
    std::string page = read_file(SOURCE + "/doc/unqel.1");
    EXPECT_NE(page.find("\n.SH SEE ALSO\n.BR qelpack (1)\n"), std::string::npos);
    size_t files = page.find(".SH FILES\n");
    // Without the section, every search below would start past the end of the page and fail, so
    // the test stops here with one message.
    ASSERT_NE(files, std::string::npos);
    for (const char* text : {"make install WITH_II=1", "UNQEL_INSTALL_II", "/usr/bin/ii"})
        EXPECT_NE(page.find(text, files), std::string::npos) << text;
    EXPECT_NE(read_file(SOURCE + "/doc/qelpack.1").find("\n.SH SEE ALSO\n.BR unqel (1)\n"), std::string::npos);
}

}  // namespace
