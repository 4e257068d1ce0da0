#include "gif/lzw_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive/records.h"
#include "extract/gif_member.h"
#include "gif/gif_descriptors.h"
#include "gif_output_capture.h"
#include "lzw_harness.h"
#include "lzw_reference.h"
#include "support/stored_gif_builder.h"

namespace {

using gif_check::failing_output;
using gif_check::from_hex;
using gif_check::hex_bytes;
using gif_check::memory_output;
using lzw_check::read_lzw;
using lzw_check::reference_lzw;

using lzw_check::encode;
using lzw_check::encoding;
using lzw_check::stream_input;

class LzwEncoder : public ::testing::Test {
protected:
    void SetUp() override { lzw_check::reassembly().options = unqel::run_options{}; }
};

TEST_F(LzwEncoder, ImageWithoutPixelsIsClearAndEndCodeInOneSubBlock) {
    struct { int bits; const char* hex; } cases[] = {
        {1, "02 01 2C 00"},
        {2, "02 01 2C 00"},
        {3, "03 01 98 00"},
        {4, "04 02 30 02 00"},
        {5, "05 02 60 08 00"},
        {6, "06 02 C0 20 00"},
        {7, "07 02 80 81 00"},
        {8, "08 03 00 03 02 00"},
        {9, "09 03 00 06 08 00"},
    };
    for (const auto& c : cases) {
        // The pixel count is 0 (width or height 0): the bytes behind are not read.
        encoding e = encode("\x01\x02\x03", c.bits, 0);
        EXPECT_EQ(e.status, unqel::lzw_result::OK) << "bits " << c.bits;
        EXPECT_EQ(hex_bytes(e.bytes), c.hex) << "bits " << c.bits;
        EXPECT_EQ(e.input_position, 0) << "bits " << c.bits;
    }
}

TEST_F(LzwEncoder, HandCheckedSmallImages) {
    struct { const char* what; std::string pixels; int bits; const char* hex; } cases[] = {
        {"one white pixel, 1 bit", std::string("\x01", 1), 1, "02 02 4C 01 00"},
        {"four equal pixels: a string of two is found", std::string(4, '\0'), 2, "02 02 84 51 00"},
        // Codes 4 0 1 2 at 3 bits; assigning code 8 widens to 4 bits for 3 0 2 1 3 5.
        {"widening from 3 to 4 bits", std::string("\x00\x01\x02\x03\x00\x02\x01\x03", 8), 2,
         "02 05 44 34 20 31 05 00"},
    };
    for (const auto& c : cases) {
        encoding e = encode(c.pixels, c.bits);
        EXPECT_EQ(e.status, unqel::lzw_result::OK) << c.what;
        EXPECT_EQ(hex_bytes(e.bytes), c.hex) << c.what;
    }
}

TEST_F(LzwEncoder, BitsOutsideOneToNineAreRefusedBeforeAnythingIsWrittenOrRead) {
    for (int bits : {0, -1, 10, 11, 12, 16, 65535}) {
        encoding e = encode("\x01\x02\x03\x04", bits);
        EXPECT_EQ(e.status, unqel::lzw_result::BAD_CODE_SIZE) << "bits " << bits;
        EXPECT_EQ(e.bytes, "") << "bits " << bits;
        EXPECT_EQ(e.input_position, 0) << "bits " << bits;
    }
}

TEST_F(LzwEncoder, CodesWidenRightAfterCode512IsAssigned) {
    // A run of one colour: codes 7, 258, 259, ... each one pixel longer.
    std::string pixels(40000, '\x07');
    encoding e = encode(pixels, 8);
    ASSERT_EQ(e.status, unqel::lzw_result::OK);
    auto r = read_lzw(e.bytes);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.pixels, pixels);
    ASSERT_GT(r.codes.size(), 258u);
    EXPECT_EQ(r.codes[0].code, 256);
    EXPECT_EQ(r.codes[1].code, 7);
    EXPECT_EQ(r.codes[2].code, 258);
    // The emission that assigns code 512 is the last 9-bit one.
    EXPECT_EQ(r.codes[255].code, 511);
    EXPECT_EQ(r.codes[255].width, 9);
    EXPECT_EQ(r.codes[256].code, 512);
    EXPECT_EQ(r.codes[256].width, 10);
}

