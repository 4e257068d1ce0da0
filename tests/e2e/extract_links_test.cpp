// Symbolic links in the extraction tree. The root (-d, or the current
// directory) may itself be a link and is gone through; below it no link is:
// a directory component that is a link is something that is not a
// directory, and an output name that is a link is an existing file, which
// overwriting replaces by a new regular file. Nothing outside the root
// changes, whatever the links point to.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "e2e/extract_expect.h"
#include "support/stored_gif_builder.h"

using namespace test_support;
using namespace extract_check;

namespace {

bool is_link(const std::string& path) {
    struct stat s;
    return lstat(path.c_str(), &s) == 0 && S_ISLNK(s.st_mode);
}

bool is_regular(const std::string& path) {
    struct stat s;
    return lstat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

std::string asked(const std::string& name) {
    return "Warning: " + name + " already exist overwrite (y/n/A/N/r)?";
}

std::string not_a_directory(const std::string& path, const std::string& member) {
    return "checkdir error:  " + path + " exists but is not directory\n                 unable to process " + member +
           ".\n";
}

// The test's directory: outside/ is the sentinel tree the links point into,
// root/ the extraction root with its links, x.qel the archive.
struct linked_tree {
    temp_dir dir;
    std::string outside = dir / "outside";
    std::string root = dir / "root";

    linked_tree() {
        std::filesystem::create_directories(outside + "/sub");
        std::filesystem::create_directories(root);
        write_file(outside + "/target.txt", "outside text");
        write_file(outside + "/target.gif", "outside picture");
        write_file(outside + "/sub/keep.txt", "keep");
        chmod((outside + "/target.txt").c_str(), 0644);
        symlink((outside + "/new.txt").c_str(), (root + "/dangling.txt").c_str());
        symlink((outside + "/target.txt").c_str(), (root + "/file.txt").c_str());
        symlink((outside + "/sub").c_str(), (root + "/link").c_str());
        symlink((outside + "/target.gif").c_str(), (root + "/pic.gif").c_str());
        symlink((outside + "/new.gif").c_str(), (root + "/newpic.gif").c_str());
        // A link to a directory in a deeper component.
        std::filesystem::create_directories(root + "/real");
        symlink((outside + "/sub").c_str(), (root + "/real/deep").c_str());
    }
};

// The link names that are output names, in the archive's order.
const std::vector<std::string> LINKED_FILES = {"dangling.txt", "file.txt", "pic.gif", "newpic.gif"};

archive_spec linked_archive() {
    archive_spec spec;
    spec.members.push_back(stored("dangling.txt", "member dangling"));
    spec.members.push_back(deflated("file.txt", "member file"));
    spec.members.push_back(stored("link/x.txt", "through a directory link"));
    spec.members.push_back(deflated("pic.gif", one_pixel_stored_gif()));
    spec.members.push_back(stored("newpic.gif", one_pixel_stored_gif()));
    spec.members.push_back(stored("real/deep/y.txt", "through a deeper link"));
    // A read-only member: its attributes go to the new file, not to a target.
    spec.members[1].external_attributes = 0x21;
    return spec;
}

// What the members' output names hold after an overwrite.
void expect_replaced(const std::string& root, const std::string& name) {
    const std::string path = root + "/" + name;
    EXPECT_TRUE(is_regular(path)) << name;
    if (name.ends_with(".gif")) {
        EXPECT_EQ(read_file(path).substr(0, 6), "GIF89a") << name;
    } else {
        EXPECT_EQ(read_file(path), "member " + name.substr(0, name.find('.'))) << name;
    }
}

TEST(ExtractLinks, NothingOutsideTheRootChanges) {
    const std::string directory_errors_d =
        not_a_directory("root/link", "link/x.txt") + not_a_directory("root/real/deep", "real/deep/y.txt");
    const std::string directory_errors_cwd =
        not_a_directory("link", "link/x.txt") + not_a_directory("real/deep", "real/deep/y.txt");
    struct link_case {
        const char* what;
        std::vector<std::string> args;   // before the archive
        bool from_root;                  // run inside the root, without -d
        std::string input;
        std::string err;
        std::vector<std::string> replaced;   // link names that became files; the rest stay links
        std::string renamed;                 // a file made under a typed name, below the root
    };
    const std::string d = "root/";
    const link_case cases[] = {
        {"-o", {"-o"}, false, "", directory_errors_d, LINKED_FILES, ""},
        {"-n", {"-n"}, false, "", directory_errors_d, {}, ""},
        {"answers y", {}, false, "y\ny\ny\ny\n",
         asked(d + "dangling.txt") + asked(d + "file.txt") + not_a_directory("root/link", "link/x.txt") +
             asked(d + "pic.gif") + asked(d + "newpic.gif") + not_a_directory("root/real/deep", "real/deep/y.txt"),
         LINKED_FILES, ""},
        {"answers n", {}, false, "n\nn\nn\nn\n",
         asked(d + "dangling.txt") + asked(d + "file.txt") + not_a_directory("root/link", "link/x.txt") +
             asked(d + "pic.gif") + asked(d + "newpic.gif") + not_a_directory("root/real/deep", "real/deep/y.txt"),
         {}, ""},
        {"answers y and n by turns", {}, false, "n\ny\ny\nn\n",
         asked(d + "dangling.txt") + asked(d + "file.txt") + not_a_directory("root/link", "link/x.txt") +
             asked(d + "pic.gif") + asked(d + "newpic.gif") + not_a_directory("root/real/deep", "real/deep/y.txt"),
         {"file.txt", "pic.gif"}, ""},
        {"answer r, then a name that is a link too", {}, false, "r\nfile.txt\ny\nn\nn\nn\n",
         asked(d + "dangling.txt") + "new name: " + asked(d + "file.txt") + asked(d + "file.txt") +
             not_a_directory("root/link", "link/x.txt") + asked(d + "pic.gif") + asked(d + "newpic.gif") +
             not_a_directory("root/real/deep", "real/deep/y.txt"),
         {}, "file.txt"},
        {"answer r with a typed name through a directory link", {}, false, "r\nlink/typed.txt\nn\nn\nn\nn\n",
         asked(d + "dangling.txt") + "new name: " + not_a_directory("root/link", "link/typed.txt") +
             asked(d + "file.txt") + not_a_directory("root/link", "link/x.txt") + asked(d + "pic.gif") +
             asked(d + "newpic.gif") + not_a_directory("root/real/deep", "real/deep/y.txt"),
         {}, ""},
        {"current directory as the root, -o", {"-o"}, true, "", directory_errors_cwd, LINKED_FILES, ""},
        {"current directory as the root, answers y", {}, true, "y\ny\ny\ny\n",
         asked("dangling.txt") + asked("file.txt") + not_a_directory("link", "link/x.txt") + asked("pic.gif") +
             asked("newpic.gif") + not_a_directory("real/deep", "real/deep/y.txt"),
         LINKED_FILES, ""},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.what);
        linked_tree tree;
        write_file(tree.dir / "x.qel", build_archive(linked_archive()));
        const auto outside_before = snapshot(tree.outside);
        const auto root_before = snapshot(tree.root);

        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(c.from_root ? "../x.qel" : "x.qel");
        if (!c.from_root) args.insert(args.end(), {"-d", "root"});
        run_result r = run(args, c.from_root ? tree.root : tree.dir.path, c.input);

        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, TITLE);
        EXPECT_EQ(r.status, 2) << "the members behind directory links are errors";
        EXPECT_EQ(snapshot(tree.outside), outside_before) << "something outside the root changed";
        EXPECT_FALSE(file_exists(tree.outside + "/new.txt"));
        EXPECT_FALSE(file_exists(tree.outside + "/new.gif"));

        for (const std::string& name : LINKED_FILES) {
            const bool replaced = std::find(c.replaced.begin(), c.replaced.end(), name) != c.replaced.end();
            if (replaced) {
                expect_replaced(tree.root, name);
            } else if (name != c.renamed) {
                EXPECT_EQ(state_of(tree.root + "/" + name), root_before.at(name)) << name;
            }
        }
        if (!c.renamed.empty()) {
            EXPECT_TRUE(is_regular(tree.root + "/" + c.renamed));
            EXPECT_EQ(read_file(tree.root + "/" + c.renamed), "member dangling");
        }
        if (std::find(c.replaced.begin(), c.replaced.end(), "file.txt") != c.replaced.end()) {
            struct stat s;
            ASSERT_EQ(lstat((tree.root + "/file.txt").c_str(), &s), 0);
            EXPECT_EQ(s.st_mode & 0222, 0u) << "the read-only member's attributes";
        }
        EXPECT_TRUE(is_link(tree.root + "/link"));
        EXPECT_TRUE(is_link(tree.root + "/real/deep"));
        // No temporary GIF file is left anywhere.
        for (const auto& [path, state] : snapshot(tree.root)) EXPECT_NE(path.rfind("G", 0), 0u) << path;
    }
}

