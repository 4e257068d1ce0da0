#pragma once
// Two independent views of GIF LZW data for the tests:
// - reference_lzw: the encoding algorithm transcribed step by step, with its
//   5003-slot hash table and quadratic probe, as the oracle for the bytes
//   the program must produce;
// - read_lzw: a decoder that splits the data into sub-blocks and codes (with
//   each code's width) and rebuilds the pixels, as a GIF reader would.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lzw_check {

// The image data for `pixels` (code size byte, sub-blocks, terminator);
// empty when the bits per pixel are refused.
inline std::string reference_lzw(const std::string& pixels, int bits_per_pixel) {
    constexpr int HASH_SIZE = 5003;
    struct entry { int prefix = 0; int code = 0; int suffix = 0; };
    std::vector<entry> table(HASH_SIZE);
    std::string out;
    unsigned char buffer[260] = {};
    int bit_position = 0, code_size = 0, clear_code = 0, end_code = 0, next_code = 0, size_limit = 0;
    int b;
    if (bits_per_pixel >= 2 && bits_per_pixel <= 9) b = bits_per_pixel;
    else if (bits_per_pixel == 1) b = 2;
    else return out;

    auto write_sub_block = [&](int n) {
        out += static_cast<char>(n);
        out.append(reinterpret_cast<const char*>(buffer), n);
    };
    auto reset = [&] {
        code_size = b + 1;
        clear_code = 1 << b;
        end_code = clear_code + 1;
        next_code = clear_code + 2;
        size_limit = 1 << code_size;
        for (auto& e : table) e.code = 0;
    };
    auto emit = [&](int v) {
        int index = bit_position / 8, offset = bit_position % 8;
        if (index >= 254) {
            write_sub_block(index);
            buffer[0] = buffer[index];
            bit_position = offset;
            index = 0;
        }
        if (offset == 0) {
            buffer[index] = static_cast<unsigned char>(v & 0xFF);
            buffer[index + 1] = static_cast<unsigned char>(v >> 8);
        } else {
            uint32_t w = (static_cast<uint32_t>(v) << offset) | buffer[index];
            buffer[index] = static_cast<unsigned char>(w);
            buffer[index + 1] = static_cast<unsigned char>(w >> 8);
            buffer[index + 2] = static_cast<unsigned char>(w >> 16);
        }
        bit_position += code_size;
    };

    out += static_cast<char>(b);
    reset();
    emit(clear_code);
    size_t at = 0;
    auto next = [&]() -> int { return at < pixels.size() ? static_cast<unsigned char>(pixels[at++]) : -1; };
    int prefix = next();
    if (prefix >= 0) {
        for (;;) {
            int c = next();
            if (c < 0) {
                emit(prefix);
                break;
            }
            int h = ((c * 32) ^ prefix) % HASH_SIZE;
            int step = 1;
            for (int probes = 0;; ++probes) {
                if (probes > HASH_SIZE) throw std::runtime_error("probe sequence without end");
                if (table[h].code == 0) {
                    emit(prefix);
                    int before = next_code;
                    if (next_code <= 4095) {
                        table[h] = {prefix, next_code, c};
                        ++next_code;
                    }
                    if (before == size_limit) {
                        if (code_size >= 12) {
                            emit(clear_code);
                            reset();
                        } else {
                            ++code_size;
                            size_limit *= 2;
                        }
                    }
                    prefix = c;
                    break;
                }
                if (table[h].prefix == prefix && table[h].suffix == c) {
                    prefix = table[h].code;
                    break;
                }
                h = (h + step) % HASH_SIZE;
                step += 2;
            }
        }
    }
    emit(end_code);
    if (bit_position > 0) {
        int bytes = (bit_position + 7) / 8;
        for (int first = 0; first < bytes; first += 255) {
            int n = bytes - first < 255 ? bytes - first : 255;
            out += static_cast<char>(n);
            out.append(reinterpret_cast<const char*>(buffer) + first, n);
        }
    }
    out += '\0';
    return out;
}

struct lzw_code {
    int code;
    int width;
};

struct lzw_reading {
    bool ok = false;              // well-formed: terminator reached, end code seen
    std::string error;
    int code_size_byte = -1;
    std::vector<int> sub_block_sizes;   // without the terminator
    std::vector<lzw_code> codes;        // every code up to the end code
    std::string pixels;
    size_t bytes_used = 0;              // through the terminator
};

// Decodes image data the way GIF readers do: codes widen once the next
// entry to assign reaches 2^width (entries are assigned one code after the
// encoder assigned them), up to 12 bits; no entries are assigned at 4096.
inline lzw_reading read_lzw(const std::string& data) {
    lzw_reading r;
    if (data.empty()) { r.error = "no data"; return r; }
    r.code_size_byte = static_cast<unsigned char>(data[0]);
    std::string bytes;
    size_t at = 1;
    for (;;) {
        if (at >= data.size()) { r.error = "no terminator"; return r; }
        int n = static_cast<unsigned char>(data[at++]);
        if (n == 0) break;
        if (at + n > data.size()) { r.error = "sub-block cut"; return r; }
        r.sub_block_sizes.push_back(n);
        bytes.append(data, at, n);
        at += n;
    }
    r.bytes_used = at;
    int b = r.code_size_byte;
    if (b < 2 || b > 11) { r.error = "code size"; return r; }
    const int clear = 1 << b, end = clear + 1;
    int width = b + 1, next = clear + 2;
    std::vector<std::string> dict;
    auto reset = [&] {
        dict.assign(static_cast<size_t>(clear) + 2, std::string());
        for (int i = 0; i < clear; ++i) dict[i] = std::string(1, static_cast<char>(i));
        width = b + 1;
        next = clear + 2;
    };
    reset();
    size_t bit = 0;
    int previous = -1;
    bool saw_end = false;
    while (bit + width <= bytes.size() * 8) {
        int code = 0;
        for (int k = 0; k < width; ++k, ++bit)
            code |= ((static_cast<unsigned char>(bytes[bit / 8]) >> (bit % 8)) & 1) << k;
        r.codes.push_back({code, width});
        if (code == clear) { reset(); previous = -1; continue; }
        if (code == end) { saw_end = true; break; }
        std::string entry;
        if (code < static_cast<int>(dict.size()) && (code < clear || code > end)) entry = dict[code];
        else if (code == next && previous >= 0) entry = dict[previous] + dict[previous][0];
        else { r.error = "bad code " + std::to_string(code); return r; }
        r.pixels += entry;
        if (previous >= 0 && next < 4096) {
            dict.push_back(dict[previous] + entry[0]);
            ++next;
        }
        if (next == (1 << width) && width < 12) ++width;
        previous = code;
    }
    if (!saw_end) { r.error = "no end code"; return r; }
    r.ok = true;
    return r;
}

}  // namespace lzw_check
