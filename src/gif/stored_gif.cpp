/*
 * Converts the fixed-size headers of a stored-GIF stream between raw bytes and structs, and
 * derives a colour table's size bits and a member's GIF status. A record's decoder and encoder
 * mirror each other field by field, so encoding a decoded header gives back the same bytes. No
 * state is kept and field values pass through unjudged, signature included, so callers decide what
 * they accept.
 */
#include "gif/stored_gif.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"

#include "core/dos_name_rules.h"

namespace unqel {

namespace {

// Offsets in the stored-GIF header.
constexpr int SCREEN_WIDTH_AT = STORED_SIGNATURE_SIZE;
// Each offset builds on the one before: the fields start at 6, 8, 10, 12 and 14, and the table at
// 16.
constexpr int SCREEN_HEIGHT_AT = SCREEN_WIDTH_AT + 2;
constexpr int COLOUR_RESOLUTION_AT = SCREEN_HEIGHT_AT + 2;
constexpr int BACKGROUND_AT = COLOUR_RESOLUTION_AT + 2;
constexpr int COLOUR_COUNT_AT = BACKGROUND_AT + 2;
constexpr int GLOBAL_TABLE_AT = COLOUR_COUNT_AT + 2;
// 16 + 1024 = 1040: a field added or resized without adjusting the header size stops the build
// here.
static_assert(GLOBAL_TABLE_AT + COLOUR_TABLE_BYTES == STORED_GIF_HEADER_SIZE);

// Offsets in the image header.
constexpr int LEFT_AT = 0;
constexpr int TOP_AT = 2;
constexpr int WIDTH_AT = 4;
constexpr int HEIGHT_AT = 6;
constexpr int INTERLACE_AT = 8;
constexpr int BITS_PER_PIXEL_AT = 10;
constexpr int HAS_LOCAL_TABLE_AT = 12;
constexpr int LOCAL_TABLE_AT = 14;
static_assert(LOCAL_TABLE_AT + COLOUR_TABLE_BYTES == STORED_IMAGE_HEADER_SIZE);

}  // namespace

stored_gif_header decode_stored_gif_header(const uint8_t* bytes) {
    stored_gif_header h;
    std::copy_n(bytes, STORED_SIGNATURE_SIZE, h.signature.begin());
    h.screen_width = get_le16(bytes + SCREEN_WIDTH_AT);
    h.screen_height = get_le16(bytes + SCREEN_HEIGHT_AT);
    h.colour_resolution = get_le16(bytes + COLOUR_RESOLUTION_AT);
    h.background = get_le16(bytes + BACKGROUND_AT);
    // The cast keeps the bit pattern, so stored 0xFFFF becomes -1; the encoder's cast back
    // restores 0xFFFF.
    h.colour_count = static_cast<int16_t>(get_le16(bytes + COLOUR_COUNT_AT));
    std::copy_n(bytes + GLOBAL_TABLE_AT, COLOUR_TABLE_BYTES, h.global_table.begin());
    return h;
}

void encode_stored_gif_header(const stored_gif_header& h, uint8_t* bytes) {
    std::copy_n(h.signature.begin(), STORED_SIGNATURE_SIZE, bytes);
    put_le16(bytes + SCREEN_WIDTH_AT, h.screen_width);
    put_le16(bytes + SCREEN_HEIGHT_AT, h.screen_height);
    put_le16(bytes + COLOUR_RESOLUTION_AT, h.colour_resolution);
    put_le16(bytes + BACKGROUND_AT, h.background);
    put_le16(bytes + COLOUR_COUNT_AT, static_cast<uint16_t>(h.colour_count));
    std::copy_n(h.global_table.begin(), COLOUR_TABLE_BYTES, bytes + GLOBAL_TABLE_AT);
}

stored_image_header decode_stored_image_header(const uint8_t* bytes) {
    stored_image_header h;
    h.left = get_le16(bytes + LEFT_AT);
    h.top = get_le16(bytes + TOP_AT);
    h.width = get_le16(bytes + WIDTH_AT);
    h.height = get_le16(bytes + HEIGHT_AT);
    h.interlace = get_le16(bytes + INTERLACE_AT);
    h.bits_per_pixel = get_le16(bytes + BITS_PER_PIXEL_AT);
    h.has_local_table = get_le16(bytes + HAS_LOCAL_TABLE_AT);
    // Copied whatever has_local_table says, because the table's 1024 bytes are part of every image
    // header.
    std::copy_n(bytes + LOCAL_TABLE_AT, COLOUR_TABLE_BYTES, h.local_table.begin());
    return h;
}

void encode_stored_image_header(const stored_image_header& h, uint8_t* bytes) {
    put_le16(bytes + LEFT_AT, h.left);
    put_le16(bytes + TOP_AT, h.top);
    put_le16(bytes + WIDTH_AT, h.width);
    put_le16(bytes + HEIGHT_AT, h.height);
    put_le16(bytes + INTERLACE_AT, h.interlace);
    put_le16(bytes + BITS_PER_PIXEL_AT, h.bits_per_pixel);
    put_le16(bytes + HAS_LOCAL_TABLE_AT, h.has_local_table);
    std::copy_n(h.local_table.begin(), COLOUR_TABLE_BYTES, bytes + LOCAL_TABLE_AT);
}

stored_extension_header decode_stored_extension_header(const uint8_t* bytes) {
    // A stored length of 0x80000000 or more comes out negative, which lets a caller tell it by its
    // sign.
    return {static_cast<int32_t>(get_le32(bytes))};
}

void encode_stored_extension_header(const stored_extension_header& h, uint8_t* bytes) {
    put_le32(bytes, static_cast<uint32_t>(h.length));
}

// The smallest b from 1 to 8 with 2^b >= colour_count: 16 gives 4, 17 gives 5. Counts of 2 or
// less, zero and negative included, give 1; counts above 256 stay at 8.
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
