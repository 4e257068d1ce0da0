#pragma once
// Reads a GIF file back with giflib, an independent decoder, and compares
// it with the stored-GIF stream it was made from.
#include <gif_lib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lzw_reference.h"
#include "support/e2e_runner.h"
#include "support/stored_gif_builder.h"

namespace gif_check {

using test_support::palette;
using test_support::rgb;

struct decoded_image {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    bool has_local_table = false;
    palette local_table;
    std::string pixels;                   // rows in the order the stream stores them
    std::vector<std::string> extensions;  // those in front of this image, as label + sub-blocks + 0
};

struct decoded_gif {
    int error = D_GIF_SUCCEEDED;          // giflib's error code
    std::string signature;                // the file's first six bytes
    int width = 0, height = 0, colour_resolution = 0, background = 0;
    palette global_table;
    std::vector<decoded_image> images;
    std::vector<std::string> trailing_extensions;
};

inline palette to_palette(const ColorMapObject* map) {
    palette colours;
    if (map == nullptr) return colours;
    for (int i = 0; i < map->ColorCount; ++i)
        colours.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    return colours;
}

// Reads the GIF record by record with giflib's own reader, which takes
// what its whole-file reader refuses but the format allows: a GIF without
// images, and images without pixels (whose data giflib then only skips,
// block by block; walk_gif below decodes it).
inline decoded_gif decode_gif(const std::string& path) {
    decoded_gif result;
    result.signature = test_support::read_file(path).substr(0, 6);
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) {
        result.error = error;
        return result;
    }
    // giflib gives up on some files without setting an error code.
    auto fail = [&] {
        result.error = gif->Error != 0 ? gif->Error : D_GIF_ERR_WRONG_RECORD;
        DGifCloseFile(gif, &error);
        return result;
    };
    result.width = gif->SWidth;
    result.height = gif->SHeight;
    result.colour_resolution = gif->SColorResolution;
    result.background = gif->SBackGroundColor;
    result.global_table = to_palette(gif->SColorMap);
    std::vector<std::string> pending;   // extensions not yet followed by an image
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return fail();
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int label = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &label, &block) != GIF_OK) return fail();
            std::string record(1, static_cast<char>(label));
            while (block != nullptr) {
                record.append(reinterpret_cast<const char*>(block), size_t{block[0]} + 1);
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) return fail();
            }
            record += '\0';
            pending.push_back(record);
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) return fail();
        decoded_image image;
        const GifImageDesc& desc = gif->Image;
        image.left = desc.Left;
        image.top = desc.Top;
        image.width = desc.Width;
        image.height = desc.Height;
        image.interlace = desc.Interlace;
        image.has_local_table = desc.ColorMap != nullptr;
        image.local_table = to_palette(desc.ColorMap);
        size_t pixel_count = static_cast<size_t>(image.width) * image.height;
        if (pixel_count > 0) {
            // Rows as the stream carries them, interlaced or not.
            std::vector<GifPixelType> pixels(pixel_count);
            if (DGifGetLine(gif, pixels.data(), static_cast<int>(pixel_count)) != GIF_OK) return fail();
            image.pixels.assign(pixels.begin(), pixels.end());
        } else {
            int code_size = 0;
            GifByteType* block = nullptr;
            if (DGifGetCode(gif, &code_size, &block) != GIF_OK) return fail();
            while (block != nullptr)
                if (DGifGetCodeNext(gif, &block) != GIF_OK) return fail();
        }
        image.extensions = pending;
        pending.clear();
        result.images.push_back(image);
    }
    result.trailing_extensions = pending;
    DGifCloseFile(gif, &error);
    return result;
}