TEST_F(LzwEncoder, FullTableIsFollowedAtOnceByAClearCode) {
    // Random pixels assign a code at nearly every step. From the first code
    // after a clear, every emission assigns one code until 4095; the next
    // emission is followed by the clear code.
    for (int bits : {1, 2, 4, 8, 9}) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        std::string pixels = test_support::random_pixels(60000, bits, 11u + bits);
        encoding e = encode(pixels, bits);
        ASSERT_EQ(e.status, unqel::lzw_result::OK);
        auto r = read_lzw(e.bytes);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.pixels, pixels);
        int basis = bits == 1 ? 2 : bits;
        int clear = 1 << basis;
        size_t expected_gap = 4096 - (clear + 2) + 1;
        ASSERT_EQ(r.codes[0].code, clear);
        size_t second_clear = 1;
        while (second_clear < r.codes.size() && r.codes[second_clear].code != clear) ++second_clear;
        ASSERT_LT(second_clear + 1, r.codes.size());
        EXPECT_EQ(second_clear - 1, expected_gap);
        EXPECT_EQ(r.codes[second_clear - 1].width, 12);
        EXPECT_EQ(r.codes[second_clear].width, 12);
        EXPECT_EQ(r.codes[second_clear + 1].width, basis + 1);
    }
}

TEST_F(LzwEncoder, SubBlocksAre254Or255BytesAndTheLastNoLonger) {
    struct { int bits; std::string pixels; } cases[] = {
        {8, test_support::random_pixels(100000, 8, 5)},
        {1, test_support::random_pixels(30000, 1, 6)},
        {4, test_support::photo_pixels(300, 200, 4, 7)},
        {8, std::string(5000, '\x10')},
    };
    for (const auto& c : cases) {
        encoding e = encode(c.pixels, c.bits);
        ASSERT_EQ(e.status, unqel::lzw_result::OK);
        auto r = read_lzw(e.bytes);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.bytes_used, e.bytes.size());
        ASSERT_FALSE(r.sub_block_sizes.empty());
        for (size_t i = 0; i + 1 < r.sub_block_sizes.size(); ++i)
            ASSERT_TRUE(r.sub_block_sizes[i] == 254 || r.sub_block_sizes[i] == 255)
                << "sub-block " << i << " has " << r.sub_block_sizes[i] << " bytes";
        EXPECT_LE(r.sub_block_sizes.back(), 255);
        EXPECT_GE(r.sub_block_sizes.back(), 1);
    }
}

// The bytes are those of the algorithm step by step, whatever the lookup
// structure: compared with a literal transcription on many images.
TEST_F(LzwEncoder, SameBytesAsTheStepByStepAlgorithm) {
    uint32_t seed = 100;
    for (int bits = 1; bits <= 9; ++bits) {
        for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{17}, size_t{600}, size_t{4097}, size_t{50000}}) {
            int valid_bits = bits > 8 ? 8 : bits;
            std::string contents[] = {
                test_support::random_pixels(size, valid_bits, ++seed),
                test_support::random_pixels(size, 2, ++seed),
                test_support::photo_pixels(static_cast<int>(size), 1, valid_bits, ++seed),
                std::string(size, static_cast<char>((1 << valid_bits) - 1)),
                // Every value below the clear code, which for 1 bit per pixel
                // is 4, as for 2.
                test_support::random_pixels(size, bits == 1 ? 2 : valid_bits, ++seed),
            };
            for (const auto& pixels : contents) {
                encoding e = encode(pixels, bits);
                ASSERT_EQ(e.status, unqel::lzw_result::OK);
                std::string expected = reference_lzw(pixels, bits);
                ASSERT_TRUE(e.bytes == expected) << "bits " << bits << ", " << size << " pixels";
            }
        }
    }
    std::string photo = test_support::photo_pixels(640, 480, 8, 3);
    EXPECT_TRUE(encode(photo, 8).bytes == reference_lzw(photo, 8));
}

