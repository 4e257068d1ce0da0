#include "pack/stored_gif_writer.h"

#include <algorithm>
#include <cstring>

#include "gif/stored_gif.h"

namespace qelpack {

namespace {

static_assert(STORED_HEADER_BYTES == unqel::STORED_GIF_HEADER_SIZE);
static_assert(IMAGE_RECORD_HEAD_BYTES == 1 + unqel::STORED_IMAGE_HEADER_SIZE);
static_assert(GIF_TABLE_ENTRIES == unqel::COLOUR_TABLE_ENTRIES);

void put_le16(uint8_t* out, unsigned value) {
    out[0] = static_cast<uint8_t>(value & 0xFF);
    out[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// 256 entries of red, green, blue and an unused zero byte; entries past
// the GIF's table are zero.
void put_colour_table(uint8_t* out, const rgb_table& table, int bits) {
    std::memset(out, 0, unqel::COLOUR_TABLE_BYTES);
    int entries = 1 << bits;
    for (int i = 0; i < entries && i < GIF_TABLE_ENTRIES; ++i)
        std::copy_n(table.begin() + 3 * i, 3, out + i * unqel::COLOUR_ENTRY_BYTES);
}

}  // namespace

int stored_bits_per_pixel(const gif_image& image) {
    return image.has_local_table ? image.local_bits : image.lzw_code_size;
}

uint64_t image_record_size(uint16_t width, uint16_t height) {
    return IMAGE_RECORD_HEAD_BYTES + static_cast<uint64_t>(width) * height;
}

uint64_t extension_record_size(uint32_t extension_bytes) {
    return EXTENSION_RECORD_HEAD_BYTES + extension_bytes;
}

void encode_stored_header(const gif_screen& screen, uint8_t* out) {
    std::memcpy(out, unqel::STORED_GIF_SIGNATURE, unqel::STORED_SIGNATURE_SIZE);
    put_le16(out + 6, screen.width);
    put_le16(out + 8, screen.height);
    put_le16(out + 10, static_cast<unsigned>(screen.colour_resolution));
    // The extractor always writes a global table. Without one in the GIF
    // the background index means nothing and becomes 0, and the table is
    // the two-entry grey ramp (0,0,0), (1,1,1), which readers that build a
    // default palette take for none.
    put_le16(out + 12, screen.has_global_table ? screen.background : 0);
    int bits = screen.has_global_table ? screen.global_bits : 1;
    put_le16(out + 14, 1u << bits);   // the colour count the table size bits come back from
    if (screen.has_global_table) {
        put_colour_table(out + 16, screen.global_table, bits);
    } else {
        std::memset(out + 16, 0, unqel::COLOUR_TABLE_BYTES);
        std::memset(out + 16 + unqel::COLOUR_ENTRY_BYTES, 1, 3);
    }
}

void encode_image_record_head(const gif_image& image, uint8_t* out) {
    out[0] = unqel::RECORD_IMAGE;
    uint8_t* h = out + 1;
    put_le16(h + 0, image.left);
    put_le16(h + 2, image.top);
    put_le16(h + 4, image.width);
    put_le16(h + 6, image.height);
    put_le16(h + 8, image.interlaced ? 1 : 0);
    put_le16(h + 10, static_cast<unsigned>(stored_bits_per_pixel(image)));
    put_le16(h + 12, image.has_local_table ? 1 : 0);
    if (image.has_local_table) {
        put_colour_table(h + 14, image.local_table, image.local_bits);
    } else {
        std::memset(h + 14, 0, unqel::COLOUR_TABLE_BYTES);
    }
}

void encode_extension_record_head(uint32_t extension_bytes, uint8_t* out) {
    out[0] = unqel::RECORD_EXTENSION;
    out[1] = static_cast<uint8_t>(extension_bytes & 0xFF);
    out[2] = static_cast<uint8_t>((extension_bytes >> 8) & 0xFF);
    out[3] = static_cast<uint8_t>((extension_bytes >> 16) & 0xFF);
    out[4] = static_cast<uint8_t>((extension_bytes >> 24) & 0xFF);
}

uint8_t trailer_record_tag() { return unqel::RECORD_TRAILER; }

}  // namespace qelpack
