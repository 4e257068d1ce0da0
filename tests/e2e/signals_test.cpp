// Interrupt and termination end the run by the signal itself (the caller
// sees 128 + its number), also while a prompt waits for input, and leave no
// temporary file; a segmentation violation ends it with status 3.
#include <gtest/gtest.h>

#include <csignal>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"
#include "support/stored_gif_builder.h"

using namespace test_support;

namespace {

TEST(Signals, EndTheRunAtThePrompt) {
    archive_spec spec;
    member_spec m;
    m.name = "a.txt";
    m.data = "new contents\n";
    spec.members.push_back(m);
    const std::string prompt = "Warning: a.txt already exist overwrite (y/n/A/N/r)?";
    struct signal_case {
        int signal_number;
        int status;
        std::string err_after_prompt;
    };
    const signal_case cases[] = {
        {SIGINT, 128 + SIGINT, ""},
        {SIGTERM, 128 + SIGTERM, ""},
        {SIGSEGV, 3, "error:  zipfile probably corrupt (segmentation violation)\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.qel", build_archive(spec));
        write_file(dir / "a.txt", "old contents\n");
        run_request request;
        request.argv = {"unqel", "x.qel"};
        request.cwd = dir.path;
        request.keep_stdin_open = true;
        request.signal_number = c.signal_number;
        request.signal_delay_ms = 100;
        request.signal_after_err = prompt;
        run_result r = run_program(request);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status) << c.signal_number;
        EXPECT_EQ(r.err, prompt + c.err_after_prompt) << c.signal_number;
        EXPECT_EQ(read_file(dir / "a.txt"), "old contents\n");
    }
}

// A signal while a large GIF is being reassembled: the run ends by it, and
// no G?????? temporary file stays beside the member, on one thread and on
// eight. On one thread the member's name then holds the stored-GIF stream.
TEST(Signals, LeaveNoTemporaryGif) {
    constexpr uint16_t SIDE = 4096;
    stored_screen screen;
    screen.width = SIDE;
    screen.height = SIDE;
    screen.colours = random_palette(256, 7);
    std::string stream = stored_gif_header(screen);
    stored_image image;
    image.width = SIDE;
    image.height = SIDE;
    image.pixels = random_pixels(size_t{SIDE} * SIDE, 8, 11);
    add_image(stream, image);
    add_trailer(stream);
    archive_spec spec;
    member_spec gif;
    gif.name = "pics/big.gif";
    gif.data = stream;
    member_spec text;
    text.name = "pics/after.txt";
    text.data = "after\n";
    spec.members = {gif, text};
    const std::string archive = build_archive(spec);

    int interrupted_in_assembly = 0;
    for (const char* threads : {"UNQEL_THREADS=1", "UNQEL_THREADS=8"}) {
        for (int signal_number : {SIGINT, SIGTERM}) {
            for (int delay_ms : {10, 25, 40, 60, 90, 130}) {
                temp_dir dir;
                write_file(dir / "x.qel", archive);
                run_request request;
                request.argv = {"unqel", "-q", "x.qel"};
                request.env = {threads};
                request.cwd = dir.path;
                request.signal_number = signal_number;
                request.signal_delay_ms = delay_ms;
                const run_result r = run_program(request);
                const std::string where = std::string(threads) + " after " + std::to_string(delay_ms) + " ms";
                // A run may have ended whole before the signal came.
                const bool whole = file_exists(dir / "pics/after.txt") &&
                                   read_file(dir / "pics/big.gif").rfind("GIF89a", 0) == 0;
                if (!whole) {
                    EXPECT_EQ(r.status, 128 + signal_number) << where;
                }
                for (const std::string& name : list_tree(dir.path))
                    EXPECT_NE(name.rfind("pics/G", 0), 0u) << name << " stayed, " << where;
                if (file_exists(dir / "pics/big.gif") && read_file(dir / "pics/big.gif").rfind("QEL000", 0) == 0)
                    ++interrupted_in_assembly;
            }
        }
    }
    // Some signal came while the GIF was being written.
    EXPECT_GT(interrupted_in_assembly, 0);
}

}  // namespace
