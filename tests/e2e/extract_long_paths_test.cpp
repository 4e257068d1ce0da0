// Output paths past the length limit under a long extraction root. The cut
// falls within the member's final component only: a root that leaves no
// room for the name refuses the member, as a too-long directory does; a cut
// that would take a GIF suffix away refuses it too; a cut name is written
// with the warning and makes the status at least 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e/extract_expect.h"
#include "support/stored_gif_builder.h"

using namespace test_support;
using namespace extract_check;

namespace {

constexpr size_t PATH_LIMIT = 1024;

// A relative root of exactly `length` characters, made beforehand.
std::string make_root(const temp_dir& dir, size_t length) {
    std::string root;
    while (root.size() + 201 < length) root += std::string(200, 'r') + "/";
    root += std::string(length - root.size(), 'q');
    std::filesystem::create_directories(dir / root);
    return root;
}

std::string too_long(const std::string& path) { return "checkdir error:  path too long: " + path + "\n"; }
std::string truncating(const std::string& member, const std::string& path) {
    return "checkdir warning:  path too long; truncating\n                   " + member + "\n                -> " +
           path + "\n";
}

TEST(ExtractLongPaths, TheCutStaysWithinTheFileName) {
    struct long_case {
        const char* what;
        size_t root_length;
        std::vector<member_spec> members;
        std::string err;   // with ROOT for the root
        int status;
        std::vector<std::pair<std::string, std::string>> files;   // below the root, with their content
    };
    const long_case cases[] = {
        {"a root past the limit", PATH_LIMIT + 6,
         {stored("a.txt", "a"), stored("sub/b.txt", "b"), stored("c/", "")},
         too_long("ROOT/a.txt") + too_long("ROOT/sub") + too_long("ROOT/c"), 2, {}},
        {"a root that fills the limit", PATH_LIMIT - 1, {stored("a.txt", "a")}, too_long("ROOT/a.txt"), 2, {}},
        {"one character of the name left", PATH_LIMIT - 2, {stored("a.txt", "a")},
         truncating("a.txt", "ROOT/a"), 1, {{"a", "a"}}},
        {"two names cut to one", PATH_LIMIT - 12, {stored("important.txt", "txt"), stored("important.tmp", "tmp")},
         truncating("important.txt", "ROOT/important.t") + truncating("important.tmp", "ROOT/important.t"), 1,
         {{"important.t", "tmp"}}},
        {"a cut through the GIF suffix", PATH_LIMIT - 19, {stored("holiday_picture.gif", one_pixel_stored_gif())},
         too_long("ROOT/holiday_picture.gif"), 2, {}},
        {"a cut that would make a GIF suffix", PATH_LIMIT - 20, {stored("holiday_picture.gifs", "plain")},
         too_long("ROOT/holiday_picture.gifs"), 2, {}},
        {"a GIF member that fits", PATH_LIMIT - 20, {stored("holiday_picture.gif", one_pixel_stored_gif())}, "", 0,
         {{"holiday_picture.gif", ""}}},
    };
    for (const long_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const std::string root = make_root(dir, c.root_length);
        archive_spec spec;
        spec.members = c.members;
        write_file(dir / "x.qel", build_archive(spec));

        run_result r = run({"-qo", "x.qel", "-d", root}, dir.path);
        std::string err = c.err;
        for (size_t at; (at = err.find("ROOT")) != std::string::npos;) err.replace(at, 4, root);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.status, c.status);
        // Nothing anywhere but the files named, below the root.
        std::vector<std::string> expected = {"x.qel"};
        for (const auto& [name, content] : c.files) expected.push_back(root + "/" + name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list_tree(dir.path), expected);
        for (const auto& [name, content] : c.files) {
            const std::string written = read_file(dir / (root + "/" + name));
            if (name.ends_with(".gif")) EXPECT_EQ(written.substr(0, 6), "GIF89a");
            else EXPECT_EQ(written, content);
        }
    }
}

}  // namespace
