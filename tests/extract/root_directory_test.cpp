// The walk below a directory's descriptor: links and ".." are refused
// whether the kernel's openat2 does the walk or it goes a component at a
// time, and files are made relative to the directory they were meant for,
// whatever its path has become since.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "extract/name_mapping.h"
#include "extract/output_file.h"
#include "extract/root_directory.h"
#include "support/e2e_runner.h"
#include "cli/console_reporter.h"

using namespace unqel;
using test_support::read_file;
using test_support::write_file;

namespace {

// root/ with a/b/ real directories, a/file, a/up -> .. , a/out -> the
// outside directory, and outside/ beside root.
struct walk_tree {
    test_support::temp_dir dir;
    std::string root = dir / "root";
    std::string outside = dir / "outside";
    walk_tree() {
        std::filesystem::create_directories(root + "/a/b");
        std::filesystem::create_directories(outside + "/b");
        write_file(root + "/a/file", "f");
        symlink("..", (root + "/a/up").c_str());
        symlink(outside.c_str(), (root + "/a/out").c_str());
    }
};

bool same_directory(const directory_ref& held, const std::string& path) {
    struct stat a, b;
    return held != nullptr && ::fstat(held->descriptor, &a) == 0 && ::stat(path.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

TEST(RootDirectory, TheWalkRefusesLinksAndClimbing) {
    struct walk_case {
        const char* what;
        const char* relative;
        int error;                 // 0: opened, as root/<relative>; ELOOP: ELOOP or ENOTDIR
    };
    const walk_case cases[] = {
        {"one level", "a", 0},
        {"two levels", "a/b", 0},
        {"a link to outside, last", "a/out", ELOOP},
        {"a link to outside, on the way", "a/out/b", ELOOP},
        {"a link to the parent", "a/up", ELOOP},
        {"dot-dot", "..", EXDEV},
        {"dot-dot after a level", "a/../..", EXDEV},
        {"an absolute path", "/tmp", EXDEV},
        {"a file", "a/file", ENOTDIR},
        {"missing", "a/none", ENOENT},
    };
    walk_tree tree;
    int error = 0;
    const directory_ref root = open_directory_path(tree.root.c_str(), error);
    ASSERT_NE(root, nullptr);
    for (const bool component_wise : {false, true}) {
        for (const walk_case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (component_wise ? ", a component at a time" : ", one call"));
            walk_state walk;
            walk.no_openat2 = component_wise;
            error = 0;
            const directory_ref opened = open_directory_below(*root, c.relative, walk, error);
            if (c.error == 0) {
                EXPECT_TRUE(same_directory(opened, tree.root + "/" + c.relative));
            } else {
                EXPECT_EQ(opened, nullptr);
                // A link met last is also "not a directory" to the kernel.
                if (c.error == ELOOP && error == ENOTDIR) error = ELOOP;
                EXPECT_EQ(error, c.error) << std::strerror(error);
            }
        }
    }
}

// A file made in a held directory goes into that directory after it was
// renamed and a link to outside was put in its place.
TEST(RootDirectory, AFileIsMadeRelativeToItsDirectory) {
    walk_tree tree;
    int error = 0;
    const directory_ref root = open_directory_path(tree.root.c_str(), error);
    ASSERT_NE(root, nullptr);
    walk_state walk;
    const directory_ref b = open_directory_below(*root, "a/b", walk, error);
    ASSERT_NE(b, nullptr);
    std::filesystem::rename(tree.root + "/a/b", tree.root + "/a/moved");
    ASSERT_EQ(symlink((tree.outside + "/b").c_str(), (tree.root + "/a/b").c_str()), 0);

    const std::string name = tree.root + "/a/b/new.txt";
    name_finding found;
    EXPECT_FALSE(output_name_exists(found, b, name.c_str()));
    std::FILE* made = create_output_file(found, b, name.c_str());
    ASSERT_NE(made, nullptr);
    std::fputs("inside", made);
    std::fclose(made);
    EXPECT_EQ(read_file(tree.root + "/a/moved/new.txt"), "inside");
    EXPECT_TRUE(test_support::list_tree(tree.outside + "/b").empty());
}

// The name mapper's directory for a mapped name stays the one it walked
// to: a link exchanged into its path afterwards is not gone through, and
// the next name the same way is looked up from the directory held.
TEST(RootDirectory, TheMappersDirectoryIsTheOneItWalkedTo) {
    walk_tree tree;
    console_reporter events;
    name_mapper mapper(events);
    std::string root = tree.root;
    ASSERT_EQ(checkdir(mapper, root.data(), path_request::SET_ROOT), path_result::OK);
    char name[MAX_FILE_PATH + 1] = "a/b/one.txt";
    ASSERT_EQ(mapname(mapper, name, false, true, 0), path_result::OK);
    ASSERT_TRUE(same_directory(mapper.directory, tree.root + "/a/b"));
    std::filesystem::rename(tree.root + "/a", tree.root + "/moved");
    ASSERT_EQ(symlink(tree.outside.c_str(), (tree.root + "/a").c_str()), 0);

    name_finding found;
    std::FILE* made = create_output_file(found, mapper.directory, name);
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    std::strcpy(name, "a/b/two.txt");
    EXPECT_EQ(mapname(mapper, name, false, true, 0), path_result::OK);
    EXPECT_TRUE(same_directory(mapper.directory, tree.root + "/moved/b"));
    EXPECT_TRUE(test_support::file_exists(tree.root + "/moved/b/one.txt"));
    EXPECT_TRUE(test_support::list_tree(tree.outside + "/b").empty());

    // Once forgotten (a new root), the link is found where the directory was.
    ASSERT_EQ(checkdir(mapper, root.data(), path_request::SET_ROOT), path_result::OK);
    std::strcpy(name, "a/b/three.txt");
    EXPECT_EQ(mapname(mapper, name, false, true, 0), path_result::ERROR);
    EXPECT_TRUE(test_support::list_tree(tree.outside + "/b").empty());
}

}  // namespace
