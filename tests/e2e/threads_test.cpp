// Testing and piping on several threads tell what the serial run tells,
// byte for byte: members of every kind across many batches, the walking
// thread's own findings between them, members too large to keep, and
// members whose deflate streams copy from the window the members before
// them left (which only the serial order knows).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/extract_expect.h"
#include "support/stored_gif_builder.h"

using namespace test_support;
using namespace extract_check;

namespace {

constexpr size_t WINDOW = 32768;

// The run's window after each member, as the serial test keeps it: every
// byte of a member's output at its offset modulo the window.
struct window_model {
    std::array<char, WINDOW> bytes{};
    void take(const std::string& output) {
        for (size_t o = 0; o < output.size(); ++o) bytes[o % WINDOW] = output[o];
    }
    std::string as_dictionary() const { return std::string(bytes.data(), WINDOW); }
};

// 400 members in several central-directory batches and many decoding
// batches: stored and deflated, tiny to over two windows; members that
// reach back into the window (one early, several late, one right after
// a member that filled the whole window, one after a short member that
// left part of the window older); an encrypted member and one of a newer
// version (reported by the walking thread between other members); a
// member with a wrong CRC; a member whose local header is damaged.
archive_spec mixed_archive(std::vector<size_t>& reaching) {
    archive_spec spec;
    window_model window;
    const size_t sizes[] = {0, 1, 100, 3000, 20000, 32768, 40000, 70000};
    for (size_t i = 0; i < 400; ++i) {
        const std::string name = format("m%03zu.txt", i);
        const size_t size = sizes[(i * 7) % 8] + i;
        member_spec m;
        if (i == 3 || i == 150 || i == 151 || i == 270 || i == 333 || i == 399) {
            // Text drawn from what the window holds, so that matches reach it.
            const std::string in_front = window.as_dictionary();
            std::string data;
            for (size_t k = 0; data.size() < 5000 + i; k += 977) data += in_front.substr((k * 31) % (WINDOW - 300), 200);
            m = deflated(name, data);
            m.compressed = raw_deflate_after(in_front, data, 9);
            reaching.push_back(i);
        } else if (i == 200 || i == 201) {
            m = deflated(name, text_bytes(300000, static_cast<unsigned>(i)));   // piped in turn, not kept
        } else if (i % 3 == 0) {
            m = stored(name, random_bytes(size, static_cast<unsigned>(i)));
        } else {
            m = deflated(name, text_bytes(size, static_cast<unsigned>(i)));
        }
        if (i == 90) m.flags = 1;   // encrypted: skipped while gathering
        if (i == 210) m.version_needed = 45;
        if (i == 240) m.crc32 = crc32_of(m.data) ^ 1, m.local_crc32 = crc32_of(m.data) ^ 1;
        if (i == 300) m.local_signature = std::string("PK\x05\x06", 4);
        const bool decoded = i != 90 && i != 210 && i != 300;
        if (decoded) window.take(m.data);
        spec.members.push_back(m);
    }
    return spec;
}

// Equal streams; else where they part (a diff of megabytes of piped bytes
// is no help, and costs more memory than the machine has).
testing::AssertionResult same_bytes(const std::string& got, const std::string& serial) {
    if (got == serial) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < serial.size() && got[at] == serial[at]) ++at;
    return testing::AssertionFailure() << "sizes " << got.size() << " and " << serial.size() << ", first difference at "
                                       << at << ": " << testing::PrintToString(got.substr(at > 40 ? at - 40 : 0, 80))
                                       << " against " << testing::PrintToString(serial.substr(at > 40 ? at - 40 : 0, 80));
}

run_result test_with(const std::string& dir, const std::vector<std::string>& args, const std::string& threads) {
    return run(args, dir, "", {"UNQEL_THREADS=" + threads});
}

// Both streams into one pipe: the order of the lines across them shows.
run_result test_both_streams(const std::string& dir, const std::string& threads) {
    run_request request;
    request.program = "/bin/sh";
    request.argv = {"sh", "-c", "exec \"$0\" -t x.qel 2>&1", UNQEL_BINARY};
    request.env = {"UNQEL_THREADS=" + threads};
    request.cwd = dir;
    return run_program(request);
}

