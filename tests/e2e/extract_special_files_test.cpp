// What a member's name may hold besides a plain file: a regular file with
// other names (a hard link), a FIFO, a device. Each counts as an existing
// file for -n, -o and the question; overwriting it replaces the name by a
// new regular file. Nothing is written into the shared inode, and a FIFO or
// device is never opened, so the run neither waits nor loses the data.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/extract_expect.h"
#include "support/stored_gif_builder.h"

using namespace test_support;
using namespace extract_check;

namespace {

std::string asked(const std::string& name) {
    return "Warning: " + name + " already exist overwrite (y/n/A/N/r)?";
}

mode_t type_of(const std::string& path) {
    struct stat s;
    return lstat(path.c_str(), &s) == 0 ? (s.st_mode & S_IFMT) : 0;
}

// outside/ holds the files that root/h.txt and root/h.gif are second names
// of; root/ also holds two FIFOs and, where one can be made, a character
// device (a copy of /dev/null), each at a member's name.
struct device_tree {
    temp_dir dir;
    std::string outside = dir / "outside";
    std::string root = dir / "root";
    std::vector<std::string> names = {"h.txt", "h.gif", "big.fifo", "small.fifo"};
    const std::string big = random_bytes(200000, 15);

    device_tree() {
        std::filesystem::create_directories(outside);
        std::filesystem::create_directories(root);
        write_file(outside + "/victim.txt", "victim text");
        write_file(outside + "/victim.gif", "victim picture");
        chmod((outside + "/victim.txt").c_str(), 0640);
        link((outside + "/victim.txt").c_str(), (root + "/h.txt").c_str());
        link((outside + "/victim.gif").c_str(), (root + "/h.gif").c_str());
        mkfifo((root + "/big.fifo").c_str(), 0644);
        mkfifo((root + "/small.fifo").c_str(), 0644);
        if (mknod((root + "/null.dev").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) names.push_back("null.dev");
        archive_spec spec;
        spec.members.push_back(stored("h.txt", "member text"));
        spec.members.push_back(deflated("h.gif", one_pixel_stored_gif()));
        spec.members.push_back(stored("big.fifo", big));
        spec.members.push_back(deflated("small.fifo", "6 byte"));
        if (names.size() == 5) spec.members.push_back(stored("null.dev", "device member"));
        write_file(dir / "x.qel", build_archive(spec));
    }
    std::string content_of(const std::string& name) const {
        if (name == "h.txt") return "member text";
        if (name == "big.fifo") return big;
        if (name == "small.fifo") return "6 byte";
        return "device member";
    }
};

TEST(ExtractSpecialFiles, HardLinksFifosAndDevicesAreReplacedNeverWrittenThrough) {
    struct special_case {
        const char* what;
        std::vector<std::string> options;
        std::string input;   // one answer per name, when asked
        bool asked;
        bool replaced;
    };
    const special_case cases[] = {
        {"-o", {"-o"}, "", false, true},
        {"answers y", {}, "y\ny\ny\ny\ny\n", true, true},
        {"-n", {"-n"}, "", false, false},
        {"answers n", {}, "n\nn\nn\nn\nn\n", true, false},
    };
    for (const special_case& c : cases) {
        SCOPED_TRACE(c.what);
        device_tree tree;
        const auto outside_before = snapshot(tree.outside);
        const auto root_before = snapshot(tree.root);

        run_request request;
        request.argv = {"unqel", "-q"};
        request.argv.insert(request.argv.end(), c.options.begin(), c.options.end());
        request.argv.insert(request.argv.end(), {"x.qel", "-d", "root"});
        request.stdin_bytes = c.input;
        request.cwd = tree.dir.path;
        request.timeout_seconds = 20;
        run_result r = run_program(request);

        ASSERT_FALSE(r.timed_out) << "the run waited on a FIFO";
        std::string questions;
        if (c.asked)
            for (const std::string& name : tree.names) questions += asked("root/" + name);
        EXPECT_EQ(r.err, questions);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(snapshot(tree.outside), outside_before) << "a second name of a replaced file changed";
        if (!c.replaced) {
            EXPECT_EQ(snapshot(tree.root), root_before);
            continue;
        }
        for (const std::string& name : tree.names) {
            SCOPED_TRACE(name);
            const std::string path = tree.root + "/" + name;
            ASSERT_EQ(type_of(path), static_cast<mode_t>(S_IFREG));
            struct stat s;
            ASSERT_EQ(stat(path.c_str(), &s), 0);
            EXPECT_EQ(s.st_nlink, 1u);
            if (name == "h.gif") EXPECT_EQ(read_file(path).substr(0, 6), "GIF89a");
            else EXPECT_EQ(read_file(path), tree.content_of(name));
        }
        struct stat s;
        ASSERT_EQ(stat((tree.root + "/h.txt").c_str(), &s), 0);
        EXPECT_EQ(s.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
    }
}

}  // namespace
