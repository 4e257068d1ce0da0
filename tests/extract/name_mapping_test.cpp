// mapname and checkdir: member paths to output paths below the extraction
// root, directory creation and every message of the name layer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive/member_info.h"
#include "archive/records.h"
#include "core/dos_name_rules.h"
#include "cli/console_reporter.h"
#include "extract/name_mapping.h"
#include "support/e2e_runner.h"
#include "support/stream_capture.h"

using namespace unqel;

namespace {

using test_support::captured_streams;

bool is_dir(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Each test runs in a fresh directory that is the current directory, with
// no extraction root and a plain (not volume label) member.
struct mapping_case {
    const char* root;        // -d directory, or null for none
    std::string name;
    int user_named;
    path_result result;
    const char* mapped;      // member_name afterwards (null: not checked)
    const char* out;
    const char* err;
};

class NameMapping : public ::testing::Test {
protected:
    test_support::temp_dir dir;
    std::string previous_cwd = std::filesystem::current_path().string();
    member_info member{};
    console_reporter events;
    std::unique_ptr<name_mapper> mapper;
    int16_t quiet_level = 0;

    void SetUp() override {
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        fresh_mapper();
    }
    void TearDown() override {
        mapper.reset();
        ASSERT_EQ(chdir(previous_cwd.c_str()), 0);
    }
    // A new run's mapper: no root, nothing known, the root may be made.
    void fresh_mapper() {
        mapper = std::make_unique<name_mapper>(events);
        mapper->may_create_root = true;
    }

    path_result set_root(const std::string& root) {
        std::string copy = root;
        return checkdir(*mapper, copy.data(), path_request::SET_ROOT);
    }

    // mapname over `name`; the result, and the mapped name in `mapped`.
    path_result map(const std::string& name, int user_named, std::string& mapped) {
        member_name_buffer member_name;
        std::snprintf(member_name, sizeof member_name, "%s", name.c_str());
        path_result result = mapname(*mapper, member_name, member.volume_label, quiet_level != 0, user_named);
        mapped = member_name;
        return result;
    }
    // One case from a fresh root: the result, the mapped name, and what was
    // printed (the error stream as `err` says).
    void check_case(const mapping_case& c, const std::string& err) {
        SCOPED_TRACE(c.name);
        checkdir(*mapper, nullptr, path_request::RELEASE_ROOT);
        if (c.root) {
            ASSERT_EQ(set_root(c.root), path_result::OK);
        }
        std::string mapped;
        path_result result = path_result::OK;
        captured_streams streams = test_support::capture_streams([&] { result = map(c.name, c.user_named, mapped); });
        EXPECT_EQ(result, c.result);
        if (c.mapped) {
            EXPECT_EQ(mapped, c.mapped);
        }
        EXPECT_EQ(streams.out, c.out);
        EXPECT_EQ(streams.err, err);
    }
};


TEST_F(NameMapping, NamesBecomePathsBelowTheRoot) {
    const mapping_case cases[] = {
        {nullptr, "docs/read.me", 0, path_result::OK, "docs/read.me", "", ""},
        {nullptr, "plain.txt", 0, path_result::OK, "plain.txt", "", ""},
        {"out", "a/b.txt", 0, path_result::OK, "out/a/b.txt", "", ""},
        {"out/", "a/b.txt", 0, path_result::OK, "out/a/b.txt", "", ""},
        {"C:", "b.txt", 0, path_result::OK, "C:./b.txt", "", ""},
        {"C:/", "b.txt", 0, path_result::OK, "C:/b.txt", "", ""},
        {"/", "b.txt", 0, path_result::OK, "/b.txt", "", ""},
        {nullptr, "c:/autoexec.bat", 0, path_result::OK, "c_/autoexec.bat", "", ""},
        {"out", "c:/autoexec.bat", 1, path_result::OK, "c:/autoexec.bat", "", ""},
        {"out", "sub\\f.txt", 1, path_result::OK, "out/sub/f.txt", "", ""},
        {"out", "sub\\f.txt", 0, path_result::OK, "out/sub\\f.txt", "", ""},
        {nullptr, "../x.txt", 0, path_result::OK, "x.txt", "", ""},
        {nullptr, "./x.txt", 0, path_result::OK, "x.txt", "", ""},
        {nullptr, "a/../b.txt", 0, path_result::OK, "a/b.txt", "", ""},
        {nullptr, "../../../.././x", 0, path_result::OK, "x", "", ""},
        {nullptr, "x.tar.gz", 0, path_result::OK, "x_tar.gz", "", ""},
        {nullptr, ".profile", 0, path_result::OK, "_.profile", "", ""},
        {nullptr, ".a.b", 0, path_result::OK, "_a.b", "", ""},
        {nullptr, ".abc.def", 0, path_result::OK, "_abc.def", "", ""},
        {nullptr, ".hidden/f.x.y", 0, path_result::OK, "_.hidden/f_x.y", "", ""},
        {nullptr, "..x", 0, path_result::OK, "_.x", "", ""},
        {nullptr, "a/..", 0, path_result::OK, "a/_.", "", ""},
        {nullptr, "file.txt;12", 0, path_result::OK, "file.txt", "", ""},
        {nullptr, "file;x", 0, path_result::OK, "filex", "", ""},
        {nullptr, "v;1/w;2", 0, path_result::OK, "v1/w", "", ""},
        {nullptr, "a[1]:b", 0, path_result::OK, "a_1__b", "", ""},
        {nullptr, "a\x16:b", 0, path_result::OK, "a:b", "", ""},
        {nullptr, "sp ace\x7f\x01\xff\xfe.t", 0, path_result::OK, "sp ace\xfe.t", "", ""},
        // Quoting can neither build "." or ".." nor split a component.
        {nullptr, "\x16.\x16./x.txt", 0, path_result::OK, "x.txt", "", ""},
        {nullptr, "\x16../x.txt", 0, path_result::OK, "x.txt", "", ""},
        {nullptr, "q/\x16./x.txt", 0, path_result::OK, "q/x.txt", "", ""},
        {nullptr, "a\x16/b", 0, path_result::OK, "a_b", "", ""},
        {nullptr, "\x16.\x16.", 0, path_result::ERROR, nullptr, "", "mapname:  conversion of ^V.^V. failed\n"},
        {nullptr, "d/\x16.", 0, path_result::ERROR, nullptr, "", "mapname:  conversion of d/^V. failed\n"},
        {nullptr, "\x01\x02\x03", 0, path_result::ERROR, nullptr, "", "mapname:  conversion of ^A^B^C failed\n"},
        {nullptr, "", 0, path_result::ERROR, nullptr, "", "mapname:  conversion of  failed\n"},
        {nullptr, "/etc/passwd", 0, path_result::ERROR, nullptr, "",
         "checkdir error:  can't create \n                 unable to process /etc/passwd.\n"},
        {"out", "/etc/passwd", 0, path_result::ERROR, nullptr, "",
         "checkdir error:  can't create out/\n                 unable to process /etc/passwd.\n"},
        {nullptr, "m//n", 0, path_result::ERROR, nullptr, "",
         "checkdir error:  can't create m/\n                 unable to process m//n.\n"},
    };
    for (const mapping_case& c : cases) check_case(c, c.err);
    // The directories of the mapped paths were made on the way.
    for (const char* made : {"docs", "out/a", "out/sub", "a", "c_", "_.hidden", "v1", "q", "m"})
        EXPECT_TRUE(is_dir(dir / made)) << made;
}

TEST_F(NameMapping, DirectoryEntries) {
    std::string mapped;
    captured_streams first = test_support::capture_streams([&] { EXPECT_EQ(map("docs/", 0, mapped), path_result::DIR_CREATED); });
    EXPECT_EQ(mapped, "docs/");
    EXPECT_EQ(first.out, "   creating: docs/\n");
    EXPECT_TRUE(is_dir(dir / "docs"));

    captured_streams again = test_support::capture_streams([&] { EXPECT_EQ(map("docs/", 0, mapped), path_result::SKIP); });
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "");

    // Quietly: made, but no line and no "created" answer.
    quiet_level = 1;
    captured_streams quiet = test_support::capture_streams([&] { EXPECT_EQ(map("x/y/", 0, mapped), path_result::SKIP); });
    EXPECT_EQ(quiet.out, "");
    EXPECT_TRUE(is_dir(dir / "x/y"));
    quiet_level = 0;

    ASSERT_EQ(set_root("out"), path_result::OK);
    captured_streams nested = test_support::capture_streams([&] { EXPECT_EQ(map("p/q/", 0, mapped), path_result::DIR_CREATED); });
    EXPECT_EQ(nested.out, "   creating: out/p/q/\n");

    test_support::write_file(dir / "file", "x");
    checkdir(*mapper, nullptr, path_request::RELEASE_ROOT);
    captured_streams blocked = test_support::capture_streams([&] { EXPECT_EQ(map("file/", 0, mapped), path_result::ERROR); });
    EXPECT_EQ(blocked.err,
              "checkdir error:  file exists but is not directory\n"
              "                 unable to process file/.\n");
    captured_streams under = test_support::capture_streams([&] { EXPECT_EQ(map("file/inner.txt", 0, mapped), path_result::ERROR); });
    EXPECT_EQ(under.err,
              "checkdir error:  file exists but is not directory\n"
              "                 unable to process file/inner.txt.\n");
}

TEST_F(NameMapping, VolumeLabelsAreNeverApplied) {
    member.volume_label = true;
    std::string mapped;
    captured_streams streams = test_support::capture_streams([&] { EXPECT_EQ(map("LABEL/x", 0, mapped), path_result::VOLUME_LABEL); });
    EXPECT_EQ(streams.out + streams.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "LABEL"));
}