// The same reading done by walking the GIF's blocks here, with the tests'
// own LZW decoder: for images giflib refuses (no pixels at all).
inline decoded_gif walk_gif(const std::string& bytes) {
    decoded_gif result;
    result.error = D_GIF_ERR_WRONG_RECORD;
    auto byte = [&](size_t at) -> uint8_t { return at < bytes.size() ? static_cast<uint8_t>(bytes[at]) : 0; };
    auto le16 = [&](size_t at) { return byte(at) | byte(at + 1) << 8; };
    auto table = [&](size_t at, int entries) {
        palette colours;
        for (int i = 0; i < entries; ++i) colours.push_back({byte(at + 3 * i), byte(at + 3 * i + 1), byte(at + 3 * i + 2)});
        return colours;
    };
    if (bytes.size() < 13) return result;
    result.signature = bytes.substr(0, 6);
    result.width = le16(6);
    result.height = le16(8);
    result.colour_resolution = ((byte(10) >> 4) & 7) + 1;
    result.background = byte(11);
    size_t at = 13;
    if (byte(10) & 0x80) {
        int entries = 2 << (byte(10) & 7);
        result.global_table = table(at, entries);
        at += 3 * entries;
    }
    std::vector<std::string> pending;
    while (at < bytes.size()) {
        int kind = byte(at++);
        if (kind == ';') {
            result.trailing_extensions = pending;
            result.error = D_GIF_SUCCEEDED;
            return result;
        }
        if (kind == '!') {
            size_t start = at++;
            while (at < bytes.size() && byte(at) != 0) at += byte(at) + 1;
            ++at;
            pending.push_back(bytes.substr(start, at - start));
            continue;
        }
        if (kind != ',') return result;
        decoded_image image;
        image.left = le16(at);
        image.top = le16(at + 2);
        image.width = le16(at + 4);
        image.height = le16(at + 6);
        int packed = byte(at + 8);
        at += 9;
        image.interlace = (packed & 0x40) != 0;
        image.has_local_table = (packed & 0x80) != 0;
        if (image.has_local_table) {
            int entries = 2 << (packed & 7);
            image.local_table = table(at, entries);
            at += 3 * entries;
        }
        auto reading = lzw_check::read_lzw(bytes.substr(at));
        if (!reading.ok) return result;
        image.pixels = reading.pixels;
        at += reading.bytes_used;
        image.extensions = pending;
        pending.clear();
        result.images.push_back(image);
    }
    return result;
}

// The first `entries` colours of a stored table (missing ones are black).
inline palette first_colours(const palette& stored, size_t entries) {
    palette out(entries);
    for (size_t i = 0; i < entries && i < stored.size(); ++i) out[i] = stored[i];
    return out;
}

inline int table_bits_for(int colour_count) {
    int bits = 1;
    while (bits < 8 && (1 << bits) < colour_count) ++bits;
    return bits;
}

// The decoded GIF shows exactly the stored screen and images.
inline void expect_gif_shows(const decoded_gif& gif, const test_support::stored_screen& screen,
                             const std::vector<test_support::stored_image>& images) {
    ASSERT_EQ(gif.error, D_GIF_SUCCEEDED) << GifErrorString(gif.error);
    EXPECT_EQ(gif.signature, "GIF89a");
    EXPECT_EQ(gif.width, screen.width);
    EXPECT_EQ(gif.height, screen.height);
    EXPECT_EQ(gif.background, screen.background & 0xFF);
    size_t global_entries = size_t{1} << table_bits_for(screen.colour_count);
    EXPECT_EQ(gif.global_table, first_colours(screen.colours, global_entries));
    ASSERT_EQ(gif.images.size(), images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const auto& got = gif.images[i];
        const auto& want = images[i];
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.interlace, (want.interlace & 1) != 0);
        EXPECT_EQ(got.has_local_table, want.has_local_table != 0);
        if (want.has_local_table != 0) {
            EXPECT_EQ(got.local_table, first_colours(want.colours, size_t{1} << want.bits_per_pixel));
        }
        EXPECT_TRUE(got.pixels == want.pixels) << "pixels differ";
    }
}

}  // namespace gif_check
