#pragma once
// The stored-GIF stream that .gif members hold, written from a GIF's parts:
// the header (screen and global colour table padded to 256 entries), image
// records (header, then the pixels as the GIF carries them), extension
// records (the extension's bytes after its '!') and the trailer. The
// records' layout is the one in gif/stored_gif.h; what is chosen here is
// what of the GIF goes into which field.
#include <array>
#include <cstdint>

#include "gif/stored_gif.h"

namespace qelpack {

constexpr int GIF_TABLE_ENTRIES = 256;
using rgb_table = std::array<uint8_t, GIF_TABLE_ENTRIES * 3>;   // red, green, blue per entry

struct gif_screen {
    uint16_t width = 0;
    uint16_t height = 0;
    int colour_resolution = 1;     // 1 to 8 bits
    uint8_t background = 0;
    bool has_global_table = false;
    int global_bits = 1;           // the table holds 2^bits entries
    rgb_table global_table{};
};

struct gif_image {
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    bool interlaced = false;
    bool has_local_table = false;
    int local_bits = 1;
    rgb_table local_table{};
    int lzw_code_size = 2;         // the image data's minimum code size, 1 to 8
};

// The record's bits per pixel: the local table's size bits when there is a
// local table (the extractor writes both from this one field), else the LZW
// code size, which every pixel of the image fits.
int stored_bits_per_pixel(const gif_image& image);

// The record heads in the stream: the tag and the fixed part after it.
constexpr int IMAGE_RECORD_HEAD_SIZE = unqel::RECORD_TAG_SIZE + unqel::STORED_IMAGE_HEADER_SIZE;
constexpr int EXTENSION_RECORD_HEAD_SIZE = unqel::RECORD_TAG_SIZE + unqel::STORED_EXTENSION_HEADER_SIZE;

void encode_stored_header(const gif_screen& screen, uint8_t* out);       // STORED_GIF_HEADER_SIZE
void encode_image_record_head(const gif_image& image, uint8_t* out);     // IMAGE_RECORD_HEAD_SIZE
// `extension_bytes` at most INT32_MAX, the record's signed length.
void encode_extension_record_head(uint32_t extension_bytes, uint8_t* out);  // EXTENSION_RECORD_HEAD_SIZE

}  // namespace qelpack
