/*
 * Checks how a stored GIF's fields are read: the table size derived from a colour count, and the
 * decoding of the screen and image headers from raw bytes.
 */
#include "gif/stored_gif.h"

#include <gtest/gtest.h>

#include "gif/stored_gif.h"

namespace {

using unqel::colour_count_bits;

TEST(ColourCountBits, SmallestTableHoldingTheCount) {
    // The result is the smallest number of bits from 1 to 8 whose power of two reaches the count:
    // 5 needs 3, as 4 is too few. Negative counts and zero still get 1, and 32767 stops at 8.
    struct { int count; int bits; } cases[] = {
        {-32768, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4},
        {16, 4}, {17, 5}, {32, 5}, {33, 6}, {64, 6}, {65, 7}, {128, 7}, {129, 8}, {256, 8}, {32767, 8},
    };
    for (const auto& c : cases) EXPECT_EQ(colour_count_bits(c.count), c.bits) << "count " << c.count;
}

TEST(StoredGifHeader, FieldsDecodeLittleEndianAndTheCountSigned) {
    uint8_t bytes[unqel::STORED_GIF_HEADER_SIZE] = {'Q', 'E', 'L', '0', '0', '0',
                                                    0x40, 0x01, 0xC8, 0x00, 0x08, 0x00, 0x07, 0x01, 0xFF, 0xFF};
    // Marks the first and last byte of the 1024-byte table, which starts after six signature bytes
    // and five 16-bit fields.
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
