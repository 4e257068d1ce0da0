// The stored-GIF records through the one encoder and the one decoder both
// programs use: every field comes back as it went in, and the bytes are
// the ones the independent stream builder of the tests writes, so that the
// layout itself is pinned and not only the two functions' agreement.
#include "gif/stored_gif.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "support/stored_gif_builder.h"

namespace {

using unqel::colour_table;

// The table as the builder writes it: the palette's entries (zero past its
// end) and `unused` as the fourth byte of each.
colour_table table_of(const test_support::palette& colours, uint8_t unused) {
    // Value-initialised to zero, then filled entry by entry, so every byte of the comparison table
    // is defined.
    colour_table t{};
    for (size_t i = 0; i < unqel::COLOUR_TABLE_ENTRIES; ++i) {
        test_support::rgb c = i < colours.size() ? colours[i] : test_support::rgb{};
        t[i * unqel::COLOUR_ENTRY_BYTES + 0] = c.red;
        t[i * unqel::COLOUR_ENTRY_BYTES + 1] = c.green;
        t[i * unqel::COLOUR_ENTRY_BYTES + 2] = c.blue;
        // Entries past the palette's end get the fourth byte too: with 100 colours and 0xFF, entry
        // 100 is 00 00 00 FF.
        t[i * unqel::COLOUR_ENTRY_BYTES + 3] = unused;
    }
    return t;
}

// The explicit size keeps zero bytes, which occur throughout these records; a string made from the
// pointer alone would end at the first one.
std::string bytes_of(const uint8_t* bytes, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

TEST(StoredGifRecords, HeaderRoundTripsInTheBuildersLayout) {
    struct header_case {
        const char* what;
        test_support::stored_screen screen;
    };
    test_support::stored_screen plain;
    plain.colours = test_support::grey_palette(2);
    test_support::stored_screen distinct;   // every field a value no other field has
    distinct.signature = "QEL000";
    // The two bytes differ as well, here and in the fields below, so a swapped byte order shows up
    // just as two swapped fields do.
    distinct.width = 0x0102;
    distinct.height = 0x0304;
    distinct.colour_resolution = 0x0506;
    distinct.background = 0x0708;
    distinct.colour_count = 0x090A;
    distinct.colours = test_support::random_palette(256, 7);
    distinct.unused_byte = 0xC3;
    test_support::stored_screen extreme;
    extreme.signature = "XYZ\xff\x01";
    extreme.width = 0xFFFF;
    extreme.height = 0;
    extreme.colour_resolution = 0x8000;
    extreme.background = 0xFFFE;
    // A negative count that also disagrees with the 100 colours given: both functions have to
    // carry the field as it is, without clamping it or deriving it from the table.
    extreme.colour_count = -2;
    extreme.colours = test_support::random_palette(100, 8);
    extreme.unused_byte = 0xFF;
    const header_case cases[] = {{"a plain screen", plain}, {"distinct fields", distinct}, {"extremes", extreme}};
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string built = test_support::stored_gif_header(c.screen);
        // Fatal on a mismatch, because the signature loop below indexes into `built`.
        ASSERT_EQ(built.size(), static_cast<size_t>(unqel::STORED_GIF_HEADER_SIZE));

        unqel::stored_gif_header h;
        // The signature is taken from the built bytes and not from the case, so this test shows
        // that it is carried through at the start of the header, not how the builder fills it from
        // a shorter text.
        for (size_t i = 0; i < h.signature.size(); ++i) h.signature[i] = static_cast<uint8_t>(built[i]);
        h.screen_width = c.screen.width;
        h.screen_height = c.screen.height;
        h.colour_resolution = c.screen.colour_resolution;
        h.background = c.screen.background;
        h.colour_count = c.screen.colour_count;
        h.global_table = table_of(c.screen.colours, c.screen.unused_byte);

        uint8_t encoded[unqel::STORED_GIF_HEADER_SIZE];
        unqel::encode_stored_gif_header(h, encoded);
        EXPECT_EQ(bytes_of(encoded, sizeof encoded), built);
        // The decoder reads the encoder's output, so it is the comparison above that ties what it
        // reads to the builder's layout.
        EXPECT_TRUE(unqel::decode_stored_gif_header(encoded) == h);
    }
}

TEST(StoredGifRecords, ImageHeaderRoundTripsInTheBuildersLayout) {
    struct image_case {
        const char* what;
        test_support::stored_image image;
    };
    test_support::stored_image plain;
    plain.width = 16;
    plain.height = 9;
    test_support::stored_image distinct;
    distinct.left = 0x0102;
    distinct.top = 0x0304;
    distinct.width = 0x0506;
    distinct.height = 0x0708;
    // Flag-like fields get values other than 0 and 1 here and below, so a codec that reduced them
    // to true or false would fail the round trip.
    distinct.interlace = 0x090A;
    distinct.bits_per_pixel = 0x0B0C;
    distinct.has_local_table = 0x0D0E;
    distinct.colours = test_support::random_palette(256, 9);
    distinct.unused_byte = 0x3C;
    test_support::stored_image extreme;
    extreme.left = 0xFFFF;
    extreme.top = 0x8000;
    extreme.width = 0xFFFF;
    extreme.height = 0xFFFF;
    extreme.interlace = 1;
    extreme.bits_per_pixel = 0;
    extreme.has_local_table = 0xFFFF;
    extreme.colours = test_support::random_palette(3, 10);
    const image_case cases[] = {{"a plain image", plain}, {"distinct fields", distinct}, {"extremes", extreme}};
    for (const image_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string record;
        // Nothing is added after the header although width and height are not zero, which is why
        // the size check below counts only tag and header.
        test_support::add_image(record, c.image);   // tag, header, no pixels
        ASSERT_EQ(record.size(), static_cast<size_t>(unqel::RECORD_TAG_SIZE + unqel::STORED_IMAGE_HEADER_SIZE));
        EXPECT_EQ(record[0], unqel::RECORD_IMAGE);

        unqel::stored_image_header h;
        h.left = c.image.left;
        h.top = c.image.top;
        h.width = c.image.width;
        h.height = c.image.height;
        h.interlace = c.image.interlace;
        h.bits_per_pixel = c.image.bits_per_pixel;
        h.has_local_table = c.image.has_local_table;
        h.local_table = table_of(c.image.colours, c.image.unused_byte);

        uint8_t encoded[unqel::STORED_IMAGE_HEADER_SIZE];
        unqel::encode_stored_image_header(h, encoded);
        // The encoder writes the header without its tag, so the tag is cut off the built record
        // before comparing.
        EXPECT_EQ(bytes_of(encoded, sizeof encoded), record.substr(unqel::RECORD_TAG_SIZE));
        EXPECT_TRUE(unqel::decode_stored_image_header(encoded) == h);
        // The record size covers tag, header and one byte per pixel: 16 by 9 adds 144. The extreme
        // image adds 65535 * 65535 = 4294836225, more than a signed 32-bit int holds, hence the
        // 64-bit operand.
        EXPECT_EQ(unqel::stored_image_record_size(c.image.width, c.image.height),
                  record.size() + uint64_t{c.image.width} * c.image.height);
    }
}

TEST(StoredGifRecords, ExtensionHeaderRoundTripsItsSignedLength) {
    // 0x01020304 has four different bytes and so pins the byte order; the negative lengths show
    // that the sign survives, since no value is refused or clamped at this level.
    for (int32_t length : {0, 1, 255, 0x01020304, INT32_MAX, -1, INT32_MIN}) {
        SCOPED_TRACE(length);
        std::string record;
        // The data is empty whatever the length says, so the record ends right after the header
        // and only the length field is under test.
        test_support::add_extension(record, length, "");
        ASSERT_EQ(record.size(), static_cast<size_t>(unqel::RECORD_TAG_SIZE + unqel::STORED_EXTENSION_HEADER_SIZE));
        EXPECT_EQ(record[0], unqel::RECORD_EXTENSION);

        uint8_t encoded[unqel::STORED_EXTENSION_HEADER_SIZE];
        unqel::encode_stored_extension_header({length}, encoded);
        EXPECT_EQ(bytes_of(encoded, sizeof encoded), record.substr(unqel::RECORD_TAG_SIZE));
        EXPECT_EQ(unqel::decode_stored_extension_header(encoded).length, length);
    }
    // The sum is 4294967300, which 32-bit arithmetic would wrap to 4; the size has to be computed
    // in 64 bits.
    EXPECT_EQ(unqel::stored_extension_record_size(0xFFFFFFFFu), 5 + uint64_t{0xFFFFFFFFu});
}

}  // namespace
