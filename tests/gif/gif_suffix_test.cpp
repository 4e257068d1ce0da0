#include "gif/stored_gif.h"

#include <gtest/gtest.h>

#include "gif/stored_gif.h"

namespace {

using unqel::colour_count_bits;
using unqel::fold_letter;
using unqel::is_gif_member;

TEST(FoldLetter, LowerCaseLettersBecomeTheirAlphabetIndexOthersStay) {
    struct { int c; int folded; } cases[] = {
        {'a', 0}, {'g', 6}, {'z', 25},
        {'A', 'A'}, {'G', 'G'}, {'Z', 'Z'},
        {'.', '.'}, {'0', '0'}, {'`', '`'}, {'{', '{'}, {0, 0}, {0xE9, 0xE9},
    };
    for (const auto& c : cases) EXPECT_EQ(fold_letter(c.c), c.folded) << "character " << c.c;
}

TEST(IsGifMember, ExactlyTheListedSuffixesInTheirOwnCase) {
    struct { const char* name; int expected; } cases[] = {
        {"pic.gif", 1},
        {"PIC.GIF", 1},
        {"dir/sub/pic.gif", 1},
        {".gif", 1},
        {"a.GIF", 1},
        {"Pic.Gif", 0},
        {"pic.gIF", 0},
        {"pic.GIf", 0},
        {"pic.gif.bak", 0},
        {"picgif", 0},
        {"pic.gi", 0},
        {"gif", 0},
        {"if", 0},
        {"", 0},
        {"pic.jpg", 0},
        {"pic_gif", 0},
        // Letters fold to 0 ... 25, so control characters with those
        // values compare equal to them.
        {"pic.\x06\x08\x05", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(is_gif_member(c.name), c.expected) << '"' << c.name << '"';
}

TEST(ColourCountBits, SmallestTableHoldingTheCount) {
    struct { int count; int bits; } cases[] = {
        {-32768, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4},
        {16, 4}, {17, 5}, {32, 5}, {33, 6}, {64, 6}, {65, 7}, {128, 7}, {129, 8}, {256, 8}, {32767, 8},
    };
    for (const auto& c : cases) EXPECT_EQ(colour_count_bits(c.count), c.bits) << "count " << c.count;
}

TEST(StoredGifHeader, FieldsDecodeLittleEndianAndTheCountSigned) {
    uint8_t bytes[unqel::STORED_GIF_HEADER_SIZE] = {'Q', 'E', 'L', '0', '0', '0',
                                                    0x40, 0x01, 0xC8, 0x00, 0x08, 0x00, 0x07, 0x01, 0xFF, 0xFF};
    bytes[16] = 0x11;
    bytes[16 + 1023] = 0x99;
    auto h = unqel::decode_stored_gif_header(bytes);
    EXPECT_EQ(h.screen_width, 320);
    EXPECT_EQ(h.screen_height, 200);
    EXPECT_EQ(h.colour_resolution, 8);
    EXPECT_EQ(h.background, 0x107);
    EXPECT_EQ(h.colour_count, -1);
    EXPECT_EQ(h.global_table[0], 0x11);
    EXPECT_EQ(h.global_table[1023], 0x99);

    uint8_t image_bytes[unqel::STORED_IMAGE_HEADER_SIZE] = {1, 0, 2, 0, 0x10, 0x00, 0x00, 0x01, 1, 0, 4, 0, 1, 0, 0x77};
    auto i = unqel::decode_stored_image_header(image_bytes);
    EXPECT_EQ(i.left, 1);
    EXPECT_EQ(i.top, 2);
    EXPECT_EQ(i.width, 16);
    EXPECT_EQ(i.height, 256);
    EXPECT_EQ(i.interlace, 1);
    EXPECT_EQ(i.bits_per_pixel, 4);
    EXPECT_EQ(i.has_local_table, 1);
    EXPECT_EQ(i.local_table[0], 0x77);
}

}  // namespace
