#include "pack/gif_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/byte_order.h"
#include "gif/gif_blocks.h"
#include "pack/pack_status.h"
#include "pack/stored_gif_writer.h"

namespace qelpack {

namespace {

using unqel::EXTENSION_INTRODUCER;
using unqel::GIF_TRAILER;
using unqel::IMAGE_SEPARATOR;
using unqel::INTERLACE_FLAG;
using unqel::TABLE_PRESENT_FLAG;

constexpr int LZW_CODES = 4096;
constexpr int LZW_MAX_BITS = 12;
constexpr size_t PIXEL_BUFFER_SIZE = 65536;   // more than the longest string (4096 pixels)

// Extensions up to this size are read once into memory; longer ones are
// measured first and then copied from the file, so memory stays bounded.
constexpr size_t EXTENSION_MEMORY_LIMIT = 1 << 20;
constexpr size_t COPY_CHUNK = 65536;

struct gif_input {
    std::FILE* file = nullptr;
    uint64_t offset = 0;   // bytes read so far, for messages
};

// pack_status::WARNING for a file that ends early, pack_status::INPUT_ERROR for a read error.
pack_status end_status(const gif_input& in, std::string& problem, const std::string& where) {
    if (std::ferror(in.file)) {
        problem = std::string("read error: ") + std::strerror(errno != 0 ? errno : EIO);
        return pack_status::INPUT_ERROR;
    }
    problem = "the file ends early (" + where + ")";
    return pack_status::WARNING;
}

bool read_exact(gif_input& in, uint8_t* out, size_t size) {
    size_t got = std::fread(out, 1, size, in.file);
    in.offset += got;
    return got == size;
}

int read_byte(gif_input& in) {
    int c = std::getc(in.file);
    if (c != EOF) ++in.offset;
    return c;
}

// The LZW decoder of one image. Every string of the table is kept whole in
// an arena (a new entry is its prefix's string and one pixel, copied), so
// a code's pixels go out in one copy. The arena holds at most the strings
// of one table: 4096 strings of at most 4096 pixels, about 8 MiB at worst,
// far less for real pictures.
constexpr size_t COPY_SLACK = 16;   // strings are copied in 16-byte steps

struct lzw_decoder {
    int code_size_basis = 0;
    int clear_code = 0;
    int end_code = 0;
    int next_code = 0;
    int code_size = 0;
    int previous = -1;          // code before this one; -1 right after a clear
    uint32_t bit_buffer = 0;
    int bit_count = 0;
    bool ended = false;         // the end code was read
    std::array<uint32_t, LZW_CODES> offset{};   // of each code's string in the arena
    std::array<uint16_t, LZW_CODES> length{};
    std::vector<uint8_t> arena;
    size_t arena_used = 0;
    std::array<uint8_t, PIXEL_BUFFER_SIZE + COPY_SLACK> pixels{};
    size_t pixel_count = 0;     // pixels waiting in the buffer
    uint64_t pixels_left = 0;   // pixels of the image not yet produced
    int pixel_limit = 256;      // pixels at or above this cannot be stored
};

// A new entry's string is often copied from the entry just before it,
// which ends where the copy begins: a step of one string shorter than
// COPY_SLACK reads bytes the same step writes. memmove of a fixed 16 bytes
// is one load and one store, which is what such a step needs; the bytes
// past `size` are slack either way.
inline void copy_string(uint8_t* to, const uint8_t* from, size_t size) {
    for (size_t i = 0; i < size; i += COPY_SLACK) std::memmove(to + i, from + i, COPY_SLACK);
}

void reset_codes(lzw_decoder& d) {
    d.code_size = d.code_size_basis + 1;
    d.next_code = d.end_code + 1;
    d.previous = -1;
    d.arena_used = static_cast<size_t>(d.clear_code);
}

void start_decoder(lzw_decoder& d, int basis, uint64_t pixels, int pixel_limit) {
    d.code_size_basis = basis;
    d.clear_code = 1 << basis;
    d.end_code = d.clear_code + 1;
    if (d.arena.size() < 65536) d.arena.resize(65536);
    for (int i = 0; i < d.clear_code; ++i) {
        d.arena[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        d.offset[i] = static_cast<uint32_t>(i);
        d.length[i] = 1;
    }
    reset_codes(d);
    d.bit_buffer = 0;
    d.bit_count = 0;
    d.ended = false;
    d.pixel_count = 0;
    d.pixels_left = pixels;
    d.pixel_limit = pixel_limit;
}

pack_status flush_pixels(lzw_decoder& d, const byte_sink* sink) {
    pack_status status = sink != nullptr ? sink_put(*sink, d.pixels.data(), d.pixel_count) : pack_status::OK;
    d.pixel_count = 0;
    return status;
}

// Writes the string of `code`; pixels past the image's count are dropped.
pack_status put_string(lzw_decoder& d, int code, const byte_sink* sink, std::string& problem) {
    size_t size = d.length[code];
    if (d.pixel_count + size > PIXEL_BUFFER_SIZE)
        if (pack_status status = flush_pixels(d, sink); status != pack_status::OK) return status;
    copy_string(d.pixels.data() + d.pixel_count, d.arena.data() + d.offset[code], size);
    size_t kept = d.pixels_left < size ? static_cast<size_t>(d.pixels_left) : size;
    if (d.clear_code > d.pixel_limit) {
        for (size_t i = 0; i < kept; ++i)
            if (d.pixels[d.pixel_count + i] >= d.pixel_limit) {
                problem = "pixel value " + std::to_string(d.pixels[d.pixel_count + i]) +
                          " lies past the image's colour table of " + std::to_string(d.pixel_limit) + " entries";
                return pack_status::WARNING;
            }
    }
    d.pixel_count += kept;
    d.pixels_left -= kept;
    return pack_status::OK;
}

// The next entry: the previous code's string and `pixel`.
void add_entry(lzw_decoder& d, uint8_t pixel) {
    const size_t size = d.length[d.previous];
    if (d.arena_used + size + 1 + 2 * COPY_SLACK > d.arena.size())
        d.arena.resize(std::max(2 * d.arena.size(), d.arena_used + size + 1 + 2 * COPY_SLACK));
    uint8_t* to = d.arena.data() + d.arena_used;
    copy_string(to, d.arena.data() + d.offset[d.previous], size);
    to[size] = pixel;
    int n = d.next_code++;
    d.offset[n] = static_cast<uint32_t>(d.arena_used);
    d.length[n] = static_cast<uint16_t>(size + 1);
    d.arena_used += size + 1;
    if (d.next_code >= (1 << d.code_size) && d.code_size < LZW_MAX_BITS) ++d.code_size;
}

pack_status take_code(lzw_decoder& d, int code, const byte_sink* sink, std::string& problem) {
    if (code == d.clear_code) {
        reset_codes(d);
        return pack_status::OK;
    }
    if (code == d.end_code) {
        d.ended = true;
        return pack_status::OK;
    }
    if (d.previous < 0) {
        if (code > d.end_code) {
            problem = "LZW code " + std::to_string(code) + " past the table right after a clear code";
            return pack_status::WARNING;
        }
        d.previous = code;
        return put_string(d, code, sink, problem);
    }
    if (code > d.next_code || (code == d.next_code && d.next_code >= LZW_CODES)) {
        problem = "LZW code " + std::to_string(code) + " past the table of " + std::to_string(d.next_code) + " codes";
        return pack_status::WARNING;
    }
    if (d.next_code < LZW_CODES) {
        // A code not yet in the table is the previous string and its own first pixel.
        const int source = code < d.next_code ? code : d.previous;
        add_entry(d, d.arena[d.offset[source]]);
    }
    d.previous = code;
    return put_string(d, code, sink, problem);
}

// Decoding ends at the end code or with the image's last pixel, whichever
// comes first: like other readers, the packer takes no notice of codes
// after the last pixel (a missing end code, or codes past the table there,
// lose nothing).
pack_status decode_bytes(lzw_decoder& d, const uint8_t* data, size_t size, const byte_sink* sink, std::string& problem) {
    for (size_t i = 0; i < size && !d.ended; ++i) {
        d.bit_buffer |= static_cast<uint32_t>(data[i]) << d.bit_count;
        d.bit_count += 8;
        while (d.bit_count >= d.code_size && !d.ended) {
            if (d.pixels_left == 0) {
                d.ended = true;
                break;
            }
            int code = static_cast<int>(d.bit_buffer & ((1u << d.code_size) - 1));
            d.bit_buffer >>= d.code_size;
            d.bit_count -= d.code_size;
            if (pack_status status = take_code(d, code, sink, problem); status != pack_status::OK) return status;
        }
    }
    return pack_status::OK;
}

struct gif_walk {
    gif_input in;
    const byte_sink* sink = nullptr;   // null: a scan
    gif_scan scan;
    std::unique_ptr<lzw_decoder> decoder;
    std::vector<uint8_t> extension;
    bool file_ended = false;   // the file ended inside the last image's data, after its pixels
};

pack_status emit(gif_walk& w, const uint8_t* data, size_t size) {
    return w.sink != nullptr ? sink_put(*w.sink, data, size) : pack_status::OK;
}

void read_table(const uint8_t* bytes, int bits, rgb_table& table) {
    table.fill(0);
    std::memcpy(table.data(), bytes, static_cast<size_t>(3) << bits);
}

pack_status walk_extension(gif_walk& w, std::string& problem) {
    const std::string where = "in extension " + std::to_string(w.scan.extensions + 1);
    long start = std::ftell(w.in.file);
    uint64_t start_offset = w.in.offset;
    int label = read_byte(w.in);
    if (label == EOF) return end_status(w.in, problem, where);
    w.extension.assign(1, static_cast<uint8_t>(label));
    uint64_t size = 1;
    bool in_memory = true;
    std::array<uint8_t, 256> block{};
    for (;;) {
        int length = read_byte(w.in);
        if (length == EOF) return end_status(w.in, problem, where);
        block[0] = static_cast<uint8_t>(length);
        if (length > 0 && !read_exact(w.in, block.data() + 1, static_cast<size_t>(length)))
            return end_status(w.in, problem, where);
        size += 1 + static_cast<uint64_t>(length);
        if (in_memory && w.sink != nullptr) {
            if (w.extension.size() + 1 + length > EXTENSION_MEMORY_LIMIT) {
                in_memory = false;
                w.extension.clear();
            } else {
                w.extension.insert(w.extension.end(), block.begin(), block.begin() + 1 + length);
            }
        }
        if (length == 0) break;
    }
    if (size > INT32_MAX) {
        problem = "an extension of " + std::to_string(size) + " bytes is longer than a stored-GIF record can be";
        return pack_status::WARNING;
    }
    ++w.scan.extensions;
    w.scan.stream_size += unqel::stored_extension_record_size(static_cast<uint32_t>(size));
    if (w.sink == nullptr) return pack_status::OK;

    uint8_t head[EXTENSION_RECORD_HEAD_SIZE];
    encode_extension_record_head(static_cast<uint32_t>(size), head);
    if (pack_status status = emit(w, head, sizeof head); status != pack_status::OK) return status;
    if (in_memory) return emit(w, w.extension.data(), w.extension.size());

    // Copy the measured extension from the file.
    if (start < 0 || std::fseek(w.in.file, start, SEEK_SET) != 0) {
        problem = std::string("cannot go back in the file: ") + std::strerror(errno);
        return pack_status::INPUT_ERROR;
    }
    w.in.offset = start_offset;
    std::vector<uint8_t> chunk(COPY_CHUNK);
    for (uint64_t left = size; left > 0;) {
        size_t piece = left < COPY_CHUNK ? static_cast<size_t>(left) : COPY_CHUNK;
        if (!read_exact(w.in, chunk.data(), piece)) return end_status(w.in, problem, where);
        if (pack_status status = emit(w, chunk.data(), piece); status != pack_status::OK) return status;
        left -= piece;
    }
    return pack_status::OK;
}

pack_status walk_image(gif_walk& w, const gif_screen& screen, std::string& problem) {
    const uint32_t number = w.scan.images + 1;
    const std::string where = "in image " + std::to_string(number);
    uint8_t d[unqel::IMAGE_DESCRIPTOR_SIZE];
    if (!read_exact(w.in, d, sizeof d)) return end_status(w.in, problem, where);
    gif_image image;
    image.left = unqel::get_le16(d + 0);
    image.top = unqel::get_le16(d + 2);
    image.width = unqel::get_le16(d + 4);
    image.height = unqel::get_le16(d + 6);
    image.interlaced = (d[8] & INTERLACE_FLAG) != 0;
    image.has_local_table = (d[8] & TABLE_PRESENT_FLAG) != 0;
    if (image.has_local_table) {
        image.local_bits = (d[8] & 7) + 1;
        uint8_t table[GIF_TABLE_ENTRIES * 3];
        if (!read_exact(w.in, table, static_cast<size_t>(3) << image.local_bits))
            return end_status(w.in, problem, where);
        read_table(table, image.local_bits, image.local_table);
    } else if (!screen.has_global_table) {
        problem = "image " + std::to_string(number) + " has no colour table, and the file no global one";
        return pack_status::WARNING;
    }
    int code_size = read_byte(w.in);
    if (code_size == EOF) return end_status(w.in, problem, where);
    if (code_size < 1 || code_size > 8) {
        problem = "image " + std::to_string(number) + " has LZW code size " + std::to_string(code_size) +
                  " (1 to 8 can be packed)";
        return pack_status::WARNING;
    }
    image.lzw_code_size = code_size;

    const uint64_t pixels = static_cast<uint64_t>(image.width) * image.height;
    ++w.scan.images;
    w.scan.stream_size += unqel::stored_image_record_size(image.width, image.height);
    if (w.sink != nullptr) {
        uint8_t head[IMAGE_RECORD_HEAD_SIZE];
        encode_image_record_head(image, head);
        if (pack_status status = emit(w, head, sizeof head); status != pack_status::OK) return status;
        if (!w.decoder) w.decoder = std::make_unique<lzw_decoder>();
        // The extractor encodes with codes of at least 2 bits: every pixel
        // below that many values can be written again.
        int bits = stored_bits_per_pixel(image);
        int limit = 1 << (bits < 2 ? 2 : bits);
        start_decoder(*w.decoder, code_size, pixels, limit);
    }

    // A file that ends inside the image's data, after its last pixel, ends
    // the picture there (only whole sub-blocks are decoded). The scan cannot
    // tell whether the pixels were all there; the conversion decides.
    std::array<uint8_t, 256> block{};
    for (;;) {
        int length = read_byte(w.in);
        if (length > 0 && !read_exact(w.in, block.data(), static_cast<size_t>(length))) length = EOF;
        if (length == EOF) {
            if (std::ferror(w.in.file)) return end_status(w.in, problem, where);
            if (w.sink != nullptr && w.decoder->pixels_left > 0) {
                problem = "the file ends in image " + std::to_string(number) + ", " +
                          std::to_string(w.decoder->pixels_left) + " of its " + std::to_string(pixels) +
                          " pixels short";
                return pack_status::WARNING;
            }
            w.file_ended = true;
            break;
        }
        if (length == 0) break;
        if (w.sink != nullptr)
            if (pack_status status = decode_bytes(*w.decoder, block.data(), static_cast<size_t>(length), w.sink, problem);
                status != pack_status::OK)
                return status;
    }
    if (w.sink == nullptr) return pack_status::OK;
    lzw_decoder& decoder = *w.decoder;
    if (decoder.pixels_left > 0) {
        problem = "the data of image " + std::to_string(number) + " ends " + std::to_string(decoder.pixels_left) +
                  " of its " + std::to_string(pixels) + " pixels short";
        return pack_status::WARNING;
    }
    return flush_pixels(decoder, w.sink);
}

pack_status walk_gif(gif_walk& w, std::string& problem) {
    uint8_t head[unqel::GIF_SIGNATURE_SIZE + unqel::SCREEN_DESCRIPTOR_SIZE];
    size_t got = std::fread(head, 1, sizeof head, w.in.file);
    w.in.offset = got;
    if (std::ferror(w.in.file)) return end_status(w.in, problem, "");
    if (got < unqel::GIF_SIGNATURE_SIZE ||
        (std::memcmp(head, unqel::GIF87A_SIGNATURE, unqel::GIF_SIGNATURE_SIZE) != 0 &&
         std::memcmp(head, unqel::GIF89A_SIGNATURE, unqel::GIF_SIGNATURE_SIZE) != 0)) {
        problem = "not a GIF picture (no GIF87a or GIF89a signature)";
        return pack_status::WARNING;
    }
    if (got < sizeof head) return end_status(w.in, problem, "in the screen descriptor");
    gif_screen screen;
    screen.width = unqel::get_le16(head + 6);
    screen.height = unqel::get_le16(head + 8);
    screen.colour_resolution = ((head[10] >> 4) & 7) + 1;
    screen.background = head[11];
    screen.has_global_table = (head[10] & TABLE_PRESENT_FLAG) != 0;
    if (screen.has_global_table) {
        screen.global_bits = (head[10] & 7) + 1;
        uint8_t table[GIF_TABLE_ENTRIES * 3];
        if (!read_exact(w.in, table, static_cast<size_t>(3) << screen.global_bits))
            return end_status(w.in, problem, "in the global colour table");
        read_table(table, screen.global_bits, screen.global_table);
    }
    w.scan.stream_size = unqel::STORED_GIF_HEADER_SIZE;
    if (w.sink != nullptr) {
        uint8_t stored[unqel::STORED_GIF_HEADER_SIZE];
        encode_stored_header(screen, stored);
        if (pack_status status = emit(w, stored, sizeof stored); status != pack_status::OK) return status;
    }

    // The picture ends at its trailer or where the file ends between blocks
    // (or inside the last image's data, after its pixels): either way the
    // stream ends with a trailer record. Some writers leave the trailer out
    // (the icons Python's IDLE ships end right after their image). Whatever
    // follows the trailer is not part of the picture.
    for (;;) {
        uint64_t at = w.in.offset;
        int kind = read_byte(w.in);
        if (kind == EOF && std::ferror(w.in.file)) return end_status(w.in, problem, "");
        pack_status status = pack_status::OK;
        if (kind == EXTENSION_INTRODUCER) {
            status = walk_extension(w, problem);
        } else if (kind == IMAGE_SEPARATOR) {
            status = walk_image(w, screen, problem);
        } else if (kind == GIF_TRAILER || kind == EOF) {
            w.scan.stream_size += unqel::RECORD_TAG_SIZE;
            uint8_t tag = unqel::RECORD_TRAILER;
            return emit(w, &tag, 1);
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "unknown block 0x%02X at byte %llu", kind,
                          static_cast<unsigned long long>(at));
            problem = text;
            return pack_status::WARNING;
        }
        if (status != pack_status::OK) return status;
        if (w.file_ended) {
            w.scan.stream_size += unqel::RECORD_TAG_SIZE;
            uint8_t tag = unqel::RECORD_TRAILER;
            return emit(w, &tag, 1);
        }
    }
}

}  // namespace

pack_status scan_gif(std::FILE* file, gif_scan& scan, std::string& problem) {
    gif_walk w;
    w.in.file = file;
    pack_status status = walk_gif(w, problem);
    scan = w.scan;
    return status;
}

pack_status convert_gif(std::FILE* file, const byte_sink& sink, std::string& problem) {
    gif_walk w;
    w.in.file = file;
    w.sink = &sink;
    return walk_gif(w, problem);
}

}  // namespace qelpack