// The root itself may be a link, given with -d or as the current
// directory: it is the user's choice, and the members land in its target.
TEST(ExtractLinks, TheRootItselfIsFollowed) {
    temp_dir dir;
    std::filesystem::create_directories(dir / "real/sub");
    symlink((dir / "real").c_str(), (dir / "root").c_str());
    archive_spec spec;
    spec.members.push_back(stored("a.txt", "a"));
    spec.members.push_back(stored("sub/b.txt", "b"));
    spec.members.push_back(stored("new/c.gif", one_pixel_stored_gif()));
    write_file(dir / "x.qel", build_archive(spec));

    run_result r = run({"-q", "x.qel", "-d", "root"}, dir.path);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "real/a.txt"), "a");
    EXPECT_EQ(read_file(dir / "real/sub/b.txt"), "b");
    EXPECT_EQ(read_file(dir / "real/new/c.gif").substr(0, 6), "GIF89a");

    run_result from_root = run({"-q", "-o", "../x.qel"}, dir / "root");
    EXPECT_EQ(from_root.err, "");
    EXPECT_EQ(from_root.status, 0);
    EXPECT_EQ(list_tree(dir / "real"), (std::vector<std::string>{"a.txt", "new/c.gif", "sub/b.txt"}));
}

}  // namespace