TEST_F(NameMapping, UserTypedRoots) {
    ASSERT_EQ(set_root("out"), path_result::OK);
    std::string mapped;
    // An absolute typed name keeps its own root and ignores the -d root.
    std::string absolute = dir.path + "\\typed\\..\\f.txt";
    EXPECT_EQ(map(absolute, 1, mapped), path_result::OK);
    EXPECT_EQ(mapped, dir.path + "/typed/f.txt");
    EXPECT_TRUE(is_dir(dir / "typed"));
    EXPECT_EQ(map("d:name", 1, mapped), path_result::OK);
    EXPECT_EQ(mapped, "d:name");
    // A typed relative name goes below the root like an archive name.
    EXPECT_EQ(map("rel/name", 1, mapped), path_result::OK);
    EXPECT_EQ(mapped, "out/rel/name");
    // The same absolute text from the archive gets no root of its own.
    captured_streams streams = test_support::capture_streams([&] { EXPECT_EQ(map(dir.path + "/f", 0, mapped), path_result::ERROR); });
    EXPECT_EQ(streams.err.rfind("checkdir error:  can't create out/\n", 0), 0u) << streams.err;
}

TEST_F(NameMapping, LengthLimits) {
    ASSERT_EQ(set_root("out"), path_result::OK);
    std::string mapped;

    // A directory path of MAX_DIRECTORY_PATH characters is made; one more
    // is refused. (Components stay within the file system's name limit.)
    const std::string part(200, 'd');
    std::string fits = part + "/" + part + "/" + part + "/" + part + "/" + std::string(214, 'e');
    ASSERT_EQ(("out/" + fits).size(), static_cast<size_t>(MAX_DIRECTORY_PATH));
    captured_streams ok = test_support::capture_streams([&] { EXPECT_EQ(map(fits + "/f", 0, mapped), path_result::OK); });
    EXPECT_EQ(ok.err, "");
    EXPECT_EQ(mapped, "out/" + fits + "/f");
    EXPECT_TRUE(is_dir(dir / ("out/" + fits)));
    std::string too_long = fits + "e";
    captured_streams refused = test_support::capture_streams([&] { EXPECT_EQ(map(too_long + "/f", 0, mapped), path_result::TOO_LONG); });
    EXPECT_EQ(refused.err, "checkdir error:  path too long: out/" + too_long + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / ("out/" + too_long)));

    // The whole path is cut at MAX_FILE_PATH characters, with the warning.
    std::string name = "s/" + std::string(MEMBER_NAME_MAX - 2, 'n');
    std::string expected = ("out/" + name).substr(0, MAX_FILE_PATH);
    captured_streams cut = test_support::capture_streams([&] { EXPECT_EQ(map(name, 0, mapped), path_result::TRUNCATED); });
    EXPECT_EQ(mapped, expected);
    EXPECT_EQ(cut.err, "checkdir warning:  path too long; truncating\n                   " + name +
                           "\n                -> " + expected + "\n");
    // Exactly MAX_FILE_PATH characters: no warning.
    std::string exact = std::string(MAX_FILE_PATH - 4, 'z');
    captured_streams whole = test_support::capture_streams([&] { EXPECT_EQ(map(exact, 0, mapped), path_result::OK); });
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(mapped, "out/" + exact);

    // Leading dots make components one character longer than stored.
    std::string dotted, expanded = "out/";
    for (int i = 0; i < 200; ++i) {
        dotted += ".a/";
        expanded += "_.a/";
    }
    EXPECT_EQ(map(dotted + "f", 0, mapped), path_result::OK);
    EXPECT_EQ(mapped, expanded + "f");
    std::string long_dot = "." + std::string(MEMBER_NAME_MAX - 1, 'x');
    test_support::capture_streams([&] { EXPECT_EQ(map(long_dot, 0, mapped), path_result::TRUNCATED); });
    EXPECT_EQ(mapped, ("out/_." + std::string(MEMBER_NAME_MAX - 1, 'x')).substr(0, MAX_FILE_PATH));
}

