// Member decoding's inflate: the deflated member read through the archive
// reader decodes as the decoder's seam does from memory, and what the
// program shows while it decodes (the progress line before every block, the
// incomplete-code messages) comes from the decoder's hooks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <memory>

#include "archive/archive_reader.h"
#include "archive/records.h"
#include "cli/console_reporter.h"
#include "extract/extraction_run.h"
#include "extract/member_decoding.h"
#include "extract/output_sink.h"
#include "inflate/bit_writer.h"
#include "inflate/inflate.h"
#include "inflate/memory_seam.h"
#include "support/raw_deflate.h"

namespace {

using test_support::raw_deflate;

using namespace inflate_harness;
using unqel::inflate_result;

// Runs the inflate of member decoding on given bytes as one deflated member
// of a scratch archive file, the way the extraction engine sets it up: the
// archive reader positioned at the member's first byte, compressed_left and
// expected_size set, the running CRC started, and the flushed bytes caught
// in a scratch output file. The run is kept from call to call, so that its
// window carries over as the dictionary, as from member to member.
struct member_setup {
    bool test_only = false;          // true: flush_output only checksums
    int16_t quiet_level = 1;         // 0: progress lines and tree messages
    uint32_t expected_size = 0;
    int64_t compressed_size = -1;    // compressed_left; -1: the size of the data
    std::string before;              // archive bytes in front of the member
    std::string after;               // archive bytes behind it
    std::string name = "member.bin";
};

struct member_result {
    unqel::inflate_result result = unqel::inflate_result::OK;
    std::string output;              // what reached the output file (empty in test mode)
    uint32_t crc = 0;                // CRC-32 of every byte handed to flush_output
    int32_t compressed_left = 0;     // after the run
};

struct engine {
    unqel::run_options options;
    unqel::console_reporter events;
    std::unique_ptr<unqel::extraction_run> run = std::make_unique<unqel::extraction_run>(options, events);
};

engine& the_engine() {
    static engine kept;
    return kept;
}

uint8_t* run_window() { return the_engine().run->window; }

inline member_result inflate_member(const std::string& data, const member_setup& setup = {}) {
    using namespace unqel;
    engine& e = the_engine();
    member_result r;

    std::FILE* archive = std::tmpfile();
    std::string bytes = setup.before + data + setup.after;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), archive);
    std::fflush(archive);

    archive_reader reader;
    reader.name = "scratch.qel";
    reader.adopt_handle(fileno(archive));
    reader.block_start = -1;
    seek_archive(reader, static_cast<int32_t>(setup.before.size()));

    e.options.mode = setup.test_only ? unqel::run_mode::test : unqel::run_mode::extract;
    e.options.quiet_level = setup.quiet_level;
    archive_pass pass(*e.run, reader);
    pass.member.compressed_left = static_cast<int32_t>(setup.compressed_size < 0 ? static_cast<int64_t>(data.size())
                                                                                 : setup.compressed_size);
    pass.member.expected_size = setup.expected_size;
    std::snprintf(pass.member.name, sizeof pass.member.name, "%s", setup.name.c_str());

    std::FILE* out = setup.test_only ? nullptr : std::tmpfile();
    pass.output_stream = out;
    pass.running_crc = 0xFFFFFFFF;

    r.result = inflate_archive_member(pass);
    r.crc = pass.running_crc ^ 0xFFFFFFFF;
    r.compressed_left = static_cast<int32_t>(pass.member.compressed_left);

    if (out != nullptr) {
        std::fflush(out);
        std::rewind(out);
        char chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, out)) > 0) r.output.append(chunk, got);
        std::fclose(out);
    }
    reader.release_handle();   // the scratch file's own close releases it
    std::fclose(archive);
    return r;
}

std::string repeated(size_t n, const std::string& pattern) {
    std::string s;
    while (s.size() < n) s += pattern;
    s.resize(n);
    return s;
}

// Through the archive reader (at any offset in its blocks, the archive
// going on behind the member) as from memory in one run: the same result,
// output, bytes taken and window left.
TEST(MemberInflate, ArchiveReaderDecodesAsTheSeamFromMemory) {
    std::mt19937 rng(2026);
    std::string mixed(150000, '\0');
    for (size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = i % 50000 < 30000 ? "member window "[i % 14] : static_cast<char>(rng());
    const std::string good = raw_deflate(mixed, 9);
    std::string flipped = good;
    flipped[flipped.size() / 3] = static_cast<char>(flipped[flipped.size() / 3] ^ 0x10);
    struct stream_case {
        const char* what;
        std::string stream;
    };
    const stream_case cases[] = {
        {"level 6", raw_deflate(mixed, 6)},
        {"stored blocks", raw_deflate(mixed, 0)},
        {"empty member", raw_deflate("", 6)},
        {"cut short by 3 bytes", good.substr(0, good.size() - 3)},
        {"a flipped byte", flipped},
    };
    for (const stream_case& c : cases) {
        const memory_seam::decode_result memory = memory_seam::decode(c.stream, SIZE_MAX);
        const std::string& bytes = memory.output.bytes;
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
        for (size_t before : {size_t{0}, size_t{2047}, size_t{5000}}) {
            for (bool test_only : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.what << ", " << before << " bytes before it"
                                                << (test_only ? ", testing" : ""));
                std::memset(run_window(), 0, unqel::WINDOW_SIZE);
                member_setup setup;
                setup.test_only = test_only;
                setup.before = std::string(before, 'B');
                setup.after = std::string(40, 'A');   // the archive goes on: the member's count ends it
                member_result archive = inflate_member(c.stream, setup);
                const size_t archive_taken = c.stream.size() - static_cast<size_t>(archive.compressed_left);

                EXPECT_EQ(archive.result, memory.result);
                EXPECT_EQ(archive.crc, crc);
                if (!test_only) {
                    EXPECT_EQ(archive.output.size(), bytes.size());
                    EXPECT_TRUE(archive.output == bytes);
                }
                EXPECT_EQ(archive_taken, memory.taken);
                EXPECT_EQ(std::memcmp(run_window(), memory.window.data(), unqel::WINDOW_SIZE), 0);
            }
        }
    }
}