// A pixel at or above the clear code would go out as that code or as a
// string's: the encoder stops at it. What it wrote by then is the code size
// byte and the whole sub-blocks that the pixels before it filled, as the
// encoding of those pixels alone begins.
TEST_F(LzwEncoder, PixelAtOrAboveTheClearCodeEndsTheImageAsAFailure) {
    struct { int bits; size_t position; int value; } cases[] = {
        {1, 0, 4}, {1, 1, 5}, {1, 3000, 255}, {2, 0, 7}, {2, 5, 4}, {3, 2, 8}, {4, 700, 16},
        {5, 16383, 32}, {6, 16384, 64}, {7, 16385, 128}, {7, 50000, 255}, {2, 40000, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + ", value " + std::to_string(c.value) + " at " +
                     std::to_string(c.position));
        std::string before = test_support::random_pixels(c.position, c.bits == 1 ? 2 : c.bits, 40u + c.bits);
        std::string pixels = before + static_cast<char>(c.value) + test_support::random_pixels(3000, c.bits, 3);
        encoding e = encode(pixels, c.bits);
        EXPECT_EQ(e.status, unqel::lzw_result::BAD_PIXEL);
        std::string valid = reference_lzw(before, c.bits);
        ASSERT_LE(e.bytes.size(), valid.size());
        EXPECT_TRUE(valid.compare(0, e.bytes.size(), e.bytes) == 0);
        ASSERT_FALSE(e.bytes.empty());
        EXPECT_EQ(e.bytes[0], static_cast<char>(c.bits == 1 ? 2 : c.bits));
        size_t at = 1;
        while (at < e.bytes.size()) {
            int count = static_cast<unsigned char>(e.bytes[at]);
            EXPECT_TRUE(count == 254 || count == 255) << count;
            at += 1 + static_cast<size_t>(count);
        }
        EXPECT_EQ(at, e.bytes.size());
        // Nothing past the pixel: what is missing is at most the buffer's
        // last 255 bytes and the end, in two sub-blocks and the terminator.
        EXPECT_LE(valid.size() - e.bytes.size(), 1u + 255u + 1u + 3u + 1u);
    }
}

TEST_F(LzwEncoder, ReadsStopAtTheImageEnd) {
    std::string pixels = test_support::photo_pixels(50, 40, 8, 1);
    for (size_t block_sized : {size_t{16383}, size_t{16384}, size_t{16385}, size_t{40000}}) {
        std::string image = test_support::random_pixels(block_sized, 8, 2);
        encoding e = encode(image + "\x03tail", 8, static_cast<uint32_t>(image.size()));
        ASSERT_EQ(e.status, unqel::lzw_result::OK);
        EXPECT_EQ(e.input_position, static_cast<long>(image.size()));
        EXPECT_EQ(read_lzw(e.bytes).pixels, image);
    }
}

TEST_F(LzwEncoder, StreamEndingInsideThePixelsClosesTheImage) {
    std::string pixels = test_support::photo_pixels(40, 30, 8, 9);
    encoding e = encode(pixels, 8, 5000);
    ASSERT_EQ(e.status, unqel::lzw_result::OK);
    auto r = read_lzw(e.bytes);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.pixels, pixels);
    EXPECT_TRUE(e.bytes == reference_lzw(pixels, 8));
}

