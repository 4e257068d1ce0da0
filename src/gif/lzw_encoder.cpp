#include "gif/lzw_encoder.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/byte_order.h"

namespace unqel {

namespace {

void show_progress(pixel_input& input) {
    if (input.progress.show != nullptr) input.progress.show(input.progress.context, input.pixels_left);
    input.progress_reads = 0;
}

// One read, with everything a read can bring: the progress call, the end of
// the image or of the source, a refill of the block.
int read_pixel(pixel_input& input) {
    if (input.progress_reads++ > PROGRESS_READS) show_progress(input);
    if (input.pixels_left == 0) return -1;
    --input.pixels_left;
    if (input.block_next == input.block_end) {
        // This pixel and the rest of the image, at most one block.
        uint32_t wanted = input.pixels_left < PIXEL_BLOCK_SIZE - 1 ? input.pixels_left + 1 : PIXEL_BLOCK_SIZE;
        size_t got = input.source.read(input.source.context, input.block.data(), wanted);
        if (got == 0) return -1;
        input.block_next = 0;
        input.block_end = static_cast<uint32_t>(got);
    }
    return input.block[input.block_next++];
}

// How many reads from here bring nothing but a pixel of the block: no
// progress call, no refill, and (the block never holds more than the
// image's pixels) not the image's end.
uint32_t plain_reads(const pixel_input& input) {
    uint32_t in_block = input.block_end - input.block_next;
    uint32_t before_progress = input.progress_reads <= PROGRESS_READS ? PROGRESS_READS + 1 - input.progress_reads : 0;
    return in_block < before_progress ? in_block : before_progress;
}

// How many of `count` pixels come before the first at or above the clear
// code (all `count` when none is).
uint32_t pixels_below(const uint8_t* pixels, uint32_t count, uint32_t clear_code) {
    if (clear_code > 0xFF) return count;
    const uint8_t high = static_cast<uint8_t>(~(clear_code - 1));
    uint8_t seen = 0;
    for (uint32_t i = 0; i < count; ++i) seen |= pixels[i];
    if ((seen & high) == 0) return count;
    uint32_t i = 0;
    while ((pixels[i] & high) == 0) ++i;
    return i;
}

// Codes are packed least significant bit first. Before each code, once 254
// whole bytes or more are in the sub-block buffer, they go out as one
// sub-block (254 or 255 bytes: a code adds at most 12 bits to a buffer
// holding fewer than 254 * 8) and the partly filled byte moves to the front.
// The bytes below `out` in the buffer are complete; fewer than 8 bits wait
// in a 64-bit word, which is stored whole at `out` after each code, so the
// largest index touched is 253 + 7.
constexpr int SUB_BLOCK_FLUSH = 254;
constexpr int MAX_SUB_BLOCK = 255;
static_assert(SUB_BLOCK_BUFFER_SIZE >= (SUB_BLOCK_FLUSH - 1) + 8);

// The string table has two parts. Strings of two pixels, which start every
// string after a single pixel, are looked up directly: one 16-bit code (0:
// not in the table; no string has code 0, the first assigned is 2^2 + 2)
// for each pair of pixel values, 128 KiB of which a picture uses the pairs
// of neighbouring colours. Longer strings are kept by open addressing over
// 16384 slots of 32 bits (64 KiB): 0 while empty, or the string's key,
// (prefix code << 8) | pixel, in the upper 20 bits and its code in the
// lower 12 (the prefix is an assigned code, so no key is 0). At most 4090
// strings are in it, so it is never more than a quarter full, a linear
// probe always ends, at the string or at an empty slot, and mostly at the
// first. A reset empties the pairs the codes since the last one took, and
// the whole open table. Both parts, 192 KiB, replace a direct table of all
// 4096 x 256 (prefix, pixel) pairs, whose 2 MiB the lookups of a
// photograph spread over, missing the caches.
constexpr uint32_t PAIR_SLOTS = 256 * 256;
constexpr int TABLE_BITS = 14;
constexpr uint32_t TABLE_SLOTS = 1u << TABLE_BITS;
constexpr uint32_t TABLE_MASK = TABLE_SLOTS - 1;
constexpr int CODE_BITS = 12;
constexpr uint32_t CODE_MASK = (1u << CODE_BITS) - 1;
constexpr uint32_t CODE_COUNT = MAX_LZW_CODE + 1;

// Runs of one colour make strings of that colour alone, each one pixel
// longer than the one before; their codes are noted by colour and length as
// they are met, up to this length, so that a run's string is found at once
// instead of pixel by pixel.
constexpr uint32_t NOTED_RUN_LENGTH = 1024;

}  // namespace

struct lzw_string_table {
    uint16_t pairs[PAIR_SLOTS];
    uint32_t slots[TABLE_SLOTS];
    uint16_t pairs_taken[CODE_COUNT];   // the pair slots taken since the last reset
    // run_codes[k][c]: the code of k pixels of colour c, for k from 2 to
    // run_noted[c] + 1 (run_noted[c] 0: none noted).
    uint16_t run_noted[256];
    uint16_t run_codes[NOTED_RUN_LENGTH + 1][256];
};

namespace {

// The open table's home slot of a key: the key's product with 2^32 / phi,
// whose top bits spread neighbouring codes and pixels apart.
inline uint32_t slot_of(uint32_t key) { return (key * 2654435761u) >> (32 - TABLE_BITS); }

// `count` bytes of the buffer from `first` as one sub-block (count 0: the
// block terminator).
gif_write write_sub_block(lzw_encoder& lzw, buffered_sink& out, int first, int count) {
    if (gif_write status = put_gif_byte(out, count); status != gif_write::OK) return status;
    return put_gif_bytes(out, lzw.buffer + first, static_cast<size_t>(count));
}

// The values the encoding changes at nearly every step. encode_span keeps
// them in locals, which stay in registers, and stores them here around the
// rarely called functions, which take a copy and give it back. The values
// that change rarely stay in the encoder.
struct lzw_run {
    uint8_t* out;         // the first byte of the buffer not yet complete
    uint64_t bits;        // the bits after it, fewer than 8
    uint64_t bit_count;   // (64 bits wide, so that it is not packed with next_code)
    uint32_t next_code;   // next code to assign
    gif_write status;     // of the last write, for the rarely called functions
};

// The sub-block that is full before the next code goes out; the bits of
// the partly filled byte stay where they wait.
[[gnu::noinline]] lzw_run flush_full_sub_block(lzw_encoder& lzw, buffered_sink& out, lzw_run run) {
    run.status = write_sub_block(lzw, out, 0, static_cast<int>(run.out - lzw.buffer));
    run.out = lzw.buffer;
    return run;
}

inline gif_write emit_code(lzw_encoder& lzw, buffered_sink& out, lzw_run& run, uint32_t code) {
    if (run.out >= lzw.buffer + SUB_BLOCK_FLUSH) [[unlikely]] {
        run = flush_full_sub_block(lzw, out, run);
        if (run.status != gif_write::OK) return run.status;
    }
    run.bits |= static_cast<uint64_t>(code) << run.bit_count;
    run.bit_count += lzw.code_size;
    std::memcpy(run.out, &run.bits, sizeof run.bits);
    run.out += run.bit_count >> 3;
    run.bits >>= run.bit_count & ~7u;
    run.bit_count &= 7;
    return gif_write::OK;
}

uint32_t reset_string_table(lzw_encoder& lzw) {
    lzw_string_table& table = *lzw.table;
    for (uint32_t i = 0; i < lzw.pairs_taken; ++i) table.pairs[table.pairs_taken[i]] = 0;
    std::memset(table.slots, 0, sizeof table.slots);
    std::memset(table.run_noted, 0, sizeof table.run_noted);
    lzw.pairs_taken = 0;
    lzw.code_size = lzw.basis + 1;
    lzw.size_limit = 1u << lzw.code_size;
    return lzw.clear_code + 2;
}

// The string just emitted, with one pixel more, is about to get a code equal
// to the size limit: it gets it and the codes widen, or at 12 bits the table
// is full, the string is not kept, and the table starts afresh. `keep` tells
// which.
[[gnu::noinline]] lzw_run reach_size_limit(lzw_encoder& lzw, buffered_sink& out, lzw_run run, bool& keep) {
    run.status = gif_write::OK;
    keep = lzw.code_size < MAX_CODE_SIZE;
    if (keep) {
        ++run.next_code;
        ++lzw.code_size;
        lzw.size_limit *= 2;
        return run;
    }
    run.status = emit_code(lzw, out, run, lzw.clear_code);
    run.next_code = reset_string_table(lzw);
    return run;
}

// After the emission of the string so far: may it have the next code with
// one pixel more? (It may unless the table was full.) `status` gets that of
// the clear code's emission.
inline bool take_next_code(lzw_encoder& lzw, buffered_sink& out, lzw_run& run, gif_write& status) {
    if (run.next_code < lzw.size_limit) [[likely]] {
        ++run.next_code;
        return true;
    }
    bool keep = false;
    run = reach_size_limit(lzw, out, run, keep);
    status = run.status;
    return keep;
}

// How many pixels from `next` on, before `end`, are `colour`.
inline size_t run_length(const uint8_t* next, const uint8_t* end, uint32_t colour) {
    const uint8_t* at = next;
    const uint64_t pattern = colour * 0x0101010101010101u;
    while (end - at >= 8) {
        uint64_t differ = load_le64(at) ^ pattern;
        if (differ != 0) return static_cast<size_t>(at - next) + static_cast<size_t>(std::countr_zero(differ) >> 3);
        at += 8;
    }
    while (at != end && *at == colour) ++at;
    return static_cast<size_t>(at - next);
}

// The code of `length` + 1 pixels of `colour` when that string is in the
// table (its code noted too), or 0, for a string of `length` pixels whose
// code is `code`.
inline uint32_t find_longer_run(lzw_string_table& table, uint32_t colour, uint32_t length, uint32_t code) {
    uint32_t found;
    if (length == 1) {
        found = table.pairs[(colour << 8) | colour];
    } else {
        uint32_t key = (code << 8) | colour;
        uint32_t slot = slot_of(key);
        uint32_t entry = table.slots[slot];
        while (entry != 0 && (entry >> CODE_BITS) != key) {
            slot = (slot + 1) & TABLE_MASK;
            entry = table.slots[slot];
        }
        found = entry & CODE_MASK;
    }
    if (found != 0 && length < NOTED_RUN_LENGTH) {
        table.run_codes[length + 1][colour] = static_cast<uint16_t>(found);
        table.run_noted[colour] = static_cast<uint16_t>(length);
    }
    return found;
}

// Puts `length` + 1 pixels of `colour`, the string of `length` pixels with
// code `code` and one more, into the table with the code `assigned`.
void add_longer_run(lzw_encoder& lzw, lzw_string_table& table, uint32_t colour, uint32_t length, uint32_t code,
                    uint32_t assigned) {
    if (length == 1) {
        uint32_t pair = (colour << 8) | colour;
        table.pairs[pair] = static_cast<uint16_t>(assigned);
        table.pairs_taken[lzw.pairs_taken++] = static_cast<uint16_t>(pair);
    } else {
        uint32_t key = (code << 8) | colour;
        uint32_t slot = slot_of(key);
        while (table.slots[slot] != 0) slot = (slot + 1) & TABLE_MASK;
        table.slots[slot] = (key << CODE_BITS) | assigned;
    }
    if (length < NOTED_RUN_LENGTH) {
        table.run_codes[length + 1][colour] = static_cast<uint16_t>(assigned);
        table.run_noted[colour] = static_cast<uint16_t>(length);
    }
}

// A string starts with the pixel `colour` and `run_left` more pixels of that
// colour follow: the steps through them, taken a string at a time. The
// string grows to the longest run of the colour in the table, or to the
// run's end; when the run goes on, that string is emitted, the one a pixel
// longer added, and the next string starts with the following pixel. At the
// end `prefix` is the string so far and `consumed` the pixels taken. FAILED for a
// failed write.
[[gnu::noinline]] gif_write encode_run(lzw_encoder& lzw, buffered_sink& out, lzw_run& run, uint32_t colour, size_t run_left,
                                 uint32_t& prefix, size_t& consumed) {
    lzw_string_table& table = *lzw.table;
    consumed = 0;
    for (;;) {
        // The string so far is the one pixel; the run's strings in the table,
        // as far as this run needs them.
        const uint32_t wanted = 1 + static_cast<uint32_t>(run_left < MAX_LZW_CODE ? run_left : MAX_LZW_CODE);
        uint32_t top = table.run_noted[colour] + 1u;
        uint32_t top_code = top == 1 ? colour : table.run_codes[top][colour];
        bool longer_absent = false;
        while (top < wanted && top <= NOTED_RUN_LENGTH) {
            uint32_t found = find_longer_run(table, colour, top, top_code);
            if (found == 0) {
                longer_absent = true;
                break;
            }
            ++top;
            top_code = found;
        }
        if (!longer_absent) {
            // The run ends inside the strings known (or, past the noted
            // lengths, goes on step by step).
            uint32_t reach = wanted < top ? wanted : top;
            consumed += reach - 1;
            prefix = reach == top ? top_code : reach == 1 ? colour : table.run_codes[reach][colour];
            return gif_write::OK;
        }
        // The string grows to `top` pixels and the run goes on with a pixel
        // that string and the table do not: it is emitted and grows a code.
        if (gif_write status = emit_code(lzw, out, run, top_code); status != gif_write::OK) return status;
        uint32_t assigned = run.next_code;
        gif_write status = gif_write::OK;
        if (take_next_code(lzw, out, run, status)) add_longer_run(lzw, table, colour, top, top_code, assigned);
        if (status != gif_write::OK) return status;
        // That pixel starts the next string.
        consumed += top;
        run_left -= top;
        if (run_left == 0) {
            prefix = colour;
            return gif_write::OK;
        }
    }
}

// The encoding of the pixels from `next` to `end`, all below the clear code,
// with `prefix` the string so far (a pixel value below the clear code, or
// an assigned code). FAILED for a failed write. The running values are
// copied into locals, which stay in registers, and back around the rarely
// called functions.
inline gif_write encode_span(lzw_encoder& lzw, buffered_sink& sink, lzw_run& run, uint32_t& prefix_so_far, const uint8_t* next,
                       const uint8_t* end) {
    lzw_string_table& table = *lzw.table;
    uint8_t* out = run.out;
    uint64_t bits = run.bits;
    uint64_t bit_count = run.bit_count;
    uint32_t next_code = run.next_code;
    uint32_t prefix = prefix_so_far;
    uint32_t pairs_taken = lzw.pairs_taken;
    // The encoder's values the loop reads, as locals: the stores of the
    // codes' bytes may alias the encoder, which would have them read again
    // after each one.
    const uint32_t clear_code = lzw.clear_code;
    const uint8_t* const flush_at = lzw.buffer + SUB_BLOCK_FLUSH;
    uint32_t code_size = lzw.code_size;
    uint32_t size_limit = lzw.size_limit;
    gif_write status = gif_write::OK;
    auto store = [&] {
        run.out = out;
        run.bits = bits;
        run.bit_count = bit_count;
        run.next_code = next_code;
        lzw.pairs_taken = pairs_taken;
        prefix_so_far = prefix;
    };
    auto reload = [&] {
        out = run.out;
        bits = run.bits;
        bit_count = run.bit_count;
        next_code = run.next_code;
        pairs_taken = lzw.pairs_taken;
        code_size = lzw.code_size;
        size_limit = lzw.size_limit;
    };
    auto emit = [&](uint32_t code) {
        if (out >= flush_at) [[unlikely]] {
            store();
            run = flush_full_sub_block(lzw, sink, run);
            reload();
            if (run.status != gif_write::OK) return false;
        }
        bits |= static_cast<uint64_t>(code) << bit_count;
        bit_count += code_size;
        std::memcpy(out, &bits, sizeof bits);
        out += bit_count >> 3;
        bits >>= bit_count & ~7u;
        bit_count &= 7;
        return true;
    };
    // After the emission of the string so far: may it have the next code
    // with one pixel more? (It may unless the table was full.)
    auto take_next_code = [&] {
        if (next_code < size_limit) [[likely]] {
            ++next_code;
            return true;
        }
        bool keep = false;
        store();
        run = reach_size_limit(lzw, sink, run, keep);
        reload();
        status = run.status;
        return keep;
    };
    for (;;) {
        // The string is one pixel: the pair table tells whether two are known.
        if (prefix < clear_code) {
            for (;;) {
                if (next == end) {
                    store();
                    return gif_write::OK;
                }
                if (end - next >= 4 && get_le32(next) == prefix * 0x01010101u) [[unlikely]] {
                    size_t consumed = 0;
                    store();
                    status = encode_run(lzw, sink, run, prefix, run_length(next, end, prefix), prefix_so_far, consumed);
                    reload();
                    prefix = prefix_so_far;
                    if (status != gif_write::OK) return status;
                    next += consumed;
                    if (prefix < clear_code) continue;
                    break;
                }
                uint32_t pixel = *next++;
                uint32_t pair = (prefix << 8) | pixel;
                uint32_t code = table.pairs[pair];
                if (code != 0) {
                    prefix = code;
                    break;
                }
                if (!emit(prefix)) return run.status;
                uint32_t assigned = next_code;
                if (take_next_code()) {
                    table.pairs[pair] = static_cast<uint16_t>(assigned);
                    table.pairs_taken[pairs_taken++] = static_cast<uint16_t>(pair);
                }
                prefix = pixel;
                if (status != gif_write::OK) {
                    store();
                    return status;
                }
            }
        }
        // Longer strings, in the open table.
        for (;;) {
            if (next == end) {
                store();
                return gif_write::OK;
            }
            uint32_t pixel = *next++;
            uint32_t key = (prefix << 8) | pixel;
            uint32_t slot = slot_of(key);
            uint32_t entry = table.slots[slot];
            while (entry != 0 && (entry >> CODE_BITS) != key) {
                slot = (slot + 1) & TABLE_MASK;
                entry = table.slots[slot];
            }
            if (entry != 0) {
                prefix = entry & CODE_MASK;
                continue;
            }
            if (!emit(prefix)) return run.status;
            uint32_t assigned = next_code;
            if (take_next_code()) table.slots[slot] = (key << CODE_BITS) | assigned;
            prefix = pixel;
            if (status != gif_write::OK) {
                store();
                return status;
            }
            break;
        }
    }
}

// Steps from the clear code to the block terminator; a failed write ends it
// at once with WRITE_FAILED, a pixel that is no value of the code size with
// BAD_PIXEL.
lzw_result encode_pixels(lzw_encoder& lzw, pixel_input& input, buffered_sink& out) {
    lzw_run run{};
    run.out = lzw.buffer;
    lzw.pairs_taken = 0;
    run.next_code = reset_string_table(lzw);
    if (emit_code(lzw, out, run, lzw.clear_code) != gif_write::OK) return lzw_result::WRITE_FAILED;

    // A pixel at or above the clear code would go out as that code, or as
    // one of the strings' codes: the data could not be decoded.
    int first = read_pixel(input);
    if (first >= static_cast<int>(lzw.clear_code)) return lzw_result::BAD_PIXEL;
    if (first >= 0) {
        uint32_t prefix = static_cast<uint32_t>(first);
        for (;;) {
            // The pixels that plain reads give, straight from the block, up
            // to a pixel too large for the code size.
            const uint8_t* next = input.block.data() + input.block_next;
            uint32_t plain = pixels_below(next, plain_reads(input), lzw.clear_code);
            input.block_next += plain;
            input.progress_reads += plain;
            input.pixels_left -= plain;
            if (encode_span(lzw, out, run, prefix, next, next + plain) != gif_write::OK) return lzw_result::WRITE_FAILED;
            int pixel = read_pixel(input);
            if (pixel < 0) break;
            if (pixel >= static_cast<int>(lzw.clear_code)) return lzw_result::BAD_PIXEL;
            uint8_t one = static_cast<uint8_t>(pixel);
            if (encode_span(lzw, out, run, prefix, &one, &one + 1) != gif_write::OK) return lzw_result::WRITE_FAILED;
        }
        if (emit_code(lzw, out, run, prefix) != gif_write::OK) return lzw_result::WRITE_FAILED;
    }

    if (emit_code(lzw, out, run, lzw.end_code) != gif_write::OK) return lzw_result::WRITE_FAILED;
    int bytes = static_cast<int>(run.out - lzw.buffer) + (run.bit_count > 0 ? 1 : 0);
    for (int at = 0; at < bytes; at += MAX_SUB_BLOCK) {
        int count = bytes - at < MAX_SUB_BLOCK ? bytes - at : MAX_SUB_BLOCK;
        if (write_sub_block(lzw, out, at, count) != gif_write::OK) return lzw_result::WRITE_FAILED;
    }
    return write_sub_block(lzw, out, 0, 0) == gif_write::OK ? lzw_result::OK : lzw_result::WRITE_FAILED;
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

lzw_result lzw_encode(lzw_encoder& lzw, int bits_per_pixel, pixel_input& input, buffered_sink& out) {
    uint32_t basis;
    if (bits_per_pixel >= 2 && bits_per_pixel <= 9) basis = static_cast<uint32_t>(bits_per_pixel);
    else if (bits_per_pixel == 1) basis = 2;   // GIF's smallest code size
    else return lzw_result::BAD_CODE_SIZE;

    // Zeroed by the allocator; only the parts a picture touches take memory.
    std::unique_ptr<lzw_string_table, decltype(&std::free)> table(
        static_cast<lzw_string_table*>(std::calloc(1, sizeof(lzw_string_table))), &std::free);
    if (!table) return lzw_result::NO_MEMORY;
    lzw.basis = basis;
    lzw.clear_code = 1u << basis;
    lzw.end_code = lzw.clear_code + 1;
    lzw.table = table.get();
    lzw_result result = lzw_result::WRITE_FAILED;
    if (put_gif_byte(out, static_cast<int>(basis)) == gif_write::OK) result = encode_pixels(lzw, input, out);
    lzw.table = nullptr;
    return result;
}

}  // namespace unqel
