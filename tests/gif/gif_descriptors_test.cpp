/*
 * Checks the GIF screen descriptor, image descriptor and colour table writers byte for byte, and
 * the entry count that a bit depth gives. One helper builds a table whose entries can be told
 * apart, and a second builds the bytes those entries should become in the output. The layout tests
 * write through an in-memory sink and compare with the descriptor's hex followed by those colour
 * bytes. The last test swaps in a sink that fails after a chosen number of bytes.
 */
#include "gif/gif_descriptors.h"

#include <gtest/gtest.h>

#include "gif_output_capture.h"

namespace {

using gif_check::failing_output;
using gif_check::from_hex;
using gif_check::hex_bytes;
using gif_check::memory_output;
using unqel::colour_table;

// Entry i is (i, 255 - i, i ^ 0x5A) with 0xEE in the unused byte.
colour_table numbered_table() {
    // Entry 1 is (1, 254, 0x5B). The three formulas differ, so swapped components or a shifted
    // entry show up in a comparison, as does a fourth byte that gets written.
    colour_table t{};
    for (int i = 0; i < 256; ++i) {
        t[i * 4] = static_cast<uint8_t>(i);
        t[i * 4 + 1] = static_cast<uint8_t>(255 - i);
        t[i * 4 + 2] = static_cast<uint8_t>(i ^ 0x5A);
        t[i * 4 + 3] = 0xEE;
    }
    return t;
}

// Three bytes per entry, without the fourth. Entries from 256 on are black: 512 entries give 1536
// bytes, the last 768 of them zero. A count of 0 gives an empty string, which suits an image
// without a local table.
std::string numbered_colours(int entries) {
    std::string out;
    for (int i = 0; i < entries; ++i) {
        out += static_cast<char>(i < 256 ? i : 0);
        out += static_cast<char>(i < 256 ? 255 - i : 0);
        out += static_cast<char>(i < 256 ? i ^ 0x5A : 0);
    }
    return out;
}

// The fifth byte after the signature packs 0x80, (resolution - 1) in three bits from bit 4, and
// bits - 1. Resolution 4 with 3 bits gives 0x80 + 0x30 + 0x02 = B2. Resolution 0 wraps to 7 (F0),
// and 12 keeps the low bits of 11, which is 3 (B7). Background 0x0105 keeps its low byte, 05.
TEST(ScreenDescriptor, HeaderDescriptorAndGlobalTableByteExact) {
    struct {
        uint16_t width, height, resolution, background;
        int bits;
        const char* descriptor_hex;
    } cases[] = {
        {320, 200, 8, 0, 8, "47 49 46 38 39 61 40 01 C8 00 F7 00 00"},
        {1, 1, 1, 0, 1, "47 49 46 38 39 61 01 00 01 00 80 00 00"},
        {0x1234, 0xABCD, 4, 0x0105, 3, "47 49 46 38 39 61 34 12 CD AB B2 05 00"},
        // Out-of-range values go in as the formula gives them.
        {0, 0, 0, 0xFF, 1, "47 49 46 38 39 61 00 00 00 00 F0 FF 00"},
        {7, 9, 12, 3, 8, "47 49 46 38 39 61 07 00 09 00 B7 03 00"},
    };
    const colour_table table = numbered_table();
    for (const auto& c : cases) {
        memory_output out;
        ASSERT_EQ(unqel::write_screen_descriptor(out.sink, c.width, c.height, c.resolution, c.background, c.bits, table), unqel::gif_write::OK);
        EXPECT_EQ(hex_bytes(out.take()), hex_bytes(from_hex(c.descriptor_hex) + numbered_colours(1 << c.bits)))
            << c.descriptor_hex;
    }
}

// The last descriptor byte holds 0x80 for a local table, 0x40 for interlace, and bits - 1. With 4
// bits, interlaced and with a table, that is C3. Without a table the size field stays 0, so 8 bits
// interlaced gives 40.
TEST(ImageDescriptor, PackedByteAndLocalTableByteExact) {
    struct {
        uint16_t left, top, width, height, interlace, bits;
        bool local;
        const char* descriptor_hex;
        int table_entries;
    } cases[] = {
        {0, 0, 16, 16, 1, 8, false, "2C 00 00 00 00 10 00 10 00 40", 0},
        {0, 0, 16, 16, 1, 4, true, "2C 00 00 00 00 10 00 10 00 C3", 16},
        {0, 0, 16, 16, 0, 4, true, "2C 00 00 00 00 10 00 10 00 83", 16},
        {0x0102, 0x0304, 0x0506, 0x0708, 0, 8, false, "2C 02 01 04 03 06 05 08 07 00", 0},
        {1, 2, 3, 4, 0, 1, true, "2C 01 00 02 00 03 00 04 00 80", 2},
        {0, 0, 1, 1, 0, 8, true, "2C 00 00 00 00 01 00 01 00 87", 256},
        // Only bit 0 of the interlace field counts.
        {0, 0, 1, 1, 0xFFFE, 2, false, "2C 00 00 00 00 01 00 01 00 00", 0},
        {0, 0, 1, 1, 3, 2, true, "2C 00 00 00 00 01 00 01 00 C1", 4},
        // Above 8 bits: the 256 stored entries, then zero padding up to the
        // 2^bits entries the 4-bit field states.
        {0, 0, 1, 1, 0, 9, true, "2C 00 00 00 00 01 00 01 00 88", 512},
        {0, 0, 1, 1, 0, 16, true, "2C 00 00 00 00 01 00 01 00 8F", 65536},
    };
    const colour_table table = numbered_table();
    for (const auto& c : cases) {
        memory_output out;
        // A null table pointer is what selects an image without a local table.
        ASSERT_EQ(unqel::write_image_descriptor(out.sink, c.left, c.top, c.width, c.height, c.interlace, c.bits,
                                                c.local ? &table : nullptr), unqel::gif_write::OK);
        std::string got = out.take();
        std::string want = from_hex(c.descriptor_hex) + numbered_colours(c.table_entries);
        EXPECT_EQ(got.size(), want.size()) << c.descriptor_hex;
        // Compared as a bool because the largest case is 196618 bytes, too long to print. The 40
        // bytes shown cover the descriptor and the first ten colours.
        EXPECT_TRUE(got == want) << c.descriptor_hex << ": got " << hex_bytes(got.substr(0, 40));
    }
}

TEST(ColourTable, EntryCountFollowsTheSizeField) {
    // Above zero the count is 2 to the power ((bits - 1) mod 16) + 1: 17 gives 2 and 20 gives 16.
    // Zero is a case of its own, with one entry.
    struct { int bits; uint32_t entries; } cases[] = {
        {0, 1}, {1, 2}, {2, 4}, {8, 256}, {9, 512}, {16, 65536}, {17, 2}, {20, 16}, {65535, 32768},
    };
    for (const auto& c : cases) EXPECT_EQ(unqel::colour_table_entries(c.bits), c.entries) << "bits " << c.bits;
}

TEST(ColourTable, OnlyRedGreenBlueOfTheFirstEntries) {
    memory_output out;
    ASSERT_EQ(unqel::write_colour_table(out.sink, 1, numbered_table()), unqel::gif_write::OK);
    EXPECT_EQ(hex_bytes(out.take()), "00 FF 5A 01 FE 5B");
}

// A write that fails stops the routine at once with the failure.
TEST(DescriptorWrites, StopAtTheFirstFailedByte) {
    const colour_table table = numbered_table();
    struct {
        const char* what;
        // The byte after this many is the one refused. 10 is three entries and a red, 13 + 100
        // passes the header and 33 entries, and 10 + 47 leaves out just the table's final byte, so
        // a failure on the very last write must be reported too.
        size_t accepted;
        unqel::gif_write (*write)(unqel::buffered_sink&, const colour_table&);
    } cases[] = {
        {"colour table, in entry 3", 10,
         [](unqel::buffered_sink& o, const colour_table& t) { return unqel::write_colour_table(o, 4, t); }},
        {"screen, in the signature", 2,
         [](unqel::buffered_sink& o, const colour_table& t) { return unqel::write_screen_descriptor(o, 1, 1, 8, 0, 8, t); }},
        {"screen, in the global table", 13 + 100,
         [](unqel::buffered_sink& o, const colour_table& t) { return unqel::write_screen_descriptor(o, 1, 1, 8, 0, 8, t); }},
        {"image, in the descriptor", 9,
         [](unqel::buffered_sink& o, const colour_table& t) { return unqel::write_image_descriptor(o, 0, 0, 1, 1, 0, 8, &t); }},
        {"image, in the local table", 10 + 47,
         [](unqel::buffered_sink& o, const colour_table& t) { return unqel::write_image_descriptor(o, 0, 0, 1, 1, 0, 4, &t); }},
        {"image, nothing accepted", 0,
         [](unqel::buffered_sink& o, const colour_table&) { return unqel::write_image_descriptor(o, 0, 0, 1, 1, 0, 4, nullptr); }},
    };
    for (const auto& c : cases) {
        failing_output out(c.accepted);
        EXPECT_EQ(c.write(out.sink, table), unqel::gif_write::FAILED) << c.what;
        EXPECT_EQ(out.written.size(), c.accepted) << c.what;
        // The written size can't show this, as the full sink refuses later bytes as well; the
        // count of refusals can.
        EXPECT_EQ(out.refused_writes, 1) << c.what << ": writing went on after the failure";
    }
}

}  // namespace
