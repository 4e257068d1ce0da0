#include "gif/stored_gif.h"

#include <cstring>

#include <algorithm>

#include "core/dos_name_rules.h"

namespace unqel {

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

stored_gif_header decode_stored_gif_header(const uint8_t* bytes) {
    stored_gif_header h;
    std::copy_n(bytes, STORED_SIGNATURE_SIZE, h.signature.begin());
    h.screen_width = le16(bytes + 6);
    h.screen_height = le16(bytes + 8);
    h.colour_resolution = le16(bytes + 10);
    h.background = le16(bytes + 12);
    h.colour_count = static_cast<int16_t>(le16(bytes + 14));
    std::copy_n(bytes + 16, COLOUR_TABLE_BYTES, h.global_table.begin());
    return h;
}

stored_image_header decode_stored_image_header(const uint8_t* bytes) {
    stored_image_header h;
    h.left = le16(bytes + 0);
    h.top = le16(bytes + 2);
    h.width = le16(bytes + 4);
    h.height = le16(bytes + 6);
    h.interlace = le16(bytes + 8);
    h.bits_per_pixel = le16(bytes + 10);
    h.has_local_table = le16(bytes + 12);
    std::copy_n(bytes + 14, COLOUR_TABLE_BYTES, h.local_table.begin());
    return h;
}

int colour_count_bits(int colour_count) {
    if (colour_count > 128) return 8;
    if (colour_count > 64) return 7;
    if (colour_count > 32) return 6;
    if (colour_count > 16) return 5;
    if (colour_count > 8) return 4;
    if (colour_count > 4) return 3;
    if (colour_count > 2) return 2;
    return 1;
}

int is_gif_member(const char* name) {
    return has_gif_suffix(name) ? 1 : 0;
}

}  // namespace unqel
