// The output file's name looked at without following a link, and its
// creation: a new file exclusively, an existing regular file of one name
// truncated in place, anything else but a directory (a link, a file with
// other names, a FIFO, a device, a socket) replaced by a regular file and
// never written through.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/output_file.h"
#include "support/e2e_runner.h"

using namespace unqel;
using test_support::read_file;
using test_support::write_file;

namespace {

// The directory of `path`, opened as the name mapper opens an output
// name's directory.
directory_ref directory_of(const std::string& path) {
    int error = 0;
    return open_directory_path(path.substr(0, path.rfind('/')).c_str(), error);
}

// Writes `text` into the created stream and closes it; false when there
// was none.
bool create_with(name_finding& found, const std::string& path, const std::string& text, bool looked_up) {
    const directory_ref directory = directory_of(path);
    if (looked_up) output_name_exists(found, directory, path.c_str());
    std::FILE* stream = create_output_file(found, directory, path.c_str());
    if (stream == nullptr) return false;
    std::fputs(text.c_str(), stream);
    std::fclose(stream);
    return true;
}

mode_t type_of(const std::string& path) {
    struct stat s;
    return lstat(path.c_str(), &s) == 0 ? (s.st_mode & S_IFMT) : 0;
}

TEST(OutputFile, WhatIsAtTheNameCountsWithoutFollowingLinks) {
    test_support::temp_dir dir;
    write_file(dir / "file", "f");
    std::filesystem::create_directory(dir / "directory");
    symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str());
    symlink((dir / "file").c_str(), (dir / "to-file").c_str());
    name_finding found;
    for (const char* name : {"file", "directory", "dangling", "to-file"})
        EXPECT_TRUE(output_name_exists(found, directory_of(dir / name), (dir / name).c_str())) << name;
    EXPECT_FALSE(output_name_exists(found, directory_of(dir / "absent"), (dir / "absent").c_str()));
}

TEST(OutputFile, CreationNeverGoesThroughALink) {
    struct creation_case {
        const char* what;
        bool looked_up;   // the existence check came first, as in the extraction pass
    };
    for (const creation_case& c : {creation_case{"after the look-up", true}, creation_case{"without it", false}}) {
        SCOPED_TRACE(c.what);
        name_finding found;
        test_support::temp_dir dir;
        std::filesystem::create_directories(dir / "outside/sub");
        write_file(dir / "outside/target", "outside");
        symlink((dir / "outside/new").c_str(), (dir / "dangling").c_str());
        symlink((dir / "outside/target").c_str(), (dir / "to-file").c_str());
        symlink((dir / "outside/sub").c_str(), (dir / "to-directory").c_str());
        write_file(dir / "existing", "a longer old content");
        chmod((dir / "existing").c_str(), 0444);
        std::filesystem::create_directory(dir / "directory");

        for (const char* name : {"dangling", "to-file", "to-directory", "existing", "new"}) {
            EXPECT_TRUE(create_with(found, dir / name, std::string("new ") + name, c.looked_up)) << name;
            EXPECT_EQ(type_of(dir / name), static_cast<mode_t>(S_IFREG)) << name;
            EXPECT_EQ(read_file(dir / name), std::string("new ") + name);
        }
        // An existing file is the same file, truncated and made writable.
        struct stat s;
        ASSERT_EQ(stat((dir / "existing").c_str(), &s), 0);
        EXPECT_NE(s.st_mode & S_IWUSR, 0u);
        // A directory cannot become the file.
        EXPECT_FALSE(create_with(found, dir / "directory", "x", c.looked_up));
        EXPECT_EQ(type_of(dir / "directory"), static_cast<mode_t>(S_IFDIR));

        EXPECT_EQ(read_file(dir / "outside/target"), "outside");
        EXPECT_FALSE(std::filesystem::exists(dir / "outside/new"));
        EXPECT_TRUE(std::filesystem::is_empty(dir / "outside/sub"));
    }
}

ino_t inode_of(const std::string& path) {
    struct stat s;
    return lstat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

// A unix socket bound at `path`; false when none could be made there.
bool make_socket(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) return false;
    bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return bound;
}

TEST(OutputFile, OnlyARegularFileOfOneNameIsWrittenInPlace) {
    for (bool looked_up : {true, false}) {
        SCOPED_TRACE(looked_up ? "after the look-up" : "without it");
        name_finding found;
        test_support::temp_dir dir;
        // A file of one name: the same inode, truncated.
        write_file(dir / "single", "a longer old content");
        const ino_t single = inode_of(dir / "single");
        // A file with a second name elsewhere: the name is replaced, the
        // other name keeps its bytes; the new file has the old permissions.
        std::filesystem::create_directory(dir / "outside");
        write_file(dir / "outside/victim", "victim bytes");
        chmod((dir / "outside/victim").c_str(), 0640);
        ASSERT_EQ(link((dir / "outside/victim").c_str(), (dir / "linked").c_str()), 0);
        write_file(dir / "outside/locked", "locked bytes");
        chmod((dir / "outside/locked").c_str(), 0444);
        ASSERT_EQ(link((dir / "outside/locked").c_str(), (dir / "linked-read-only").c_str()), 0);
        // Things that are no regular file: never opened, replaced.
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
        std::vector<std::string> replaced = {"linked", "linked-read-only", "fifo"};
        if (make_socket(dir / "socket")) replaced.push_back("socket");
        // A character device (a copy of /dev/null) where one may be made.
        if (mknod((dir / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) replaced.push_back("device");

        EXPECT_TRUE(create_with(found, dir / "single", "new single", looked_up));
        EXPECT_EQ(read_file(dir / "single"), "new single");
        EXPECT_EQ(inode_of(dir / "single"), single);
        for (const std::string& name : replaced) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(create_with(found, dir / name, "new " + name, looked_up));
            EXPECT_EQ(type_of(dir / name), static_cast<mode_t>(S_IFREG));
            EXPECT_EQ(read_file(dir / name), "new " + name);
        }
        EXPECT_EQ(read_file(dir / "outside/victim"), "victim bytes");
        EXPECT_EQ(read_file(dir / "outside/locked"), "locked bytes");
        struct stat s;
        ASSERT_EQ(stat((dir / "linked").c_str(), &s), 0);
        EXPECT_EQ(s.st_mode & 07777, 0640u);
        EXPECT_EQ(s.st_nlink, 1u);
        ASSERT_EQ(stat((dir / "linked-read-only").c_str(), &s), 0);
        EXPECT_EQ(s.st_mode & 07777, 0644u) << "made writable by its owner, as a replaced file of one name is";
        ASSERT_EQ(stat((dir / "outside/locked").c_str(), &s), 0);
        EXPECT_EQ(s.st_mode & 07777, 0444u);
    }
}

// A look-up is used once, for its own name: a file that appeared since
// (here: made by the first creation) is found again, not created anew.
TEST(OutputFile, ALookUpServesOneCreation) {
    test_support::temp_dir dir;
    name_finding found;
    EXPECT_FALSE(output_name_exists(found, directory_of(dir / "f"), (dir / "f").c_str()));
    EXPECT_TRUE(create_with(found, dir / "f", "first", false));
    EXPECT_TRUE(create_with(found, dir / "f", "second", false));
    EXPECT_EQ(read_file(dir / "f"), "second");
}

}  // namespace
