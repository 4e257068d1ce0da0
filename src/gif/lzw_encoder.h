#pragma once
// GIF LZW compression of one image's pixels, read from the stored-GIF stream
// (gif_input) and written as the LZW minimum code size byte, data sub-blocks
// and the block terminator through put_gif_byte. Shows the "Assembling"
// progress line while it reads.
#include <cstdint>

namespace unqel {

constexpr int MAX_LZW_CODE = 4095;
constexpr int MAX_CODE_SIZE = 12;
constexpr uint32_t PROGRESS_READS = 4096;   // a line after every 4098th pixel read

constexpr int LZW_BAD_CODE_SIZE = -3;
constexpr int LZW_NO_MEMORY = -2;

// Pixel input of the current image. The driver sets both before each image
// (begin_image_pixels).
extern uint32_t pixels_left;      // pixels of the image not yet read
extern uint32_t progress_reads;   // pixel reads since the last progress line

void begin_image_pixels(uint32_t pixel_count);

// The next pixel byte, or -1 when the image's pixels are used up or the
// stream ends. Reads never go past the image's pixels.
int next_pixel();

// "Assembling" line with the share of the stream done, at quiet level 0.
void show_assembly_progress();

// The percentage that line shows: 100 * (S - pixels_left) / S for a stream
// of S bytes, truncated toward zero; 0 for an empty stream.
int assembly_percentage(uint32_t stream_size, uint32_t left);

// Encode the current image: 0, LZW_BAD_CODE_SIZE (bits outside 1 to 9),
// LZW_NO_MEMORY, or GIF_WRITE_FAILED (the bytes written before stay).
int lzw_encode(int bits_per_pixel);

}  // namespace unqel
