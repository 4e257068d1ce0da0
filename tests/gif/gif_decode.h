#pragma once
// Reads a GIF file back with giflib, an independent decoder, and compares
// it with the stored-GIF stream it was made from.
#include <gif_lib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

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
    std::string version;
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

// giflib keeps an extension as its first data block (Function = the label)
// and continuation blocks; put them back into record form.
inline std::vector<std::string> to_records(int count, const ExtensionBlock* blocks) {
    std::vector<std::string> records;
    for (int i = 0; i < count; ++i) {
        const ExtensionBlock& b = blocks[i];
        if (b.Function != CONTINUE_EXT_FUNC_CODE || records.empty()) {
            if (!records.empty()) records.back() += '\0';
            records.emplace_back(1, static_cast<char>(b.Function));
        }
        records.back() += static_cast<char>(b.ByteCount);
        records.back().append(reinterpret_cast<const char*>(b.Bytes), b.ByteCount);
    }
    if (!records.empty()) records.back() += '\0';
    return records;
}

inline decoded_gif decode_gif(const std::string& path) {
    decoded_gif result;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) {
        result.error = error;
        return result;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        result.error = gif->Error;
        DGifCloseFile(gif, &error);
        return result;
    }
    result.version = DGifGetGifVersion(gif);
    result.width = gif->SWidth;
    result.height = gif->SHeight;
    result.colour_resolution = gif->SColorResolution;
    result.background = gif->SBackGroundColor;
    result.global_table = to_palette(gif->SColorMap);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& s = gif->SavedImages[i];
        decoded_image image;
        image.left = s.ImageDesc.Left;
        image.top = s.ImageDesc.Top;
        image.width = s.ImageDesc.Width;
        image.height = s.ImageDesc.Height;
        image.interlace = s.ImageDesc.Interlace;
        image.has_local_table = s.ImageDesc.ColorMap != nullptr;
        image.local_table = to_palette(s.ImageDesc.ColorMap);
        std::string raster(reinterpret_cast<const char*>(s.RasterBits), static_cast<size_t>(image.width) * image.height);
        // giflib hands interlaced images back in display order.
        image.pixels = image.interlace ? test_support::interlace_rows(raster, image.width, image.height) : raster;
        image.extensions = to_records(s.ExtensionBlockCount, s.ExtensionBlocks);
        result.images.push_back(image);
    }
    result.trailing_extensions = to_records(gif->ExtensionBlockCount, gif->ExtensionBlocks);
    DGifCloseFile(gif, &error);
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
    ASSERT_EQ(gif.error, D_GIF_SUCCEEDED);
    EXPECT_EQ(gif.version, "89a");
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
        if (want.has_local_table != 0)
            EXPECT_EQ(got.local_table, first_colours(want.colours, size_t{1} << want.bits_per_pixel));
        EXPECT_TRUE(got.pixels == want.pixels) << "pixels differ";
    }
}

}  // namespace gif_check