TEST(Threads, ParallelTestAndPipeTellWhatTheSerialRunTells) {
    std::vector<size_t> reaching;
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(mixed_archive(reaching)));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-t", "x.qel"}, {"-tq", "x.qel"}, {"-tqq", "x.qel"}, {"-t", "x.qel", "m1*"},
          {"-cq", "x.qel"}, {"-cqq", "x.qel"}, {"-c", "x.qel"}, {"-cq", "x.qel", "m2*"}}) {
        SCOPED_TRACE(args[0] + (args.size() > 2 ? " " + args[2] : ""));
        const run_result serial = test_with(dir.path, args, "1");
        // The serial test itself decodes the reaching members right: only
        // the damaged members are reported.
        if (args[0] == "-t" && args.size() == 2) {
            for (size_t i : reaching)
                EXPECT_NE(serial.out.find(testing_line(format("m%03zu.txt", i))), std::string::npos) << i;
            EXPECT_EQ(serial.out.find("bad CRC"), serial.out.rfind("bad CRC")) << "one bad CRC, m240";
            EXPECT_NE(serial.out.find("m240.txt"), std::string::npos);
        }
        for (const char* threads : {"2", "3", "8", "64"}) {
            SCOPED_TRACE(threads);
            const run_result parallel = test_with(dir.path, args, threads);
            EXPECT_EQ(parallel.status, serial.status);
            EXPECT_TRUE(same_bytes(parallel.out, serial.out));
            EXPECT_TRUE(same_bytes(parallel.err, serial.err));
        }
    }
    const run_result serial = test_both_streams(dir.path, "1");
    EXPECT_NE(serial.out.find("encrypted"), std::string::npos);
    for (const char* threads : {"2", "8"})
        EXPECT_TRUE(same_bytes(test_both_streams(dir.path, threads).out, serial.out)) << threads;
}

// The window a test leaves goes on to the next archive: a reaching member
// at the start of the second archive needs what the first one's last
// members left, decoded in order.
TEST(Threads, WindowCarriedFromArchiveToArchive) {
    std::vector<size_t> reaching;
    archive_spec first = mixed_archive(reaching);
    window_model window;
    for (const member_spec& m : first.members)
        if (m.flags == 0 && m.version_needed == 20 && !m.local_signature) window.take(m.data);
    archive_spec second;
    const std::string in_front = window.as_dictionary();
    std::string data;
    for (size_t k = 0; data.size() < 9000; k += 1231) data += in_front.substr((k * 17) % (WINDOW - 300), 150);
    member_spec m = deflated("second.txt", data);
    m.compressed = raw_deflate_after(in_front, data, 9);
    second.members.push_back(m);
    second.members.push_back(deflated("after.txt", text_bytes(5000, 9)));
    temp_dir dir;
    write_file(dir / "a.qel", build_archive(first));
    write_file(dir / "b.qel", build_archive(second));
    const run_result serial = test_with(dir.path, {"-t", "?.qel"}, "1");
    EXPECT_NE(serial.out.find(testing_line("second.txt")), std::string::npos);
    EXPECT_EQ(serial.out.find("second.txt  bad"), std::string::npos) << serial.out.substr(serial.out.size() - 400);
    for (const char* threads : {"2", "8"}) {
        const run_result parallel = test_with(dir.path, {"-t", "?.qel"}, threads);
        EXPECT_EQ(parallel.status, serial.status);
        EXPECT_TRUE(same_bytes(parallel.out, serial.out));
        EXPECT_TRUE(same_bytes(parallel.err, serial.err));
    }
}

}  // namespace

namespace {

// An extraction on eight threads that an interrupt ends leaves what the
// serial run could have left at some moment: the members before some
// member m whole, perhaps one of them (the one in turn) partly written,
// none from m on, no other file, and no directory that no member up to m
// needed.
TEST(ThreadsExtraction, AnInterruptLeavesNothingPastTheMemberInTurn) {
    archive_spec spec;
    std::vector<std::string> names, contents, directories;
    for (size_t i = 0; i < 3000; ++i) {
        member_spec m;
        const std::string directory = format("d%02zu", i / 100);
        if (i % 100 == 0) directories.push_back(directory);
        m.name = directory + format("/m%04zu.txt", i);
        for (size_t line = 0; line < 40 + i % 50; ++line) m.data += format("member %zu line %zu\n", i, line);
        m.method = METHOD_DEFLATED;
        names.push_back(m.name);
        contents.push_back(m.data);
        spec.members.push_back(m);
    }
    const std::string archive = build_archive(spec);
    int midway = 0;
    for (int delay_ms : {1, 5, 15, 30, 60, 120, 250, 500, 1000}) {
        temp_dir dir;
        write_file(dir / "x.qel", archive);
        run_request request;
        request.argv = {"unqel", "-q", "x.qel"};
        request.env = {"UNQEL_THREADS=8"};
        request.cwd = dir.path;
        request.signal_number = SIGINT;
        request.signal_delay_ms = delay_ms;
        const run_result r = run_program(request);

        size_t first_missing = names.size();
        for (size_t i = 0; i < names.size() && first_missing == names.size(); ++i)
            if (!file_exists(dir / names[i])) first_missing = i;
        // The signal ends the run by itself, also one that came before the
        // program had taken it over (a slow start, as under a sanitizer);
        // only a run that was done before it came ends with 0.
        if (first_missing < names.size()) {
            EXPECT_EQ(r.status, 128 + SIGINT) << " after " << delay_ms << " ms";
        }
        if (first_missing > 0 && first_missing < names.size()) ++midway;
        std::vector<std::string> expected;
        for (size_t i = 0; i < first_missing; ++i) {
            expected.push_back(names[i]);
            const std::string got = read_file(dir / names[i]);
            // Only the last member before m may be short.
            if (i + 1 < first_missing) EXPECT_EQ(got, contents[i]) << names[i] << " after " << delay_ms << " ms";
            else EXPECT_EQ(got, contents[i].substr(0, got.size())) << names[i] << " after " << delay_ms << " ms";
        }
        expected.push_back("x.qel");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list_tree(dir.path), expected) << delay_ms << " ms";
        // Member m's own directory may have been made before the interrupt.
        for (size_t d = 0; d < directories.size(); ++d) {
            if (first_missing < names.size() && d == first_missing / 100) continue;
            EXPECT_EQ(file_exists(dir / directories[d]), d * 100 < first_missing)
                << directories[d] << " after " << delay_ms << " ms";
        }
    }
    // Some wait ends the run in the middle of the extraction.
    EXPECT_GT(midway, 0);
}

}  // namespace

