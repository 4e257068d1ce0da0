#pragma once
// Writes stored-GIF streams, the content of .gif members: the 1040-byte
// header (signature, screen, global colour table), then tagged records
// (pad, image with or without a local table, extension, trailer) and any
// stray bytes a test wants between them. Every field can be set to a value
// a careful writer would never use.
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const rgb&) const = default;
};
using palette = std::vector<rgb>;   // entries past its end are written as zero

struct stored_screen {
    std::string signature = "QEL000";   // written as 6 bytes, cut or zero-padded
    uint16_t width = 1;
    uint16_t height = 1;
    uint16_t colour_resolution = 8;
    uint16_t background = 0;
    int16_t colour_count = 256;
    palette colours;
    uint8_t unused_byte = 0xA5;         // byte 3 of each table entry, never part of the GIF
};

struct stored_image {
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t interlace = 0;
    uint16_t bits_per_pixel = 8;
    uint16_t has_local_table = 0;
    palette colours;                    // the local table
    uint8_t unused_byte = 0x5A;
    std::string pixels;                 // normally width x height bytes; shorter to truncate
};

// The 1040-byte header.
std::string stored_gif_header(const stored_screen& screen);

// Records appended to a stream.
void add_pad(std::string& stream, int count = 1);
void add_image(std::string& stream, const stored_image& image);
// Tag 2, the length (by default the size of `bytes`), then `bytes`.
void add_extension(std::string& stream, const std::string& bytes);
void add_extension(std::string& stream, int32_t length, const std::string& bytes);
void add_trailer(std::string& stream);

// A GIF extension's bytes as the record carries them: label, data split in
// sub-blocks of at most 255 bytes, terminator.
std::string extension_bytes(uint8_t label, const std::string& data);

// The smallest whole stream: a 1 x 1 screen of two colours (black and
// white), one white pixel at one bit per pixel, the trailer.
std::string one_pixel_stored_gif();
// A width x height screen of the same two colours, one image of `pixels`
// (one byte a pixel, 0 or 1) at one bit per pixel, the trailer.
std::string two_colour_stored_gif(uint16_t width, uint16_t height, const std::string& pixels);

// Test content.
palette grey_palette(int entries);
palette random_palette(int entries, uint32_t seed);
std::string random_pixels(size_t count, int bits_per_pixel, uint32_t seed);
// Smooth gradients with noise, in 0 ... 2^bits - 1: compresses like a photograph.
std::string photo_pixels(int width, int height, int bits_per_pixel, uint32_t seed);

// The rows of an image in the order an interlaced GIF carries them
// (rows 0, 8, 16, ..., then 4, 12, ..., then 2, 6, ..., then 1, 3, ...),
// and back.
std::string interlace_rows(const std::string& pixels, int width, int height);
std::string deinterlace_rows(const std::string& pixels, int width, int height);

}  // namespace test_support