// The cut stays within the member's final component, and never changes
// whether the name ends in a GIF suffix; otherwise the member is refused.
TEST_F(NameMapping, CutsStayWithinTheFileName) {
    // Roots of a given length, made of components the file system allows.
    auto root_of = [&](size_t length) {
        std::string root;
        while (root.size() + 201 < length) root += std::string(200, 'r') + "/";
        root += std::string(length - root.size(), 'q');
        std::filesystem::create_directories(dir / root);
        return root;
    };
    struct cut_case {
        size_t root_length;
        std::string name;
        path_result result;
        std::string mapped;   // after the root and its '/'; empty: refused
    };
    const cut_case cases[] = {
        // The root alone reaches the limit: nothing of the name would be left.
        {MAX_FILE_PATH - 1, "a.txt", path_result::TOO_LONG, ""},
        {MAX_FILE_PATH + 6, "a.txt", path_result::TOO_LONG, ""},
        {MAX_FILE_PATH - 2, "a.txt", path_result::TRUNCATED, "a"},
        {MAX_FILE_PATH - 12, "important.txt", path_result::TRUNCATED, "important.t"},
        {MAX_FILE_PATH - 12, "important.tmp", path_result::TRUNCATED, "important.t"},
        {MAX_FILE_PATH - 14, "important.txt", path_result::OK, "important.txt"},
        // A cut through a GIF suffix, or one that would make one.
        {MAX_FILE_PATH - 19, "holiday_picture.gif", path_result::TOO_LONG, ""},
        {MAX_FILE_PATH - 20, "holiday_picture.gifs", path_result::TOO_LONG, ""},
        {MAX_FILE_PATH - 20, "holiday_picture.GIFx", path_result::TOO_LONG, ""},
        {MAX_FILE_PATH - 20, "holiday_picture.gif.x", path_result::TRUNCATED, "holiday_picture_gif"},
        {MAX_FILE_PATH - 19, "holiday_picture.txt", path_result::TRUNCATED, "holiday_picture.tx"},
        {MAX_FILE_PATH - 20, "holiday_picture.gif", path_result::OK, "holiday_picture.gif"},
    };
    std::string mapped;
    for (const cut_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.root_length) + " " + c.name);
        const std::string root = root_of(c.root_length);
        ASSERT_EQ(set_root(root), path_result::OK);
        captured_streams streams = test_support::capture_streams([&] { EXPECT_EQ(map(c.name, 0, mapped), c.result); });
        const std::string whole = root + "/" + map_dos_path(c.name, false).file_name;
        if (c.result == path_result::TOO_LONG) {
            EXPECT_EQ(streams.err, "checkdir error:  path too long: " + whole + "\n");
        } else {
            EXPECT_EQ(mapped, root + "/" + c.mapped);
            EXPECT_LE(mapped.size(), static_cast<size_t>(MAX_FILE_PATH));
            EXPECT_EQ(streams.err, c.result == path_result::OK ? "" :
                      "checkdir warning:  path too long; truncating\n                   " + c.name +
                          "\n                -> " + mapped + "\n");
        }
    }
    // Directories below a root: the cut comes after the last of them.
    const std::string root = root_of(800);
    ASSERT_EQ(set_root(root), path_result::OK);
    const std::string directory(221, 'd');   // root/ddd...d is MAX_DIRECTORY_PATH long
    ASSERT_EQ(root.size() + 1 + directory.size(), static_cast<size_t>(MAX_DIRECTORY_PATH));
    captured_streams deep = test_support::capture_streams([&] { EXPECT_EQ(map(directory + "/xyz", 0, mapped), path_result::TRUNCATED); });
    EXPECT_EQ(mapped, root + "/" + directory + "/x");
    captured_streams gif = test_support::capture_streams([&] { EXPECT_EQ(map(directory + "/p.gif", 0, mapped), path_result::TOO_LONG); });
    EXPECT_EQ(gif.err, "checkdir error:  path too long: " + root + "/" + directory + "/p.gif\n");
}

