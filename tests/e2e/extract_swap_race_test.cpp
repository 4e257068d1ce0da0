// A directory below the root exchanged for a link to outside, over and
// over, while an archive is extracted into it: the run may fail members
// (the link is not a directory) or write them into the directory wherever
// it stands below the root, but nothing is ever written outside the root,
// with one thread or eight.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/extract_expect.h"
#include "support/stored_gif_builder.h"

using namespace test_support;
using namespace extract_check;

namespace {

constexpr int MEMBERS = 2000;
constexpr int RUNS = 5;

std::string small_picture() {
    stored_screen screen;
    screen.colour_resolution = 1;
    screen.colour_count = 2;
    screen.colours = {{0, 0, 0}, {255, 255, 255}};
    stored_image image;
    image.width = 2;
    image.height = 1;
    image.bits_per_pixel = 1;
    image.pixels = std::string("\x01\x00", 2);
    std::string stream = stored_gif_header(screen);
    add_image(stream, image);
    add_trailer(stream);
    return stream;
}

// MEMBERS members below d/, every tenth a GIF (made through a temporary
// file beside it, renamed, the stream removed), the rest deflated or
// stored text.
std::string swapped_archive() {
    archive_spec spec;
    const std::string picture = small_picture();
    for (int i = 0; i < MEMBERS; ++i) {
        char name[32];
        if (i % 10 == 9) {
            std::snprintf(name, sizeof name, "d/p%04d.gif", i);
            spec.members.push_back(stored(name, picture));
        } else {
            std::snprintf(name, sizeof name, "d/f%04d.txt", i);
            const std::string text = std::string(name) + " holds some text of its own\n";
            spec.members.push_back(i % 2 == 0 ? deflated(name, text + text + text) : stored(name, text));
        }
    }
    return build_archive(spec);
}

// Exchanges `a` and `b` (a directory and a link) until told to stop.
struct swapper {
    std::string a, b;
    std::atomic<bool> stop{false};
    std::atomic<long> exchanges{0};
    std::thread thread;

    swapper(std::string first, std::string second) : a(std::move(first)), b(std::move(second)) {
        thread = std::thread([this] {
            while (!stop.load(std::memory_order_relaxed))
                if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++exchanges;
        });
    }
    ~swapper() { finish(); }
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

TEST(ExtractSwapRace, NothingIsWrittenOutsideTheRoot) {
    temp_dir dir;
    write_file(dir / "x.qel", swapped_archive());
    for (const char* threads : {"1", "8"}) {
        // A run may meet the link at every look (then nothing is written,
        // each member failing as "exists but is not directory"); over the
        // runs, files must have been written inside.
        size_t written_inside = 0;
        std::string last_err;
        for (int run = 0; run < RUNS; ++run) {
            SCOPED_TRACE(std::string("threads ") + threads + ", run " + std::to_string(run));
            const std::string root = dir / "root";
            const std::string outside = dir / "outside";
            std::filesystem::remove_all(root);
            std::filesystem::remove_all(outside);
            std::filesystem::create_directories(root + "/d");
            std::filesystem::create_directories(outside);
            ASSERT_EQ(symlink(outside.c_str(), (root + "/l").c_str()), 0);

            swapper exchanging(root + "/d", root + "/l");
            run_request request;
            request.argv = {"unqel", "-o", "-qq", "x.qel", "-d", "root"};
            request.env = {std::string("UNQEL_THREADS=") + threads};
            request.cwd = dir.path;
            request.timeout_seconds = 120;
            request.not_replayable = "the tree changes under the run, from a thread of the test";
            const run_result result = run_program(request);
            exchanging.finish();

            EXPECT_FALSE(result.timed_out);
            EXPECT_LT(result.status, 128) << "ended by a signal";
            EXPECT_GT(exchanging.exchanges.load(), 0) << "the directory was exchanged during the run";
            const std::vector<std::string> escaped = list_tree(outside);
            EXPECT_TRUE(escaped.empty()) << escaped.size() << " entries outside the root, the first "
                                         << (escaped.empty() ? "" : escaped.front());
            // What was written is inside the root, in the directory under
            // whichever of its two names it had last.
            size_t inside = 0;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
                if (entry.is_regular_file()) ++inside;
            written_inside += inside;
            last_err = result.err.substr(0, 400);
        }
        EXPECT_GT(written_inside, 0u) << "threads " << threads << ": " << last_err;
    }
}

}  // namespace
