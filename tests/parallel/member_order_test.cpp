// The test pass on a decoding pool, in one process: for each thread count
// the run hears the serial run's events in the serial order, ends with its
// status, and leaves the run's window (the next archive's dictionary) as
// the serial run leaves it. Built under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "api/process_archive.h"
#include "unqel/run_options.hpp"
#include "parallel/event_record.h"
#include "extract/extraction_run.h"
#include "extract/name_mapping.h"
#include "support/archive_builder.h"
#include "support/e2e_runner.h"
#include "support/stored_gif_builder.h"

namespace {

using namespace test_support;
using unqel::event_record;
using unqel::run_options;

constexpr size_t WINDOW = 32768;

std::string text(size_t n, unsigned seed) {
    static const char* const WORDS[] = {"pool ", "worker ", "batch ", "window ", "member\n"};
    std::string s;
    while (s.size() < n) s += WORDS[(seed = seed * 1103515245 + 12345) >> 16 & 3];
    s.resize(n);
    return s;
}

// 200 members of many sizes; every 37th reaches into the window the ones
// before left; one has a wrong CRC.
std::string archive_with_reaching_members() {
    archive_spec spec;
    std::string window(WINDOW, '\0');
    for (unsigned i = 0; i < 200; ++i) {
        member_spec m;
        m.name = "f" + std::to_string(i);
        m.method = METHOD_DEFLATED;
        if (i % 37 == 5) {
            for (size_t k = 0; m.data.size() < 4000; k += 5003) m.data += window.substr(k % (WINDOW - 100), 100);
            m.compressed = raw_deflate_after(window, m.data, 6);
        } else if (i == 100) {
            // Large enough to be written behind when it is decoded in turn.
            m.data = text(700000, i);
        } else {
            m.data = text((i * 977) % 50000, i);
            if (i % 4 == 0) m.method = METHOD_STORED;
        }
        if (i == 120) m.crc32 = m.local_crc32 = crc32_of(m.data) + 1;
        for (size_t o = 0; o < m.data.size(); ++o) window[o % WINDOW] = m.data[o];
        spec.members.push_back(m);
    }
    return build_archive(spec);
}

struct outcome {
    int status = -1;
    std::vector<std::string> events;   // each event's code, texts and numbers
    int bad_crcs = 0;
    std::string window;
};

// Tests the archive, or pipes it, or with `extract_into` extracts it below
// that directory, with the program's interrupt state.
outcome test_archive(const std::string& path, unsigned threads, int16_t quiet, bool pipe = false,
                     const char* extract_into = nullptr) {
    run_options o;
    o.mode = pipe ? unqel::run_mode::pipe : extract_into != nullptr ? unqel::run_mode::extract : unqel::run_mode::test;
    o.overwrite_level = 1;
    o.quiet_level = quiet;
    event_record heard;
    unqel::recording_reporter events;
    events.into = &heard;
    auto run = std::make_unique<unqel::extraction_run>(o, events);
    run->threads = threads;
    run->threads_chosen = true;
    std::atomic<int> interrupt_state{unqel::INTERRUPT_AT_ONCE};
    run->interrupt_state = &interrupt_state;
    std::string root = extract_into != nullptr ? extract_into : "";
    if (extract_into != nullptr) {
        run->names.may_create_root = true;
        unqel::checkdir(run->names, root.data(), unqel::path_request::SET_ROOT);
    }
    outcome result;
    // Twice, so that the second archive starts from the window of the first.
    for (int pass = 0; pass < 2; ++pass) {
        unqel::archive_reader reader;
        reader.name = path.c_str();
        result.status = unqel::process_archive(*run, reader, false);
    }
    for (const unqel::recorded_event& e : heard) {
        std::string line = std::to_string(static_cast<int>(e.event.code));
        for (int i = 0; i < 3; ++i) line += "|" + (e.has_text[i] ? e.texts[i] : std::string("-"));
        for (int64_t n : e.event.number) line += "|" + std::to_string(n);
        result.events.push_back(line);
        if (e.event.code == unqel::event_code::BAD_CRC) ++result.bad_crcs;
    }
    result.window.assign(reinterpret_cast<const char*>(run->window), WINDOW);
    return result;
}

// Piped: standard output, put on a file for the run, takes the serial
// bytes.
std::string pipe_archive(const std::string& path, unsigned threads, const std::string& out, outcome& result) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, 1);
    ::close(file);
    result = test_archive(path, threads, 1, true);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return read_file(out);
}

TEST(MemberOrder, PipedPoolGivesTheSerialBytes) {
    temp_dir dir;
    write_file(dir / "a.qel", archive_with_reaching_members());
    outcome serial, parallel;
    const std::string serial_bytes = pipe_archive(dir / "a.qel", 1, dir / "serial", serial);
    ASSERT_GT(serial_bytes.size(), 4000000u);
    const std::string parallel_bytes = pipe_archive(dir / "a.qel", 4, dir / "parallel", parallel);
    EXPECT_EQ(parallel.status, serial.status);
    EXPECT_EQ(parallel.events, serial.events);
    EXPECT_TRUE(parallel.window == serial.window);
    EXPECT_TRUE(parallel_bytes == serial_bytes) << parallel_bytes.size() << " against " << serial_bytes.size();
}