TEST_F(LzwEncoder, NextPixelCountsDownAndStaysAtTheEnd) {
    stream_input input("ABCD");
    lzw_check::reassembly().options.quiet_level = 1;
    unqel::begin_image_pixels(input.pixels, 3);
    EXPECT_EQ(unqel::next_pixel(input.pixels), 'A');
    EXPECT_EQ(unqel::next_pixel(input.pixels), 'B');
    EXPECT_EQ(unqel::next_pixel(input.pixels), 'C');
    EXPECT_EQ(input.pixels.pixels_left, 0u);
    EXPECT_EQ(unqel::next_pixel(input.pixels), -1);
    EXPECT_EQ(unqel::next_pixel(input.pixels), -1);
    EXPECT_EQ(input.pixels.pixels_left, 0u);
    EXPECT_EQ(std::fgetc(input.file), 'D');
}

TEST_F(LzwEncoder, FailedWriteAbandonsTheImageAtOnce) {
    std::string pixels = test_support::random_pixels(20000, 8, 4);
    std::string full = reference_lzw(pixels, 8);
    for (size_t accepted : {size_t{0}, size_t{1}, size_t{2}, size_t{255}, size_t{257}, size_t{9000}, full.size() - 1}) {
        stream_input input(pixels);
        failing_output out(accepted);
        lzw_check::reassembly().options.quiet_level = 1;
        unqel::begin_image_pixels(input.pixels, static_cast<uint32_t>(pixels.size()));
        unqel::lzw_encoder encoder;
        EXPECT_EQ(unqel::lzw_encode(encoder, 8, input.pixels, out.sink), unqel::lzw_result::WRITE_FAILED) << accepted;
        EXPECT_TRUE(out.written == full.substr(0, accepted)) << accepted;
        EXPECT_EQ(out.refused_writes, 1) << accepted << ": writing went on after the failure";
    }
}