TEST_F(NameMapping, ExtractionRootRequests) {
    // Created when missing (one level), used when there, refused for a file.
    EXPECT_EQ(set_root("new"), path_result::OK);
    EXPECT_TRUE(is_dir(dir / "new"));
    EXPECT_EQ(set_root("new/"), path_result::OK);
    std::string mapped;
    EXPECT_EQ(map("f", 0, mapped), path_result::OK);
    EXPECT_EQ(mapped, "new/f");

    test_support::write_file(dir / "plainfile", "x");
    captured_streams file = test_support::capture_streams([&] { EXPECT_EQ(set_root("plainfile"), path_result::ERROR); });
    EXPECT_EQ(file.err, "checkdir:  can't create extraction directory: plainfile\n");
    EXPECT_EQ(map("f", 0, mapped), path_result::OK);
    EXPECT_EQ(mapped, "f") << "a failed root request leaves no root";

    captured_streams deep = test_support::capture_streams([&] { EXPECT_EQ(set_root("one/two"), path_result::ERROR); });
    EXPECT_EQ(deep.err, "checkdir:  can't create extraction directory: one/two\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "one"));

    mapper->may_create_root = false;
    captured_streams forbidden = test_support::capture_streams([&] { EXPECT_EQ(set_root("other"), path_result::ERROR); });
    EXPECT_EQ(forbidden.err, "checkdir:  can't create extraction directory: other\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "other"));
    EXPECT_EQ(set_root("new"), path_result::OK) << "an existing directory needs no creation";
    mapper->may_create_root = true;

    // A wildcard root is taken as it stands, without a look or a creation.
    EXPECT_EQ(set_root("wild*"), path_result::OK);
    EXPECT_FALSE(std::filesystem::exists(dir / "wild*"));
    EXPECT_EQ(map("f", 0, mapped), path_result::OK);
    EXPECT_EQ(mapped, "wild*/f");

    EXPECT_EQ(set_root(""), path_result::OK);
    EXPECT_EQ(map("f", 0, mapped), path_result::OK);
    EXPECT_EQ(mapped, "f");
    EXPECT_EQ(checkdir(*mapper, nullptr, path_request::SET_ROOT), path_result::OK);
    EXPECT_EQ(checkdir(*mapper, nullptr, path_request::RELEASE_ROOT), path_result::OK);
    EXPECT_EQ(checkdir(*mapper, nullptr, path_request::RELEASE_ROOT), path_result::OK) << "releasing twice is harmless";

    // Only the low three bits of a request count.
    for (int request : {6, 7, 14, 15})
        EXPECT_EQ(checkdir(*mapper, nullptr, static_cast<path_request>(request)), path_result::BAD_REQUEST) << request;
    ASSERT_EQ(set_root("new"), path_result::OK);
    EXPECT_EQ(checkdir(*mapper, nullptr, static_cast<path_request>(8 + static_cast<int>(path_request::SET_ROOT))), path_result::OK);
    EXPECT_EQ(map("f", 0, mapped), path_result::OK);
    EXPECT_EQ(mapped, "f") << "request 8 is path_request::SET_ROOT without a directory";
}

// A path mapped from an archive name: below the root, and no component that
// is empty, "." or "..".
void expect_contained(const std::string& path, const std::string& root, const std::string& name) {
    ASSERT_EQ(path.compare(0, root.size(), root), 0) << "name " << ::testing::PrintToString(name);
    std::string rest = path.substr(root.size());
    size_t start = 0;
    for (;;) {
        size_t slash = rest.find('/', start);
        std::string component = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos && component.empty()) break;   // a directory entry's final '/'
        EXPECT_FALSE(component.empty() || component == "." || component == "..")
            << "name " << ::testing::PrintToString(name) << " gave " << ::testing::PrintToString(path);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
}

TEST_F(NameMapping, GeneratedNamesStayBelowTheRoot) {
    ASSERT_EQ(set_root("root"), path_result::OK);
    const std::vector<std::string> pieces = {"/", ".", "..", "../", "./", "\\", ":", "\x16", ";", ";1",
                                             "\x01", "\x7f", "\xff", "a", "B", " ", "[", "]", "//", "\x16/",
                                             "\x16.", "c:", "x.y", "9"};
    std::mt19937 random(20240517);
    int extracted = 0;
    captured_streams streams = test_support::capture_streams([&] {
        for (int n = 0; n < 20000; ++n) {
            std::string name;
            int length = 1 + static_cast<int>(random() % 12);
            for (int i = 0; i < length; ++i) name += pieces[random() % pieces.size()];
            std::string mapped;
            path_result result = map(name, 0, mapped);
            if (result == path_result::OK || result == path_result::DIR_CREATED || result == path_result::SKIP) {
                expect_contained(mapped, "root/", name);
                if (result == path_result::OK) ++extracted;
            }
        }
    });
    EXPECT_GT(extracted, 1000);
    // Nothing was made beside the root.
    std::vector<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) top.push_back(entry.path().filename());
    EXPECT_EQ(top, std::vector<std::string>{"root"});
}

std::string not_a_directory(const std::string& path, const std::string& member) {
    return "checkdir error:  " + path + " exists but is not directory\n                 unable to process " + member +
           ".\n";
}

// Below the root a link is never gone through, wherever it points; the
// root itself and a typed name's own root are the user's and are followed.
TEST_F(NameMapping, LinksBelowTheRootAreNotDirectories) {
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directories(dir / "out/real");
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), "dlink"), 0);
    ASSERT_EQ(symlink((dir / "missing").c_str(), "dangling"), 0);
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), "out/real/inner"), 0);
    ASSERT_EQ(symlink("elsewhere", "rootlink"), 0);
    test_support::write_file(dir / "elsewhere/target", "t");
    ASSERT_EQ(symlink((dir / "elsewhere/target").c_str(), "flink"), 0);
    const mapping_case cases[] = {
        {nullptr, "dlink/x.txt", 0, path_result::ERROR, nullptr, "", ""},
        {nullptr, "dangling/x.txt", 0, path_result::ERROR, nullptr, "", ""},
        {nullptr, "flink/x.txt", 0, path_result::ERROR, nullptr, "", ""},
        {nullptr, "dlink/", 0, path_result::ERROR, nullptr, "", ""},
        {"out", "real/inner/y.txt", 0, path_result::ERROR, nullptr, "", ""},
        {"out", "real/inner/z/", 0, path_result::ERROR, nullptr, "", ""},
        // A typed relative name is below the root too.
        {nullptr, "dlink\\typed.txt", 1, path_result::ERROR, nullptr, "", ""},
        // A link as the final component is the extraction pass's business.
        {nullptr, "dlink", 0, path_result::OK, "dlink", "", ""},
        {"rootlink", "deep/w.txt", 0, path_result::OK, "rootlink/deep/w.txt", "", ""},
        {"out", (dir / "dlink/abs.txt"), 1, path_result::OK, nullptr, "", ""},
    };
    const std::vector<std::string> errors = {
        not_a_directory("dlink", "dlink/x.txt"),      not_a_directory("dangling", "dangling/x.txt"),
        not_a_directory("flink", "flink/x.txt"),      not_a_directory("dlink", "dlink/"),
        not_a_directory("out/real/inner", "real/inner/y.txt"), not_a_directory("out/real/inner", "real/inner/z/"),
        not_a_directory("dlink", "dlink/typed.txt"),
    };
    size_t i = 0;
    for (const mapping_case& c : cases) {
        check_case(c, i < errors.size() ? errors[i] : "");
        ++i;
    }
    // Through the root link only: nothing else appeared where the links point.
    std::vector<std::string> there;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "elsewhere"))
        there.push_back(entry.path().filename());
    std::sort(there.begin(), there.end());
    EXPECT_EQ(there, (std::vector<std::string>{"deep", "target"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Directories found or made are remembered for the run: forgotten by the
// run's end (a new mapper), with the root, and when a creation fails.
TEST_F(NameMapping, KnownDirectoriesAreForgotten) {
    std::string mapped;
    EXPECT_EQ(map("k/a.txt", 0, mapped), path_result::OK);
    std::filesystem::remove(dir / "k");
    fresh_mapper();
    captured_streams after_reset = test_support::capture_streams([&] { EXPECT_EQ(map("k/", 0, mapped), path_result::DIR_CREATED); });
    EXPECT_EQ(after_reset.out, "   creating: k/\n");
    EXPECT_TRUE(is_dir(dir / "k"));

    std::filesystem::remove(dir / "k");
    checkdir(*mapper, nullptr, path_request::RELEASE_ROOT);
    captured_streams after_root = test_support::capture_streams([&] { EXPECT_EQ(map("k/", 0, mapped), path_result::DIR_CREATED); });
    EXPECT_EQ(after_root.out, "   creating: k/\n");

    // "m" is remembered, then taken away behind the run's back: making
    // "m/o" fails, and the next member finds out afresh.
    EXPECT_EQ(map("m/n.txt", 0, mapped), path_result::OK);
    std::filesystem::remove(dir / "m");
    captured_streams failed = test_support::capture_streams([&] { EXPECT_EQ(map("m/o/c.txt", 0, mapped), path_result::ERROR); });
    EXPECT_EQ(failed.err, "checkdir error:  can't create m/o\n                 unable to process m/o/c.txt.\n");
    EXPECT_EQ(map("m/o/c.txt", 0, mapped), path_result::OK);
    EXPECT_TRUE(is_dir(dir / "m/o"));
}

}  // namespace
