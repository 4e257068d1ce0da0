#pragma once
// The fixed parts of the GIF89a file: header, logical screen descriptor,
// image descriptors and colour tables, written to a buffered sink.
#include <cstdint>

#include "gif/buffered_sink.h"
#include "gif/stored_gif.h"

namespace unqel {

// Entries in a table written with `bits` size bits: 2^bits, for the 1 to 16
// bits the descriptors' 4-bit field ((bits - 1) AND 0x0F) can state; wider
// values wrap the way that field does, 0 bits gives 1 entry.
uint32_t colour_table_entries(int bits);

// Red, green, blue of each entry; past the 256 stored entries (more than 8
// bits) the table is padded with zero bytes. FAILED at the first failed write.
gif_write write_colour_table(buffered_sink& out, int bits, const colour_table& table);

// "GIF89a", the logical screen descriptor, the global colour table.
gif_write write_screen_descriptor(buffered_sink& out, uint16_t width, uint16_t height, uint16_t colour_resolution,
                                  uint16_t background, int table_bits, const colour_table& table);

// The image descriptor and, when `local_table` is given, the local table.
gif_write write_image_descriptor(buffered_sink& out, uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                                 uint16_t interlace, uint16_t bits_per_pixel, const colour_table* local_table);

}  // namespace unqel