namespace {

// A stored-GIF stream with a good CRC that the reassembly refuses: one
// image of 12 bits per pixel, which no LZW code size carries.
std::string unassemblable_gif() {
    stored_screen screen;
    screen.colour_resolution = 1;
    screen.colour_count = 2;
    screen.colours = {{0, 0, 0}, {255, 255, 255}};
    std::string stream = stored_gif_header(screen);
    stored_image image;
    image.width = 1;
    image.height = 1;
    image.bits_per_pixel = 12;
    image.pixels = "\x01";
    add_image(stream, image);
    add_trailer(stream);
    return stream;
}

// The tree as a list of "path: size, digest of the bytes" lines, every
// temporary GIF file's name (random) shown as G??????, so that two runs
// compare by what they left, the temporary files counted.
std::vector<std::string> tree_with_temporary_files(const std::string& root) {
    static const std::regex temporary("((.*/)?)G[A-Z0-9]{6}");
    std::vector<std::string> entries;
    for (const std::string& name : list_tree(root)) {
        std::smatch parts;
        const std::string shown = std::regex_match(name, parts, temporary) ? parts[1].str() + "G??????" : name;
        const std::string bytes = read_file(root + "/" + name);
        entries.push_back(format("%s: %zu, %zx", shown.c_str(), bytes.size(), std::hash<std::string>{}(bytes)));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A failed reassembly leaves the stream under the member's name and one
// temporary file beside it, whatever the number of threads: also when the
// member's batch is decoded again in turn because a member after it reaches
// back into the window.
TEST(ThreadsExtraction, FailedReassemblyLeavesOneTemporaryFileOnEveryThreadCount) {
    const std::string bad = unassemblable_gif();
    const std::string filler = random_bytes(WINDOW, 7);
    window_model window;
    window.take(filler);
    window.take(bad);
    const std::string in_front = window.as_dictionary();
    std::string reaching_data;
    for (size_t k = 0; reaching_data.size() < 6000; k += 1013) reaching_data += in_front.substr((k * 29) % (WINDOW - 300), 200);
    member_spec reaching = deflated("pics/reach.txt", reaching_data);
    reaching.compressed = raw_deflate_after(in_front, reaching_data, 9);
    const struct {
        const char* what;
        std::vector<member_spec> members;
    } layouts[] = {
        {"alone", {stored("pics/filler.bin", filler), deflated("pics/bad.gif", bad), deflated("pics/after.txt", "after\n")}},
        {"stored", {stored("pics/filler.bin", filler), stored("pics/bad.gif", bad), deflated("pics/after.txt", "after\n")}},
        {"batch decoded again", {stored("pics/filler.bin", filler), deflated("pics/bad.gif", bad), reaching}},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.what);
        archive_spec spec;
        spec.members = layout.members;
        const std::string archive = build_archive(spec);
        std::vector<std::string> serial_tree;
        run_result serial;
        for (const char* threads : {"1", "8"}) {
            SCOPED_TRACE(threads);
            temp_dir dir;
            write_file(dir / "x.qel", archive);
            const run_result r = run({"-q", "x.qel"}, dir.path, "", {"UNQEL_THREADS=" + std::string(threads)});
            const std::vector<std::string> tree = tree_with_temporary_files(dir.path);
            EXPECT_EQ(std::count_if(tree.begin(), tree.end(),
                                    [](const std::string& e) { return e.rfind("pics/G??????: ", 0) == 0; }),
                      1);
            EXPECT_EQ(read_file(dir / "pics/bad.gif"), bad);
            if (std::string(threads) == "1") {
                EXPECT_EQ(r.status, 3);
                EXPECT_EQ(r.err, "\nError: can't compress GIF data\n");
                serial_tree = tree;
                serial = r;
                continue;
            }
            EXPECT_EQ(r.status, serial.status);
            EXPECT_EQ(r.out, serial.out);
            EXPECT_EQ(r.err, serial.err);
            EXPECT_EQ(tree, serial_tree);
        }
    }
}

}  // namespace
