// One large deflated member written behind, to its file or to standard
// output, against the serial run: the same bytes, the same events and
// questions in the same order (a progress line's percentage included), the
// same status, also where the writes fail partway (a file-size limit that
// falls inside a window and inside a write call that holds several, a start
// off the page boundaries as standard output's after the title line, a
// pipe whose reader leaves early). Built under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "api/process_archive.h"
#include "archive/archive_reader.h"
#include "extract/extraction_run.h"
#include "extract/name_mapping.h"
#include "extract/output_sink.h"
#include "parallel/write_behind.h"
#include "support/archive_builder.h"
#include "support/e2e_runner.h"
#include "unqel/run_options.hpp"

namespace {

using namespace test_support;

constexpr size_t MEMBER_SIZE = 3000000;

std::string words(size_t n, unsigned seed) {
    static const char* const WORDS[] = {"slot ", "writer ", "window ", "behind ", "call\n", "page ", "limit "};
    std::string s;
    while (s.size() < n) s += WORDS[((seed = seed * 1103515245 + 12345) >> 16) % 7];
    s.resize(n);
    return s;
}

std::string one_large_member() {
    archive_spec spec;
    member_spec m;
    m.name = "big.txt";
    m.method = METHOD_DEFLATED;
    m.data = words(MEMBER_SIZE, 7);
    spec.members.push_back(m);
    return build_archive(spec);
}

// The writer's one call for several windows against a call per window, as
// the file's and the pipe's sinks make them: the same bytes in the file, the
// same count of bytes gone and the same window found failed, wherever a
// file-size limit stops the writes (inside a window, on a window's end,
// inside the short last window, past them all) and wherever the writes
// start (on a page boundary or off it).
TEST(WriteBehind, OneCallForSeveralWindowsLeavesWhatACallPerWindowLeaves) {
    temp_dir dir;
    constexpr uint64_t COUNT = 6;
    const uint32_t lengths[COUNT] = {32768, 32768, 32768, 32768, 32768, 1000};
    std::string bytes;
    for (uint64_t w = 0; w < COUNT; ++w) bytes += words(32768, static_cast<unsigned>(w) + 1);
    const auto* windows = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint64_t limits[] = {100, 32768, 65536 + 5, 32768 * 5, 32768 * 5 + 999, 32768 * 5 + 1000, 0};
    rlimit was{};
    ::getrlimit(RLIMIT_FSIZE, &was);
    void (*was_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    for (const size_t skew : {size_t{0}, size_t{31}}) {
        for (const uint64_t limit : limits) {
            for (const bool piping : {false, true}) {
                SCOPED_TRACE(std::to_string(skew) + " " + std::to_string(limit) + (piping ? " piped" : " file"));
                std::string left[2];
                uint64_t positions[2] = {0, 0};
                uint64_t failed[2] = {0, 0};
                for (int way = 0; way < 2; ++way) {
                    const std::string path = dir / ("out" + std::to_string(way));
                    const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    ASSERT_GE(handle, 0);
                    ASSERT_EQ(::write(handle, bytes.data(), skew), static_cast<ssize_t>(skew));
                    rlimit limited = was;
                    if (limit != 0) limited.rlim_cur = skew + limit;
                    ::setrlimit(RLIMIT_FSIZE, &limited);
                    if (way == 0) {
                        for (uint64_t w = 0; w < COUNT && (piping || failed[0] == 0); ++w) {
                            if (!unqel::write_window(handle, windows + w * 32768, lengths[w], positions[0]) &&
                                failed[0] == 0)
                                failed[0] = w + 1;
                        }
                    } else {
                        failed[1] = unqel::write_window_run(handle, windows, lengths, COUNT, piping, positions[1]);
                    }
                    ::setrlimit(RLIMIT_FSIZE, &was);
                    ::close(handle);
                    left[way] = read_file(path);
                }
                EXPECT_EQ(positions[1], positions[0]);
                EXPECT_EQ(failed[1], failed[0]);
                EXPECT_TRUE(left[1] == left[0]) << left[1].size() << " against " << left[0].size();
                EXPECT_EQ(left[0].size(), skew + (limit != 0 ? std::min<uint64_t>(limit, 32768 * 5 + 1000) : 32768 * 5 + 1000));
            }
        }
    }
    std::signal(SIGXFSZ, was_handler);
}

// Every event and question as a line, in the order heard; each question
// answered with `answer`.
// A flush of standard output's text counts when something was said since
// the last.
struct line_reporter final : unqel::reporter {
    std::vector<std::string> lines;
    std::string answer;
    bool said = false;
    void report(const unqel::report_event& e) override {
        said = true;
        std::string line = std::to_string(static_cast<int>(e.code));
        for (const char* t : e.text) line += std::string("|") + (t != nullptr ? t : "-");
        for (int64_t n : e.number) line += "|" + std::to_string(n);
        lines.push_back(line);
    }
    bool ask(unqel::question_code q, const char* name, char* out, size_t size) override {
        lines.push_back("ask|" + std::to_string(static_cast<int>(q)) + "|" + name);
        std::snprintf(out, size, "%s", answer.c_str());
        return !answer.empty();
    }
    void flush_text() override {
        if (said) lines.push_back("flush");
        said = false;
    }
};

struct outcome {
    int status = -1;
    std::vector<std::string> lines;
    std::string bytes;   // standard output's file, or the member's
};

enum class destination { pipe, file };

struct request {
    destination to = destination::pipe;
    int16_t quiet = 1;
    uint64_t size_limit = 0;   // RLIMIT_FSIZE during the run; 0: none
    size_t skew = 0;           // bytes on standard output's file before the member's
    const char* answer = "y";
};

// Runs the request over `archive` on `threads`, in `dir`; standard output
// goes to a file of its own for the run.
outcome run(const request& r, const std::string& archive, unsigned threads, const std::string& dir) {
    unqel::run_options o;
    o.mode = r.to == destination::pipe ? unqel::run_mode::pipe : unqel::run_mode::extract;
    o.overwrite_level = 1;
    o.quiet_level = r.quiet;
    line_reporter events;
    events.answer = r.answer;
    auto extraction = std::make_unique<unqel::extraction_run>(o, events);
    extraction->threads = threads;
    extraction->threads_chosen = true;
    std::atomic<int> interrupt_state{unqel::INTERRUPT_AT_ONCE};
    extraction->interrupt_state = &interrupt_state;
    ::mkdir(dir.c_str(), 0755);
    std::string root = dir + "/tree";
    extraction->names.may_create_root = true;
    unqel::checkdir(extraction->names, root.data(), unqel::path_request::SET_ROOT);

    std::fflush(stdout);
    const int saved = ::dup(1);
    const std::string out = dir + "/out";
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string skew(r.skew, '\n');
    EXPECT_EQ(::write(file, skew.data(), skew.size()), static_cast<ssize_t>(skew.size()));
    ::dup2(file, 1);
    ::close(file);

    rlimit was{};
    ::getrlimit(RLIMIT_FSIZE, &was);
    void (*was_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    if (r.size_limit != 0) {
        rlimit limited = was;
        limited.rlim_cur = r.size_limit;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    outcome result;
    {
        unqel::archive_reader reader;
        reader.name = archive.c_str();
        result.status = unqel::process_archive(*extraction, reader, false);
    }
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, was_handler);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);

    result.lines = events.lines;
    result.bytes = read_file(r.to == destination::pipe ? out : root + "/big.txt");
    for (std::string& line : result.lines)
        for (size_t at; (at = line.find(dir)) != std::string::npos;) line.replace(at, dir.size(), "@DIR@");
    return result;
}

TEST(WriteBehind, ThreadsGiveTheSerialBytesEventsAndStatusWhereWritesFail) {
    temp_dir dir;
    write_file(dir / "a.qel", one_large_member());
    struct named_request {
        const char* name;
        request r;
    };
    // 1000003: inside a window, and inside a call of several windows.
    const named_request cases[] = {
        {"piped", {destination::pipe, 1, 0, 0, "y"}},
        {"piped, off the pages", {destination::pipe, 2, 0, 31, "y"}},
        {"piped past a limit", {destination::pipe, 1, 1000003, 0, "y"}},
        {"piped off the pages past a limit", {destination::pipe, 1, 1000003, 31, "y"}},
        {"piped past a limit on a window's end", {destination::pipe, 1, 32768 * 40, 0, "y"}},
        {"extracted", {destination::file, 0, 0, 0, "y"}},
        {"extracted past a limit, y", {destination::file, 0, 1000003, 0, "y"}},
        {"extracted past a limit, n", {destination::file, 0, 1000003, 0, "n"}},
        {"extracted past a limit on a window's end, n", {destination::file, 0, 32768 * 40, 0, "n"}},
        {"extracted quietly past a limit, y", {destination::file, 1, 1000003, 0, "y"}},
    };
    for (const named_request& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string serial_dir = dir / "serial", parallel_dir = dir / "parallel";
        const outcome serial = run(c.r, dir / "a.qel", 1, serial_dir);
        const outcome parallel = run(c.r, dir / "a.qel", 4, parallel_dir);
        if (c.r.size_limit != 0) {
            EXPECT_EQ(serial.bytes.size(), c.r.size_limit);
        } else {
            EXPECT_EQ(serial.bytes.size(), MEMBER_SIZE + c.r.skew);
        }
        if (c.r.quiet == 0) {
            EXPECT_GT(serial.lines.size(), 3u);
        }
        EXPECT_EQ(parallel.status, serial.status);
        EXPECT_EQ(parallel.lines, serial.lines);
        EXPECT_TRUE(parallel.bytes == serial.bytes) << parallel.bytes.size() << " against " << serial.bytes.size();
        ASSERT_EQ(::system(("rm -rf '" + serial_dir + "' '" + parallel_dir + "'").c_str()), 0);
    }
}

// Piped: what was said before a large member stays in standard output's
// buffer until the member's first window goes out; a member whose data is
// bad before its first window has none to flush it.
TEST(WriteBehind, PipedTextIsFlushedBeforeTheFirstWindowAsOnOneThread) {
    temp_dir dir;
    archive_spec spec;
    member_spec bad_crc;
    bad_crc.name = "bad-crc.txt";
    bad_crc.method = METHOD_DEFLATED;
    bad_crc.data = words(5000, 3);
    bad_crc.crc32 = bad_crc.local_crc32 = crc32_of(bad_crc.data) ^ 1;
    member_spec bad_data;
    bad_data.name = "bad-data.txt";
    bad_data.method = METHOD_DEFLATED;
    bad_data.data = words(400000, 4);
    bad_data.compressed = std::string(2000, '\xff');   // a block of the reserved type at once
    member_spec good;
    good.name = "good.txt";
    good.method = METHOD_DEFLATED;
    good.data = words(400000, 5);
    for (const member_spec& m : {bad_crc, bad_data, bad_crc, good}) spec.members.push_back(m);
    write_file(dir / "a.qel", build_archive(spec));
    request r;
    const outcome serial = run(r, dir / "a.qel", 1, dir / "serial");
    const outcome parallel = run(r, dir / "a.qel", 4, dir / "parallel");
    ASSERT_GE(serial.lines.size(), 5u);
    EXPECT_EQ(parallel.status, serial.status);
    EXPECT_EQ(parallel.lines, serial.lines);
    EXPECT_TRUE(parallel.bytes == serial.bytes);
}

// Piped into a pipe whose reader takes 100000 bytes and leaves: every later
// write fails (the broken pipe's signal ignored) and is ignored.
outcome pipe_to_early_leaver(const std::string& archive, unsigned threads) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    std::string taken;
    std::thread reader([&] {
        char piece[4096];
        while (taken.size() < 100000) {
            const ssize_t n = ::read(ends[0], piece, std::min(sizeof piece, 100000 - taken.size()));
            if (n <= 0) break;
            taken.append(piece, static_cast<size_t>(n));
        }
        ::close(ends[0]);
    });
    void (*was_handler)(int) = std::signal(SIGPIPE, SIG_IGN);
    unqel::run_options o;
    o.mode = unqel::run_mode::pipe;
    o.quiet_level = 1;
    line_reporter events;
    auto extraction = std::make_unique<unqel::extraction_run>(o, events);
    extraction->threads = threads;
    extraction->threads_chosen = true;
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
    outcome result;
    {
        unqel::archive_reader r;
        r.name = archive.c_str();
        result.status = unqel::process_archive(*extraction, r, false);
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    reader.join();
    std::signal(SIGPIPE, was_handler);
    result.lines = events.lines;
    result.bytes = taken;
    return result;
}

TEST(WriteBehind, PipedIntoAPipeLeftEarlyAsOnOneThread) {
    temp_dir dir;
    write_file(dir / "a.qel", one_large_member());
    const outcome serial = pipe_to_early_leaver(dir / "a.qel", 1);
    const outcome parallel = pipe_to_early_leaver(dir / "a.qel", 4);
    EXPECT_EQ(serial.bytes.size(), 100000u);
    EXPECT_EQ(parallel.status, serial.status);
    EXPECT_EQ(parallel.lines, serial.lines);
    EXPECT_TRUE(parallel.bytes == serial.bytes);
}

}  // namespace
