/*
 * Builds stored-GIF streams byte by byte in a std::string, and the palettes and pixels to fill
 * them. A stream starts as the string stored_gif_header returns; the add_ functions then append
 * one record after another to it, so the order of calls is the order in the stream. Nothing checks
 * fields against each other, which lets a caller write inconsistent streams on purpose. The
 * content makers depend only on their arguments, seeds included, so a test sees the same bytes on
 * each run.
 */
#include "support/stored_gif_builder.h"

#include <algorithm>
#include <random>

namespace test_support {

namespace {

// Low byte first: 0x0410 goes out as 10 04.
void put16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// 256 entries of red, green, blue and the unused byte.
void put_table(std::string& out, const palette& colours, uint8_t unused_byte) {
    // Writes 1024 bytes whatever the palette's size, as the fixed layout needs; colours past the
    // 256th are dropped.
    for (size_t i = 0; i < 256; ++i) {
        rgb c = i < colours.size() ? colours[i] : rgb{};
        out += static_cast<char>(c.red);
        out += static_cast<char>(c.green);
        out += static_cast<char>(c.blue);
        out += static_cast<char>(unused_byte);
    }
}

// Each row appears exactly once: height 10 gives 0 8, 4, 2 6, 1 3 5 7 9. In a short image a pass
// may have no rows, so height 1 gives just row 0.
std::vector<int> interlaced_row_order(int height) {
    std::vector<int> order;
    constexpr int START[] = {0, 4, 2, 1};
    constexpr int STEP[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int row = START[pass]; row < height; row += STEP[pass]) order.push_back(row);
    return order;
}

}  // namespace

std::string stored_gif_header(const stored_screen& screen) {
    std::string out = screen.signature.substr(0, 6);
    out.resize(6, '\0');
    put16(out, screen.width);
    put16(out, screen.height);
    put16(out, screen.colour_resolution);
    put16(out, screen.background);
    // A negative count keeps its bit pattern: -1 is written as FF FF.
    put16(out, static_cast<uint16_t>(screen.colour_count));
    put_table(out, screen.colours, screen.unused_byte);
    return out;
}

void add_pad(std::string& stream, int count) { stream.append(static_cast<size_t>(count), '\0'); }

void add_image(std::string& stream, const stored_image& image) {
    stream += '\1';
    put16(stream, image.left);
    put16(stream, image.top);
    put16(stream, image.width);
    put16(stream, image.height);
    put16(stream, image.interlace);
    put16(stream, image.bits_per_pixel);
    put16(stream, image.has_local_table);
    // The table is written even when has_local_table is 0, so the pixels start 1039 bytes after
    // the tag.
    put_table(stream, image.colours, image.unused_byte);
    stream += image.pixels;
}

void add_extension(std::string& stream, const std::string& bytes) {
    add_extension(stream, static_cast<int32_t>(bytes.size()), bytes);
}

// The length is not checked against the bytes, so a test can claim more or less than follows, or a
// negative length (-1 becomes FF FF FF FF).
void add_extension(std::string& stream, int32_t length, const std::string& bytes) {
    stream += '\2';
    put32(stream, static_cast<uint32_t>(length));
    stream += bytes;
}

void add_trailer(std::string& stream) { stream += '\3'; }

std::string one_pixel_stored_gif() {
    stored_screen screen;
    screen.colour_resolution = 1;
    screen.colour_count = 2;
    screen.colours = {{0, 0, 0}, {255, 255, 255}};
    stored_image image;
    image.width = 1;
    image.height = 1;
    image.bits_per_pixel = 1;
    image.pixels = "\x01";
    std::string stream = stored_gif_header(screen);
    add_image(stream, image);
    add_trailer(stream);
    return stream;
}

std::string two_colour_stored_gif(uint16_t width, uint16_t height, const std::string& pixels) {
    stored_screen screen;
    screen.width = width;
    screen.height = height;
    screen.colour_count = 2;
    screen.colours = {{0, 0, 0}, {255, 255, 255}};
    stored_image image;
    image.width = width;
    image.height = height;
    image.bits_per_pixel = 1;
    image.pixels = pixels;
    std::string stream = stored_gif_header(screen);
    add_image(stream, image);
    add_trailer(stream);
    return stream;
}

std::string extension_bytes(uint8_t label, const std::string& data) {
    std::string out(1, static_cast<char>(label));
    // 300 bytes become sub-blocks of 255 and 45. Empty data skips the loop, leaving the label and
    // the terminator.
    for (size_t at = 0; at < data.size(); at += 255) {
        size_t n = std::min<size_t>(255, data.size() - at);
        out += static_cast<char>(n);
        out += data.substr(at, n);
    }
    out += '\0';
    return out;
}

palette grey_palette(int entries) {
    palette colours;
    for (int i = 0; i < entries; ++i) {
        // Spreads the greys over 0 to 255: four entries give 0, 85, 170, 255. A single entry is
        // black, which avoids dividing by zero.
        auto v = static_cast<uint8_t>(entries > 1 ? i * 255 / (entries - 1) : 0);
        colours.push_back({v, v, v});
    }
    return colours;
}

palette random_palette(int entries, uint32_t seed) {
    std::mt19937 pick(seed);
    palette colours;
    for (int i = 0; i < entries; ++i)
        colours.push_back({static_cast<uint8_t>(pick()), static_cast<uint8_t>(pick()), static_cast<uint8_t>(pick())});
    return colours;
}

std::string random_pixels(size_t count, int bits_per_pixel, uint32_t seed) {
    std::mt19937 pick(seed);
    // Three bits give mask 7. The cap at 8 keeps each index within its one byte.
    uint32_t mask = (1u << std::min(bits_per_pixel, 8)) - 1;
    std::string out(count, '\0');
    for (auto& p : out) p = static_cast<char>(pick() & mask);
    return out;
}

std::string photo_pixels(int width, int height, int bits_per_pixel, uint32_t seed) {
    std::mt19937 pick(seed);
    int levels = 1 << std::min(bits_per_pixel, 8);
    std::string out(static_cast<size_t>(width) * height, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Two crossing gradients and a little noise, like shaded surfaces.
            int value = (x * 3 + y * 2) / 7 + ((x / 37 + y / 53) % 5) * 9 + static_cast<int>(pick() % 3);
            // The remainder wraps the gradient into range: at x 40, y 60 the value is 34 + 18 plus
            // noise of 0 to 2, so with 16 levels it becomes 4 to 6.
            out[static_cast<size_t>(y) * width + x] = static_cast<char>(value % levels);
        }
    }
    return out;
}

// Expects width x height bytes; substr throws if a row starts past the end.
std::string interlace_rows(const std::string& pixels, int width, int height) {
    std::string out;
    for (int row : interlaced_row_order(height)) out += pixels.substr(static_cast<size_t>(row) * width, width);
    return out;
}

std::string deinterlace_rows(const std::string& pixels, int width, int height) {
    std::string out(pixels.size(), '\0');
    size_t at = 0;
    for (int row : interlaced_row_order(height)) {
        // Rows are read in sequence and put back at their true place: with height 10, the third
        // one carried lands at row 4.
        out.replace(static_cast<size_t>(row) * width, width, pixels.substr(at, width));
        at += width;
    }
    return out;
}

}  // namespace test_support