TEST(MemberOrder, PoolGivesTheSerialEventsStatusAndWindow) {
    temp_dir dir;
    write_file(dir / "a.qel", archive_with_reaching_members());
    for (int16_t quiet : {0, 1}) {
        const outcome serial = test_archive(dir / "a.qel", 1, quiet);
        if (quiet == 0) {
            ASSERT_GT(serial.events.size(), 400u);
        }
        // f120 in each pass, and f5 in the second, whose window is the one
        // the first pass left; every other reaching member decodes right.
        EXPECT_EQ(serial.bad_crcs, 3);
        for (unsigned threads : {2u, 5u}) {
            SCOPED_TRACE(threads);
            const outcome parallel = test_archive(dir / "a.qel", threads, quiet);
            EXPECT_EQ(parallel.status, serial.status);
            EXPECT_EQ(parallel.events, serial.events);
            EXPECT_TRUE(parallel.window == serial.window);
        }
    }
}

// Extracted on workers: the serial events, status, window and files (the
// second pass overwrites every file the first made, in turn, the large
// member's written behind).
TEST(MemberOrder, ExtractionOnThePoolGivesTheSerialFiles) {
    temp_dir dir;
    write_file(dir / "a.qel", archive_with_reaching_members());
    const outcome serial = test_archive(dir / "a.qel", 1, 0, false, (dir / "serial").c_str());
    ASSERT_GT(serial.events.size(), 400u);
    const outcome parallel = test_archive(dir / "a.qel", 4, 0, false, (dir / "parallel").c_str());
    EXPECT_EQ(parallel.status, serial.status);
    EXPECT_EQ(parallel.events.size(), serial.events.size());
    // The events name the root they were extracted under.
    for (size_t i = 0; i < serial.events.size() && i < parallel.events.size(); ++i) {
        std::string mine = parallel.events[i];
        for (size_t at; (at = mine.find("/parallel/")) != std::string::npos;) mine.replace(at, 10, "/serial/");
        EXPECT_EQ(mine, serial.events[i]) << i;
    }
    EXPECT_TRUE(parallel.window == serial.window);
    const std::vector<std::string> files = list_tree(dir / "serial");
    ASSERT_EQ(files.size(), 200u);
    EXPECT_EQ(list_tree(dir / "parallel"), files);
    for (const std::string& name : files)
        EXPECT_TRUE(read_file(dir / "parallel/" + name) == read_file(dir / "serial/" + name)) << name;
}

// GIF members among plain ones: good pictures (stored and deflated, large
// enough to be read by the reassembly while they are still being
// decoded), one whose CRC is wrong, one whose stream ends before its
// trailer, one without the stream's signature.
std::string archive_with_pictures() {
    archive_spec spec;
    for (unsigned i = 0; i < 24; ++i) {
        stored_screen screen;
        screen.width = 300;
        screen.height = 200;
        screen.colours = grey_palette(256);
        if (i == 17) screen.signature = "NOTQEL";
        std::string stream = stored_gif_header(screen);
        stored_image image;
        image.width = screen.width;
        image.height = screen.height;
        image.pixels = photo_pixels(image.width, image.height, 8, i);
        add_image(stream, image);
        if (i != 11) add_trailer(stream);
        member_spec picture;
        picture.name = "p" + std::to_string(i) + (i % 2 ? ".gif" : ".GIF");
        picture.data = stream;
        picture.method = i % 5 == 0 ? METHOD_STORED : METHOD_DEFLATED;
        if (i == 7) picture.crc32 = picture.local_crc32 = crc32_of(stream) ^ 1;
        spec.members.push_back(picture);
        member_spec plain;
        plain.name = "t" + std::to_string(i) + ".txt";
        plain.data = text(1000 + 300 * i, i);
        plain.method = METHOD_DEFLATED;
        spec.members.push_back(plain);
    }
    return build_archive(spec);
}

TEST(MemberOrder, PicturesReassembledOnThePoolGiveTheSerialFiles) {
    temp_dir dir;
    write_file(dir / "a.qel", archive_with_pictures());
    const outcome serial = test_archive(dir / "a.qel", 1, 0, false, (dir / "serial").c_str());
    const outcome parallel = test_archive(dir / "a.qel", 4, 0, false, (dir / "parallel").c_str());
    EXPECT_EQ(parallel.status, serial.status);
    ASSERT_EQ(parallel.events.size(), serial.events.size());
    for (size_t i = 0; i < serial.events.size(); ++i) {
        std::string mine = parallel.events[i];
        for (size_t at; (at = mine.find("/parallel/")) != std::string::npos;) mine.replace(at, 10, "/serial/");
        EXPECT_EQ(mine, serial.events[i]) << i;
    }
    // The failed reassemblies leave their temporary files: named apart,
    // one each in each of the two passes.
    std::vector<std::string> files = list_tree(dir / "serial"), others = list_tree(dir / "parallel");
    ASSERT_EQ(files.size(), others.size());
    size_t temporary = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].rfind("G", 0) == 0) {
            ++temporary;
            EXPECT_EQ(others[i].rfind("G", 0), 0u) << others[i];
            continue;
        }
        EXPECT_EQ(others[i], files[i]);
        EXPECT_TRUE(read_file(dir / "parallel/" + others[i]) == read_file(dir / "serial/" + files[i])) << files[i];
    }
    EXPECT_EQ(temporary, 4u);
    EXPECT_EQ(read_file(dir / "serial/p3.gif").substr(0, 6), "GIF89a");
}

}  // namespace
