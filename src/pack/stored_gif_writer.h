#pragma once
// The stored-GIF stream that .gif members hold, written from a GIF's parts:
// the 1040-byte header (screen and global colour table padded to 256
// entries), image records (header, then the pixels as the GIF carries them),
// extension records (the extension's bytes after its '!') and the trailer.
#include <array>
#include <cstdint>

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

// Sizes in the stream, for the archive's limits before anything is written.
constexpr uint64_t STORED_HEADER_BYTES = 1040;
constexpr uint64_t IMAGE_RECORD_HEAD_BYTES = 1 + 1038;   // tag and image header
constexpr uint64_t EXTENSION_RECORD_HEAD_BYTES = 1 + 4;  // tag and length
constexpr uint64_t TRAILER_RECORD_BYTES = 1;

uint64_t image_record_size(uint16_t width, uint16_t height);
uint64_t extension_record_size(uint32_t extension_bytes);

void encode_stored_header(const gif_screen& screen, uint8_t* out);       // STORED_HEADER_BYTES
void encode_image_record_head(const gif_image& image, uint8_t* out);     // IMAGE_RECORD_HEAD_BYTES
void encode_extension_record_head(uint32_t extension_bytes, uint8_t* out);  // EXTENSION_RECORD_HEAD_BYTES
uint8_t trailer_record_tag();

}  // namespace qelpack