TEST(AssemblyPercentage, SixtyFourBitFigureTruncatedTowardZero) {
    struct { uint32_t size; uint32_t left; int percent; } cases[] = {
        {2081, 1, 99},
        {2081, 0, 100},
        {100, 100, 0},
        {100, 150, -50},
        {3, 1, 66},
        {30000000, 1, 99},             // 100 x 29999999 overflows 32 bits
        {50000000, 5903, 99},
        {4294967295u, 0, 100},
        {4294967295u, 4294967295u, 0},
        {0, 0, 0},                     // an empty stream has no share to show
        {0, 12345, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unqel::assembly_percentage(c.size, c.left), c.percent) << c.size << ", " << c.left;
}

// The line comes at the 4098th read of an image and every 4098th after,
// the final read that finds no pixel included; it shows pixels_left before
// that read.
std::string expected_progress(const std::string& name, uint32_t stream_size, uint32_t pixel_count, size_t stored) {
    std::string lines;
    uint64_t reads = std::min<uint64_t>(pixel_count, stored) + 1;
    for (uint64_t k = 4098; k <= reads; k += 4098) {
        uint32_t left = static_cast<uint32_t>(pixel_count - (k - 1));
        char line[200];
        std::snprintf(line, sizeof line, "\r%s: %-22s  %3d%%", "Assembling", name.c_str(),
                      unqel::assembly_percentage(stream_size, left));
        lines += line;
    }
    return lines;
}

TEST_F(LzwEncoder, ProgressLinesAtEvery4098thRead) {
    struct { uint32_t pixel_count; size_t stored; uint32_t stream_size; } cases[] = {
        {4096, 4096, 6000},     // 4097 reads: no line
        {4097, 4097, 6000},     // the line at the final read, 100 % of the pixels
        {4098, 4098, 6000},
        {20000, 20000, 22000},
        {20000, 20000, 50000000},
        {20000, 9000, 22000},   // the stream ends inside the pixels
        {12000, 12000, 0},
    };
    std::strcpy(lzw_check::reassembly().pass.member.name, "images/a-rather-long-picture-name.gif");
    for (const auto& c : cases) {
        lzw_check::reassembly().pass.member.expected_size = c.stream_size;
        std::string pixels = test_support::photo_pixels(static_cast<int>(c.stored), 1, 8, 5);
        stream_input input(pixels);
        memory_output out;
        lzw_check::reassembly().options.quiet_level = 0;
        unqel::begin_image_pixels(input.pixels, c.pixel_count);
        testing::internal::CaptureStdout();
        unqel::lzw_encoder encoder;
        const unqel::lzw_result status = unqel::lzw_encode(encoder, 8, input.pixels, out.sink);
        std::string shown = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, unqel::lzw_result::OK);
        EXPECT_EQ(shown, expected_progress(lzw_check::reassembly().pass.member.name, c.stream_size, c.pixel_count, c.stored))
            << c.pixel_count << " pixels";
    }
    // Quiet: no line, same bytes.
    std::string pixels = test_support::photo_pixels(10000, 1, 8, 5);
    stream_input input(pixels);
    memory_output out;
    lzw_check::reassembly().options.quiet_level = 1;
    unqel::begin_image_pixels(input.pixels, 10000);
    testing::internal::CaptureStdout();
    unqel::lzw_encoder encoder;
    EXPECT_EQ(unqel::lzw_encode(encoder, 8, input.pixels, out.sink), unqel::lzw_result::OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(out.take() == reference_lzw(pixels, 8));
}

// Pixels straight from memory, without a progress line: the encoder's own
// state is all an encoding shares with the rest of the program.
struct memory_pixels {
    const std::string* bytes = nullptr;
    size_t at = 0;
    static size_t read(void* context, uint8_t* into, size_t wanted) {
        auto* self = static_cast<memory_pixels*>(context);
        size_t n = std::min(wanted, self->bytes->size() - self->at);
        std::memcpy(into, self->bytes->data() + self->at, n);
        self->at += n;
        return n;
    }
};

std::string encode_from_memory(unqel::lzw_encoder& encoder, const std::string& pixels, int bits) {
    memory_pixels source{&pixels};
    auto input = std::make_unique<unqel::pixel_input>();
    input->source = {memory_pixels::read, &source};
    unqel::begin_image_pixels(*input, static_cast<uint32_t>(pixels.size()));
    memory_output out;
    if (unqel::lzw_encode(encoder, bits, *input, out.sink) != unqel::lzw_result::OK) return "failed";
    return out.take();
}

// Images of other code sizes, table resets and runs, one after the other
// through one encoder: each comes out as it does from a fresh one.
std::vector<std::pair<std::string, int>> mixed_images() {
    return {
        {test_support::photo_pixels(300, 200, 8, 11), 8},
        {test_support::random_pixels(5000, 2, 12), 2},
        {std::string(70000, '\x05'), 4},
        {test_support::random_pixels(40000, 8, 13), 8},
        {test_support::random_pixels(3000, 1, 14), 1},
    };
}

TEST_F(LzwEncoder, OneEncoderServesImagesOneAfterAnother) {
    unqel::lzw_encoder encoder;
    for (const auto& [pixels, bits] : mixed_images()) {
        SCOPED_TRACE(bits);
        EXPECT_TRUE(encode_from_memory(encoder, pixels, bits) == reference_lzw(pixels, bits));
    }
}

TEST_F(LzwEncoder, EncodersOnSeveralThreadsAtOnceGiveWhatEachGivesAlone) {
    const auto images = mixed_images();
    std::vector<std::string> alone;
    for (const auto& [pixels, bits] : images) alone.push_back(reference_lzw(pixels, bits));
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 3;
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            unqel::lzw_encoder encoder;
            // Each thread starts at another image, so that different
            // images are encoded at the same time.
            for (size_t k = 0; k < ROUNDS * images.size(); ++k) {
                size_t i = (k + static_cast<size_t>(t)) % images.size();
                if (encode_from_memory(encoder, images[i].first, images[i].second) != alone[i]) ++mismatches[t];
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
