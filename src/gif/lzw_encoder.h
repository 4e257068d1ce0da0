#pragma once
// GIF LZW compression of one image's pixels, read from a pixel source and
// written as the LZW minimum code size byte, data sub-blocks and the block
// terminator to a buffered sink. While it reads, a pixel progress is told
// how many pixels are left.
#include <array>
#include <cstddef>
#include <cstdint>

#include "gif/buffered_sink.h"

namespace unqel {

constexpr int MAX_LZW_CODE = 4095;
constexpr int MAX_CODE_SIZE = 12;
constexpr uint32_t PROGRESS_READS = 4096;   // the progress is told at every 4098th pixel read

// What an image's encoding came to.
enum class lzw_result : uint8_t {
    OK,
    BAD_CODE_SIZE,   // bits per pixel outside 1 to 9
    NO_MEMORY,
    BAD_PIXEL,       // a pixel at or above the clear code
    WRITE_FAILED,    // the sink's owner could not write its bytes
};

// Where the pixel bytes come from: `read` puts up to `wanted` bytes into
// `into` and returns how many it put there, 0 once the stream has ended.
struct pixel_source {
    size_t (*read)(void* context, uint8_t* into, size_t wanted) = nullptr;
    void* context = nullptr;
};

// Told, at every 4098th read of an image, how many of its pixels were left
// before that read; `show` may be null.
struct pixel_progress {
    void (*show)(void* context, uint32_t pixels_left) = nullptr;
    void* context = nullptr;
};

// Pixels are fetched from the source in blocks, but never beyond the image's
// last pixel, so after the image the source stands exactly behind it.
constexpr uint32_t PIXEL_BLOCK_SIZE = 16384;

// The pixel input of one image.
struct pixel_input {
    pixel_source source;
    pixel_progress progress;
    uint32_t pixels_left = 0;      // pixels of the image not yet read
    uint32_t progress_reads = 0;   // pixel reads since the last progress call
    uint32_t block_next = 0;       // the block's next unread byte
    uint32_t block_end = 0;        // bytes in the block
    std::array<uint8_t, PIXEL_BLOCK_SIZE> block;
};

// Makes `input` the input of an image of `pixel_count` pixels from its
// source, with nothing read yet.
void begin_image_pixels(pixel_input& input, uint32_t pixel_count);

// The next pixel byte, or -1 when the image's pixels are used up or the
// source has ended. Reads never go past the image's pixels.
int next_pixel(pixel_input& input);

// The percentage the "Assembling" line shows: 100 * (S - left) / S for a
// stream of S bytes, truncated toward zero; 0 for an empty stream.
int assembly_percentage(uint32_t stream_size, uint32_t left);

// The sub-block being filled. Its bytes go out once 254 are whole; a code
// is packed by an 8-byte store at the partly filled byte, so the largest
// index touched is 253 + 7.
constexpr int SUB_BLOCK_BUFFER_SIZE = 264;

struct lzw_string_table;   // lives only inside lzw_encode

// The working state of one encoding: code sizes, the sub-block buffer and
// the string table. Each encoding starts it afresh, so one object serves
// any number of images in turn, and objects of their own let images be
// encoded at the same time on several threads.
struct lzw_encoder {
    uint32_t basis = 0;        // code size basis: 2 to 9
    uint32_t clear_code = 0;
    uint32_t end_code = 0;
    uint32_t code_size = 0;    // width of the codes now emitted, 3 to 12
    uint32_t size_limit = 0;   // 2^code_size: assigning it widens the codes
    uint32_t pairs_taken = 0;  // entries of the table's pairs_taken in use
    lzw_string_table* table = nullptr;   // while lzw_encode runs
    uint8_t buffer[SUB_BLOCK_BUFFER_SIZE] = {};
};

// Encode the image whose pixels `input` holds: OK, BAD_CODE_SIZE, NO_MEMORY,
// BAD_PIXEL (a pixel value of 2^b or more for the code size b: 4 for 1 and
// 2 bits per pixel, 2^bits above), or WRITE_FAILED. After the last two, the bytes put into `out` before
// stay; the encoding stops at the pixel or the write. The string table
// (about 700 KiB, of which a picture touches the part it uses) is
// allocated for the call and released before it returns.
lzw_result lzw_encode(lzw_encoder& encoder, int bits_per_pixel, pixel_input& input, buffered_sink& out);

}  // namespace unqel
