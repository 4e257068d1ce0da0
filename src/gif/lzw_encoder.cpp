#include "gif/lzw_encoder.h"

#include <cstdlib>
#include <memory>

namespace unqel {

namespace {

void show_progress(pixel_input& input) {
    if (input.progress.show != nullptr) input.progress.show(input.progress.owner, input.pixels_left);
    input.progress_reads = 0;
}

inline int read_pixel(pixel_input& input) {
    if (input.progress_reads++ > PROGRESS_READS) show_progress(input);
    if (input.pixels_left == 0) return -1;
    --input.pixels_left;
    if (input.block_next == input.block_end) {
        // This pixel and the rest of the image, at most one block.
        uint32_t wanted = input.pixels_left < PIXEL_BLOCK_SIZE - 1 ? input.pixels_left + 1 : PIXEL_BLOCK_SIZE;
        size_t got = input.source.read(input.source.owner, input.block.data(), wanted);
        if (got == 0) return -1;
        input.block_next = 0;
        input.block_end = static_cast<uint32_t>(got);
    }
    return input.block[input.block_next++];
}

// Codes are packed least significant bit first into the sub-block buffer.
// Before each code, once 254 whole bytes or more are in it, they go out as
// one sub-block (254 or 255 bytes: a code adds at most 12 bits to a buffer
// holding fewer than 254 * 8) and the partly filled byte moves to the front.
// The largest index touched is 255 + 2, inside the 260 bytes.
constexpr int SUB_BLOCK_FLUSH = 254;
constexpr int MAX_SUB_BLOCK = 255;
constexpr int SUB_BLOCK_BUFFER_SIZE = 260;

// The string table maps (prefix code, pixel) directly to the code of that
// string: one 16-bit slot for each of the 256 x 4096 pairs, 0 while the
// string is not in the table (no string has code 0: the first code
// assigned is 2^2 + 2). Slots are grouped by pixel, so the lookups along a
// run of one colour stay close together. A lookup is one read and always
// ends. The slot each assigned code took is kept, so a reset clears only
// those instead of the whole 2 MiB.
constexpr uint32_t TABLE_SLOTS = 256u * (MAX_LZW_CODE + 1);

inline uint32_t table_slot(int prefix, int pixel) {
    return (static_cast<uint32_t>(pixel) << 12) | static_cast<uint32_t>(prefix);
}

struct lzw_encoder_state {
    int basis = 0;            // code size basis: 2 to 9
    int code_size = 0;        // width of the codes now emitted, 3 to 12
    int clear_code = 0;
    int end_code = 0;
    int next_code = 0;        // next code to assign
    int size_limit = 0;       // 2^code_size: assigning it widens the codes
    int bit_position = 0;     // bits in the sub-block buffer
    uint16_t* table = nullptr;                       // TABLE_SLOTS entries
    uint32_t slot_of_code[MAX_LZW_CODE + 1] = {};   // where each assigned code is stored
    uint8_t buffer[SUB_BLOCK_BUFFER_SIZE] = {};
    pixel_input* input = nullptr;
    byte_sink* out = nullptr;
};

lzw_encoder_state lzw;

// `count` bytes of the buffer from `first` as one sub-block (count 0: the
// block terminator).
int write_sub_block(int first, int count) {
    if (int status = put_gif_byte(*lzw.out, count); status != 0) return status;
    return put_gif_bytes(*lzw.out, lzw.buffer + first, static_cast<size_t>(count));
}

void reset_string_table() {
    // Empty the slots of the codes assigned since the last reset.
    for (uint32_t code = (1u << lzw.basis) + 2; code < static_cast<uint32_t>(lzw.next_code) && code <= MAX_LZW_CODE; ++code)
        lzw.table[lzw.slot_of_code[code]] = 0;
    lzw.code_size = lzw.basis + 1;
    lzw.clear_code = 1 << lzw.basis;
    lzw.end_code = lzw.clear_code + 1;
    lzw.next_code = lzw.clear_code + 2;
    lzw.size_limit = 1 << lzw.code_size;
}

inline int emit_code(int code) {
    int index = lzw.bit_position >> 3;
    int offset = lzw.bit_position & 7;
    if (index >= SUB_BLOCK_FLUSH) {
        if (int status = write_sub_block(0, index); status != 0) return status;
        lzw.buffer[0] = lzw.buffer[index];
        lzw.bit_position = offset;
        index = 0;
    }
    // Bits above the current position are always 0, so whole bytes can be stored.
    uint32_t bits = (static_cast<uint32_t>(code) << offset) | (offset != 0 ? lzw.buffer[index] : 0u);
    lzw.buffer[index] = static_cast<uint8_t>(bits);
    lzw.buffer[index + 1] = static_cast<uint8_t>(bits >> 8);
    if (offset != 0) lzw.buffer[index + 2] = static_cast<uint8_t>(bits >> 16);
    lzw.bit_position += lzw.code_size;
    return 0;
}

// Steps from the clear code to the block terminator; a failed write ends it
// at once with the write's status, a pixel that is no colour of the code
// size with LZW_BAD_PIXEL.
int encode_pixels() {
    lzw.bit_position = 0;
    lzw.next_code = 0;   // the table is empty: nothing to clear
    reset_string_table();
    if (int status = emit_code(lzw.clear_code); status != 0) return status;

    // A pixel at or above the clear code would go out as that code, or as
    // one of the strings' codes: the data could not be decoded.
    int prefix = read_pixel(*lzw.input);
    if (prefix >= lzw.clear_code) return LZW_BAD_PIXEL;
    if (prefix >= 0) {
        for (;;) {
            int pixel = read_pixel(*lzw.input);
            if (pixel < 0) {
                if (int status = emit_code(prefix); status != 0) return status;
                break;
            }
            if (pixel >= lzw.clear_code) return LZW_BAD_PIXEL;
            uint32_t slot = table_slot(prefix, pixel);
            if (int code = lzw.table[slot]; code != 0) {
                prefix = code;
                continue;
            }
            if (int status = emit_code(prefix); status != 0) return status;
            int assigned = lzw.next_code;
            if (assigned <= MAX_LZW_CODE) {
                lzw.table[slot] = static_cast<uint16_t>(assigned);
                lzw.slot_of_code[assigned] = slot;
                ++lzw.next_code;
            }
            if (assigned == lzw.size_limit) {
                if (lzw.code_size >= MAX_CODE_SIZE) {
                    if (int status = emit_code(lzw.clear_code); status != 0) return status;
                    reset_string_table();
                } else {
                    ++lzw.code_size;
                    lzw.size_limit *= 2;
                }
            }
            prefix = pixel;
        }
    }

    if (int status = emit_code(lzw.end_code); status != 0) return status;
    int bytes = (lzw.bit_position + 7) / 8;
    for (int first = 0; first < bytes; first += MAX_SUB_BLOCK) {
        int count = bytes - first < MAX_SUB_BLOCK ? bytes - first : MAX_SUB_BLOCK;
        if (int status = write_sub_block(first, count); status != 0) return status;
    }
    return write_sub_block(0, 0);
}

}  // namespace

void begin_image_pixels(pixel_input& input, uint32_t pixel_count) {
    input.pixels_left = pixel_count;
    input.progress_reads = 0;
    input.block_next = 0;
    input.block_end = 0;
}

int next_pixel(pixel_input& input) { return read_pixel(input); }

int assembly_percentage(uint32_t stream_size, uint32_t left) {
    if (stream_size == 0) return 0;
    int64_t done = static_cast<int64_t>(stream_size) - static_cast<int64_t>(left);
    return static_cast<int>(100 * done / static_cast<int64_t>(stream_size));
}

int lzw_encode(int bits_per_pixel, pixel_input& input, byte_sink& out) {
    int basis;
    if (bits_per_pixel >= 2 && bits_per_pixel <= 9) basis = bits_per_pixel;
    else if (bits_per_pixel == 1) basis = 2;   // GIF's smallest code size
    else return LZW_BAD_CODE_SIZE;

    // Zeroed by the allocator: large blocks come as fresh zero pages.
    std::unique_ptr<uint16_t, decltype(&std::free)> table(
        static_cast<uint16_t*>(std::calloc(TABLE_SLOTS, sizeof(uint16_t))), &std::free);
    if (!table) return LZW_NO_MEMORY;
    lzw.basis = basis;
    lzw.table = table.get();
    lzw.input = &input;
    lzw.out = &out;
    int status = put_gif_byte(out, basis);
    if (status == 0) status = encode_pixels();
    lzw.table = nullptr;
    lzw.input = nullptr;
    lzw.out = nullptr;
    return status;
}

void reset_lzw_encoder() { lzw = lzw_encoder_state{}; }

}  // namespace unqel