// The messages for incomplete codes, at quiet level 0 only; an incomplete
// code-length code has none.
TEST(MemberInflate, IncompleteCodeMessages) {
    std::vector<int> nine_and_six(288);
    for (int s = 0; s < 288; ++s) nine_and_six[static_cast<size_t>(s)] = s < 256 ? 9 : 6;
    const huffman_code wide(nine_and_six);
    struct message_case {
        const char* what;
        std::string stream;
        unqel::inflate_result result;
        std::string messages;
    };
    std::vector<message_case> cases;
    {
        bit_writer w;
        std::vector<int> distances = {2, 2, 2};
        dynamic_header(w, true, nine_and_six, distances);
        const huffman_code distance_code(distances);
        block_coder b{w, wide, distance_code};
        b.text("ab");
        b.match(3, 2);
        b.end();
        cases.push_back({"incomplete distance code", w.finish(), inflate_result::OK, "(incomplete d-tree)  "});
    }
    {
        bit_writer w;
        std::vector<int> short_by_one = nine_and_six;
        short_by_one.pop_back();
        dynamic_header(w, true, short_by_one, {1, 1});
        cases.push_back({"incomplete literal/length code", w.finish(), unqel::inflate_result::BAD_DATA,
                         "(incomplete l-tree)  "});
    }
    {
        bit_writer w;
        std::vector<int> cl(19, 0);
        cl[0] = 2;
        cl[1] = 2;
        cl[18] = 2;
        dynamic_header(w, true, 257, 1, cl, {});
        cases.push_back({"incomplete code-length code", w.finish(), unqel::inflate_result::BAD_DATA, ""});
    }
    for (const message_case& c : cases) {
        for (int16_t quiet : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.what << ", quiet level " << quiet);
            member_setup setup;
            setup.quiet_level = quiet;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            member_result r = inflate_member(c.stream, setup);
            std::string err = testing::internal::GetCapturedStderr();
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(r.result, c.result);
            EXPECT_EQ(err, quiet == 0 ? c.messages : "");
        }
    }
}

TEST(MemberInflate, ProgressLineBeforeEveryBlock) {
    bit_writer w;
    w.stored_block(false, repeated(32768, "x"));
    w.stored_block(false, "tail");
    w.block_header(true, 1);
    fixed_literal_code().put(w, 256);
    std::string stream = w.finish();
    const std::string name = "dir/progress.bin";
    struct progress_case {
        bool test_only;
        uint32_t expected_size;
        std::string lines;
    };
    const std::string padded = name + std::string(22 - name.size(), ' ');
    const progress_case cases[] = {
        {true, 32772, "\r   Testing: " + padded + "  " + "\r   Testing: " + padded + "  " + "\r   Testing: " + padded + "  "},
        {false, 32772,
         "\rDecompress: " + padded + "    0%" + "\rDecompress: " + padded + "   99%" + "\rDecompress: " + padded + "   99%"},
        {false, 16384,
         "\rDecompress: " + padded + "    0%" + "\rDecompress: " + padded + "  200%" + "\rDecompress: " + padded + "  200%"},
        {false, 0, "\rDecompress: " + padded + "    0%" + "\rDecompress: " + padded + "    0%" + "\rDecompress: " + padded + "    0%"},
    };
    for (const progress_case& c : cases) {
        member_setup setup;
        setup.quiet_level = 0;
        setup.test_only = c.test_only;
        setup.expected_size = c.expected_size;
        setup.name = name;
        testing::internal::CaptureStdout();
        member_result r = inflate_member(stream, setup);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.result, inflate_result::OK);
        EXPECT_EQ(out, c.lines);
    }
}

TEST(MemberInflate, ProgressPercentBeyond21Megabytes) {
    // Four fixed blocks of 8 MiB each (runs of 'a'): before the fourth the
    // output stands at 24 MiB, whose percentage overflows 32-bit arithmetic.
    const uint32_t block_size = 8u << 20;
    bit_writer w;
    block_coder b{w, fixed_literal_code(), fixed_distance_code()};
    for (int block = 0; block < 4; ++block) {
        w.block_header(block == 3, 1);
        uint32_t left = block_size;
        if (block == 0) {
            b.literal('a');
            --left;
        }
        while (left > 258 + 3) {
            b.match(258, 1);
            left -= 258;
        }
        if (left > 258) {
            b.match(left - 3, 1);
            left = 3;
        }
        b.match(static_cast<int>(left), 1);
        b.end();
    }
    member_setup setup;
    setup.quiet_level = 0;
    setup.expected_size = 4 * block_size;
    setup.name = "big";
    testing::internal::CaptureStdout();
    member_result r = inflate_member(w.finish(), setup);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(r.result, inflate_result::OK);
    EXPECT_EQ(r.output.size(), 4 * block_size);
    EXPECT_EQ(r.output.find_first_not_of('a'), std::string::npos);
    const std::string padded = "big" + std::string(19, ' ');
    EXPECT_EQ(out, "\rDecompress: " + padded + "    0%" + "\rDecompress: " + padded + "   25%" + "\rDecompress: " +
                       padded + "   50%" + "\rDecompress: " + padded + "   75%");
}

}  // namespace
