/*
 * Lays out each fixed-size header in a local array, passes it to the buffered sink in one call,
 * then sends the colour table that belongs to it. The size field in the packed byte and the number
 * of entries written are both derived from the same bit count, so the two calculations must change
 * together. A failed write ends the call at once, with the earlier bytes already in the sink's
 * hands.
 */
#include "gif/gif_descriptors.h"

#include <cstring>

#include "core/byte_order.h"
#include "gif/gif_blocks.h"

namespace unqel {

uint32_t colour_table_entries(int bits) {
    if (bits <= 0) return 1;
    // 8 bits give 7 + 1, so 256 entries; 17 bits wrap to 0 + 1, so 2 entries.
    return 1u << (((bits - 1) & 0x0F) + 1);
}

gif_write write_colour_table(buffered_sink& out, int bits, const colour_table& table) {
    uint32_t entries = colour_table_entries(bits);
    for (uint32_t i = 0; i < entries; ++i) {
        for (int k = 0; k < 3; ++k) {
            int byte = i < COLOUR_TABLE_ENTRIES ? table[i * COLOUR_ENTRY_BYTES + k] : 0;
            if (const gif_write status = put_gif_byte(out, byte); status != gif_write::OK) return status;
        }
    }
    return gif_write::OK;
}

gif_write write_screen_descriptor(buffered_sink& out, uint16_t width, uint16_t height, uint16_t colour_resolution,
                                  uint16_t background, int table_bits, const colour_table& table) {
    uint8_t header[GIF_SIGNATURE_SIZE + SCREEN_DESCRIPTOR_SIZE];
    std::memcpy(header, GIF89A_SIGNATURE, GIF_SIGNATURE_SIZE);
    uint8_t* screen = header + GIF_SIGNATURE_SIZE;
    put_le16(screen + 0, width);
    put_le16(screen + 2, height);
    // Resolution 8 with 8 table bits gives 0x80 + 0x70 + 0x07 = 0xF7.
    screen[4] = static_cast<uint8_t>(TABLE_PRESENT_FLAG | (((colour_resolution - 1) * 16) & 0xFF) |
                                     ((table_bits - 1) & 0x0F));
    screen[5] = static_cast<uint8_t>(background & 0xFF);
    screen[6] = 0;   // pixel aspect ratio: not given
    if (const gif_write status = put_gif_bytes(out, header, sizeof header); status != gif_write::OK) return status;
    return write_colour_table(out, table_bits, table);
}

gif_write write_image_descriptor(buffered_sink& out, uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                                 uint16_t interlace, uint16_t bits_per_pixel, const colour_table* local_table) {
    // Only the lowest bit of interlace counts. Interlace 1 with a local table of 4 bits gives 0x40
    // + 0x80 + 0x03 = 0xC3; without a local table the size bits stay 0.
    int packed = (interlace & 1) * INTERLACE_FLAG;
    if (local_table != nullptr) packed |= TABLE_PRESENT_FLAG | ((bits_per_pixel - 1) & 0x0F);
    uint8_t descriptor[1 + IMAGE_DESCRIPTOR_SIZE];
    descriptor[0] = IMAGE_SEPARATOR;
    put_le16(descriptor + 1, left);
    put_le16(descriptor + 3, top);
    put_le16(descriptor + 5, width);
    put_le16(descriptor + 7, height);
    descriptor[9] = static_cast<uint8_t>(packed);
    if (const gif_write status = put_gif_bytes(out, descriptor, sizeof descriptor); status != gif_write::OK) return status;
    if (local_table == nullptr) return gif_write::OK;
    return write_colour_table(out, bits_per_pixel, *local_table);
}

}  // namespace unqel
