// Interrupt and termination end the run with status 0, also while a prompt
// waits for input; a segmentation violation ends it with status 3.
#include <gtest/gtest.h>

#include <csignal>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"

using namespace test_support;

namespace {

// Extracts over an existing a.txt so that unqel stops at its overwrite question, then sends a
// signal and checks the exit status, the complete error stream and that the old file is intact.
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
    // SIGSEGV is sent like the other two, so its message and status are checked without a real
    // memory fault.
    const signal_case cases[] = {
        {SIGINT, 0, ""},
        {SIGTERM, 0, ""},
        {SIGSEGV, 3, "error:  zipfile probably corrupt (segmentation violation)\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.qel", build_archive(spec));
        write_file(dir / "a.txt", "old contents\n");
        run_request request;
        request.argv = {"unqel", "x.qel"};
        request.cwd = dir.path;
        // With standard input closed, the question would meet end of input and the run could go on
        // without the signal.
        request.keep_stdin_open = true;
        request.signal_number = c.signal_number;
        request.signal_delay_ms = 100;
        // The signal is tied to the question's text, since one sent earlier would not test the
        // waiting prompt.
        request.signal_after_err = prompt;
        run_result r = run_program(request);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status) << c.signal_number;
        EXPECT_EQ(r.err, prompt + c.err_after_prompt) << c.signal_number;
        EXPECT_EQ(read_file(dir / "a.txt"), "old contents\n");
    }
}

}  // namespace
