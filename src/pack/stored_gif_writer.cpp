#include "pack/stored_gif_writer.h"

#include <algorithm>
#include <cstring>

namespace qelpack {

namespace {

static_assert(GIF_TABLE_ENTRIES == unqel::COLOUR_TABLE_ENTRIES);

// 256 entries of red, green, blue and an unused zero byte; entries past
// the GIF's table are zero.
unqel::colour_table stored_colour_table(const rgb_table& table, int bits) {
    unqel::colour_table stored{};
    int entries = 1 << bits;
    for (int i = 0; i < entries && i < GIF_TABLE_ENTRIES; ++i)
        std::copy_n(table.begin() + 3 * i, 3, stored.begin() + i * unqel::COLOUR_ENTRY_BYTES);
    return stored;
}

}  // namespace

int stored_bits_per_pixel(const gif_image& image) {
    return image.has_local_table ? image.local_bits : image.lzw_code_size;
}

void encode_stored_header(const gif_screen& screen, uint8_t* out) {
    unqel::stored_gif_header h;
    std::copy_n(unqel::STORED_GIF_SIGNATURE, unqel::STORED_SIGNATURE_SIZE, h.signature.begin());
    h.screen_width = screen.width;
    h.screen_height = screen.height;
    h.colour_resolution = static_cast<uint16_t>(screen.colour_resolution);
    // The extractor always writes a global table. Without one in the GIF
    // the background index means nothing and becomes 0, and the table is
    // the two-entry grey ramp (0,0,0), (1,1,1), which readers that build a
    // default palette take for none.
    h.background = screen.has_global_table ? screen.background : 0;
    int bits = screen.has_global_table ? screen.global_bits : 1;
    h.colour_count = static_cast<int16_t>(1 << bits);   // the colour count the table size bits come back from
    if (screen.has_global_table) {
        h.global_table = stored_colour_table(screen.global_table, bits);
    } else {
        std::fill_n(h.global_table.begin() + unqel::COLOUR_ENTRY_BYTES, 3, uint8_t{1});
    }
    unqel::encode_stored_gif_header(h, out);
}

void encode_image_record_head(const gif_image& image, uint8_t* out) {
    out[0] = unqel::RECORD_IMAGE;
    unqel::stored_image_header h;
    h.left = image.left;
    h.top = image.top;
    h.width = image.width;
    h.height = image.height;
    h.interlace = image.interlaced ? 1 : 0;
    h.bits_per_pixel = static_cast<uint16_t>(stored_bits_per_pixel(image));
    h.has_local_table = image.has_local_table ? 1 : 0;
    if (image.has_local_table) h.local_table = stored_colour_table(image.local_table, image.local_bits);
    unqel::encode_stored_image_header(h, out + unqel::RECORD_TAG_SIZE);
}

void encode_extension_record_head(uint32_t extension_bytes, uint8_t* out) {
    out[0] = unqel::RECORD_EXTENSION;
    unqel::encode_stored_extension_header({static_cast<int32_t>(extension_bytes)}, out + unqel::RECORD_TAG_SIZE);
}

}  // namespace qelpack
