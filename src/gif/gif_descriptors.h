#pragma once
// The fixed parts of the GIF89a file: header, logical screen descriptor,
// image descriptors and colour tables, and the one-byte writer through which
// every byte of the GIF (the LZW data too) reaches the current output stream.
#include <cstdint>
#include <cstdio>

#include "extract/output_sink.h"
#include "gif/stored_gif.h"

namespace unqel {

constexpr int GIF_WRITE_FAILED = -1;   // the output stream reported a failed write

// Puts one byte into the current output stream: 0, or GIF_WRITE_FAILED.
// Inline because every byte of the LZW data comes this way; the program is
// single-threaded, so the stream needs no locking per byte.
inline int put_gif_byte(int byte) {
    return putc_unlocked(byte, output_stream) == EOF ? GIF_WRITE_FAILED : 0;
}

// Entries in a table written with `bits` size bits: 2^bits, for the 1 to 16
// bits the descriptors' 4-bit field ((bits - 1) AND 0x0F) can state; wider
// values wrap the way that field does, 0 bits gives 1 entry.
uint32_t colour_table_entries(int bits);

// Red, green, blue of each entry; past the 256 stored entries (more than 8
// bits) the table is padded with zero bytes. 0 or the first failed write.
int write_colour_table(int bits, const colour_table& table);

// "GIF89a", the logical screen descriptor, the global colour table.
int write_screen_descriptor(uint16_t width, uint16_t height, uint16_t colour_resolution,
                            uint16_t background, int table_bits, const colour_table& table);

// The image descriptor and, when `local_table` is given, the local table.
int write_image_descriptor(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                           uint16_t interlace, uint16_t bits_per_pixel, const colour_table* local_table);

}  // namespace unqel
