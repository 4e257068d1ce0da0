#pragma once
// Writes GIF files byte by byte for the packer's tests: any screen and
// image descriptor, tables of any size, extensions as raw bytes, image data
// from the reference LZW encoder or from a list of codes (to make streams
// no ordinary encoder makes: codes past the table, a full table without a
// clear code), and bytes cut off anywhere.
#include <cstdint>
#include <string>
#include <vector>

#include "gif/lzw_reference.h"
#include "support/stored_gif_builder.h"

namespace gif_files {

using test_support::palette;
using test_support::rgb;

inline void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

inline void put_table(std::string& out, const palette& colours, int bits) {
    for (int i = 0; i < (1 << bits); ++i) {
        rgb c = i < static_cast<int>(colours.size()) ? colours[static_cast<size_t>(i)] : rgb{};
        out += static_cast<char>(c.red);
        out += static_cast<char>(c.green);
        out += static_cast<char>(c.blue);
    }
}

struct screen_spec {
    std::string signature = "GIF89a";
    uint16_t width = 4;
    uint16_t height = 4;
    int colour_resolution = 8;
    bool sorted = false;
    uint8_t background = 0;
    uint8_t aspect = 0;
    int global_bits = 2;       // 0: no global table
    palette global_table = test_support::grey_palette(4);
};

inline std::string gif_head(const screen_spec& s) {
    std::string out = s.signature;
    put16(out, s.width);
    put16(out, s.height);
    int packed = ((s.colour_resolution - 1) & 7) << 4;
    if (s.global_bits > 0) packed |= 0x80 | (s.global_bits - 1);
    if (s.sorted) packed |= 0x08;
    out += static_cast<char>(packed);
    out += static_cast<char>(s.background);
    out += static_cast<char>(s.aspect);
    if (s.global_bits > 0) put_table(out, s.global_table, s.global_bits);
    return out;
}

struct image_spec {
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t width = 4;
    uint16_t height = 4;
    bool interlaced = false;
    bool sorted = false;
    int local_bits = 0;        // 0: no local table
    palette local_table;
    std::string pixels;        // as the file carries them
    int code_size = 2;         // for the reference encoder
};

// Image descriptor and local table, without the image data.
inline std::string image_descriptor(const image_spec& i) {
    std::string out(1, ',');
    put16(out, i.left);
    put16(out, i.top);
    put16(out, i.width);
    put16(out, i.height);
    int packed = i.interlaced ? 0x40 : 0;
    if (i.local_bits > 0) packed |= 0x80 | (i.local_bits - 1);
    if (i.sorted) packed |= 0x20;
    out += static_cast<char>(packed);
    if (i.local_bits > 0) put_table(out, i.local_table, i.local_bits);
    return out;
}

// Image descriptor, local table, LZW data from the reference encoder.
inline std::string gif_image(const image_spec& i) {
    return image_descriptor(i) + lzw_check::reference_lzw(i.pixels, i.code_size);
}

// Image data from explicit codes, packed with the widths a GIF reader
// expects: codes widen when the next entry reaches 2^width (entries are
// assigned from the second code after a clear), up to 12 bits.
inline std::string lzw_from_codes(int code_size, const std::vector<int>& codes) {
    std::string data(1, static_cast<char>(code_size));
    std::string bytes;
    const int clear = 1 << code_size;
    int width = code_size + 1;
    int next = clear + 2;
    bool first_after_clear = true;
    uint32_t buffer = 0;
    int bits = 0;
    for (int code : codes) {
        buffer |= static_cast<uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            bytes += static_cast<char>(buffer & 0xFF);
            buffer >>= 8;
            bits -= 8;
        }
        if (code == clear) {
            width = code_size + 1;
            next = clear + 2;
            first_after_clear = true;
            continue;
        }
        if (first_after_clear) {
            first_after_clear = false;
            continue;
        }
        if (next < 4096) {
            ++next;
            if (next >= (1 << width) && width < 12) ++width;
        }
    }
    if (bits > 0) bytes += static_cast<char>(buffer & 0xFF);
    for (size_t at = 0; at < bytes.size(); at += 255) {
        std::string piece = bytes.substr(at, 255);
        data += static_cast<char>(piece.size());
        data += piece;
    }
    data += '\0';
    return data;
}

// The codes of `pixels` one literal at a time after a clear code, then
// `tail` (the end code, or none, or codes past the table).
inline std::vector<int> literal_codes(const std::string& pixels, int code_size, const std::vector<int>& tail) {
    std::vector<int> codes{1 << code_size};
    for (char p : pixels) codes.push_back(static_cast<uint8_t>(p));
    codes.insert(codes.end(), tail.begin(), tail.end());
    return codes;
}

// An extension as the file carries it after '!': label, sub-blocks, terminator.
inline std::string gif_extension(uint8_t label, const std::vector<std::string>& blocks) {
    std::string out(1, '!');
    out += static_cast<char>(label);
    for (const std::string& b : blocks) {
        out += static_cast<char>(b.size());
        out += b;
    }
    out += '\0';
    return out;
}

// Graphic control: disposal, delay (hundredths), transparent index or -1.
inline std::string graphic_control(int disposal, int delay, int transparent) {
    std::string block;
    block += static_cast<char>((disposal << 2) | (transparent >= 0 ? 1 : 0));
    put16(block, static_cast<unsigned>(delay));
    block += static_cast<char>(transparent >= 0 ? transparent : 0);
    return gif_extension(0xF9, {block});
}

inline std::string looping(int count) {
    std::string loop = "\x01";
    put16(loop, static_cast<unsigned>(count));
    return gif_extension(0xFF, {"NETSCAPE2.0", loop});
}

}  // namespace gif_files
