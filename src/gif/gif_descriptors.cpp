#include "gif/gif_descriptors.h"

namespace unqel {

namespace {

constexpr int IMAGE_SEPARATOR = 0x2C;   // ','
constexpr int TABLE_PRESENT_FLAG = 0x80;
constexpr int INTERLACE_FLAG = 0x40;

uint8_t low_byte(unsigned value) { return static_cast<uint8_t>(value & 0xFF); }
uint8_t high_byte(unsigned value) { return static_cast<uint8_t>((value >> 8) & 0xFF); }

}  // namespace

uint32_t colour_table_entries(int bits) {
    if (bits <= 0) return 1;
    return 1u << (((bits - 1) & 0x0F) + 1);
}

int write_colour_table(byte_sink& out, int bits, const colour_table& table) {
    uint32_t entries = colour_table_entries(bits);
    for (uint32_t i = 0; i < entries; ++i) {
        for (int k = 0; k < 3; ++k) {
            int byte = i < COLOUR_TABLE_ENTRIES ? table[i * COLOUR_ENTRY_BYTES + k] : 0;
            if (int status = put_gif_byte(out, byte); status != 0) return status;
        }
    }
    return 0;
}

int write_screen_descriptor(byte_sink& out, uint16_t width, uint16_t height, uint16_t colour_resolution,
                            uint16_t background, int table_bits, const colour_table& table) {
    const uint8_t header[] = {
        'G', 'I', 'F', '8', '9', 'a',
        low_byte(width), high_byte(width),
        low_byte(height), high_byte(height),
        static_cast<uint8_t>(TABLE_PRESENT_FLAG | low_byte((colour_resolution - 1) * 16) | ((table_bits - 1) & 0x0F)),
        low_byte(background),
        0,   // pixel aspect ratio: not given
    };
    if (int status = put_gif_bytes(out, header, sizeof header); status != 0) return status;
    return write_colour_table(out, table_bits, table);
}

int write_image_descriptor(byte_sink& out, uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                           uint16_t interlace, uint16_t bits_per_pixel, const colour_table* local_table) {
    int packed = (interlace & 1) * INTERLACE_FLAG;
    if (local_table != nullptr) packed |= TABLE_PRESENT_FLAG | ((bits_per_pixel - 1) & 0x0F);
    const uint8_t descriptor[] = {
        IMAGE_SEPARATOR,
        low_byte(left), high_byte(left),
        low_byte(top), high_byte(top),
        low_byte(width), high_byte(width),
        low_byte(height), high_byte(height),
        static_cast<uint8_t>(packed),
    };
    if (int status = put_gif_bytes(out, descriptor, sizeof descriptor); status != 0) return status;
    if (local_table == nullptr) return 0;
    return write_colour_table(out, bits_per_pixel, *local_table);
}

}  // namespace unqel
