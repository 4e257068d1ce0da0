// GIF LZW compression of one 4096 x 4096 8-bit image, by unqel's encoder
// (pixels read from a stream, GIF data written through the 16384-byte
// buffer of the output sink, with the reassembler's bindings) and by giflib's EGifPutLine as a yardstick.
// Two contents: photo-like (gradients with noise, the table fills and is
// cleared often) and flat (large single-colour areas, long strings).
#include <gif_lib.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <memory>
#include <vector>

#include "unqel/reporter.hpp"
#include "extract/extraction_run.h"
#include "extract/gif_member.h"
#include "gif/lzw_encoder.h"

namespace {

constexpr int SIDE = 4096;
constexpr size_t PIXELS = size_t{SIDE} * SIDE;

// A diagonal gradient, plus tiles of 97 x 61 pixels in seven steps of 17, plus noise of 0 to 4. At
// x = 970, y = 0 that is 100 + 51 + noise, so 151 to 155. Sums reach 812 at most and wrap to 8
// bits.
std::vector<uint8_t> photo_image() {
    std::vector<uint8_t> image(PIXELS);
    std::mt19937 pick(1);
    for (int y = 0; y < SIDE; ++y)
        for (int x = 0; x < SIDE; ++x) {
            int value = (x * 3 + y * 2) / 29 + ((x / 97 + y / 61) % 7) * 17 + static_cast<int>(pick() % 5);
            image[size_t{static_cast<size_t>(y)} * SIDE + x] = static_cast<uint8_t>(value & 0xFF);
        }
    return image;
}

// Squares of 512 x 512 pixels, 8 by 8 of them. The value is (column * 8 + row) * 3, at most 189,
// so nothing wraps and the 64 squares all differ.
std::vector<uint8_t> flat_image() {
    std::vector<uint8_t> image(PIXELS);
    for (int y = 0; y < SIDE; ++y)
        for (int x = 0; x < SIDE; ++x)
            image[size_t{static_cast<size_t>(y)} * SIDE + x] = static_cast<uint8_t>(((x / 512) * 8 + (y / 512)) * 3);
    return image;
}

// 0: photo-like, 1: flat.
const std::vector<uint8_t>& image_for(int content) {
    // The first call builds both images, whichever is asked for; the benchmarks make it before
    // their timed loop.
    static const std::vector<uint8_t> photo = photo_image();
    static const std::vector<uint8_t> flat = flat_image();
    return content == 0 ? photo : flat;
}

// A stream that only counts what reaches it, behind the reassembler's
// output sink (its 16384-byte buffer).
ssize_t count_written(void* cookie, const char*, size_t n) {
    *static_cast<long*>(cookie) += static_cast<long>(n);
    // Reporting all n bytes as taken keeps stdio from treating the write as failed.
    return static_cast<ssize_t>(n);
}

void unqel_encoder(benchmark::State& state, int content) {
    const std::vector<uint8_t>& image = image_for(content);
    unqel::run_options options;
    options.quiet_level = 1;
    unqel::silent_reporter events;
    auto run = std::make_unique<unqel::extraction_run>(options, events);
    unqel::archive_reader reader;
    unqel::archive_pass pass(*run, reader);
    std::FILE* input = fmemopen(const_cast<uint8_t*>(image.data()), image.size(), "rb");
    long written = 0;
    cookie_io_functions_t sink{};
    sink.write = count_written;
    std::FILE* output = fopencookie(&written, "wb", sink);
    // Without stdio buffering each write reaches count_written at once, so written is up to date
    // as soon as the sink is flushed. setvbuf must come before any other operation on the stream.
    std::setvbuf(output, nullptr, _IONBF, 0);
    static unqel::stream_sink out;
    // out and pixels are static and outlive a call, while the streams are closed at its end, so
    // every call has to bind both again.
    unqel::open_stream_sink(out, output);
    static unqel::pixel_input pixels;
    pixels.source = unqel::stream_pixel_source(input);
    pixels.progress = unqel::assembly_progress_hook(pass);
    unqel::lzw_encoder encoder;
    long encoded = 0;
    for (auto _ : state) {
        // Encoding reads the input to its end, so each iteration goes back to the first pixel.
        std::rewind(input);
        long before = written;
        unqel::begin_image_pixels(pixels, static_cast<uint32_t>(PIXELS));
        if (unqel::lzw_encode(encoder, 8, pixels, out.sink) != unqel::lzw_result::OK) state.SkipWithError("encoding failed");
        // Part of the timed work: the bytes still in the sink's buffer have to go out before the
        // size is taken from written.
        if (unqel::flush_stream_sink(out) != unqel::gif_write::OK) state.SkipWithError("writing failed");
        encoded = written - before;
    }
    // The rate counts pixels read, one byte each, not GIF bytes written, so it is comparable
    // between encoders whose output sizes differ.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PIXELS));
    state.counters["gif_bytes"] = static_cast<double>(encoded);
    std::fclose(input);
    std::fclose(output);
}

// giflib's output callback. UserData is the pointer given to EGifOpen, here the iteration's byte
// counter; returning the full length signals success.
int count_bytes(GifFileType* gif, const GifByteType*, int length) {
    *static_cast<long*>(gif->UserData) += length;
    return length;
}

void giflib_egifputline(benchmark::State& state, int content) {
    const std::vector<uint8_t>& image = image_for(content);
    std::vector<GifColorType> colours(256);
    // A grey ramp of 256 entries, as many as 8-bit pixels can address. The image descriptor passes
    // no map of its own, so the screen's map applies.
    for (int i = 0; i < 256; ++i) colours[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(i), static_cast<GifByteType>(i)};
    std::vector<GifPixelType> row(SIDE);
    long encoded = 0;
    for (auto _ : state) {
        long written = 0;
        int error = 0;
        GifFileType* gif = EGifOpen(&written, count_bytes, &error);
        ColorMapObject* map = GifMakeMapObject(256, colours.data());
        // The first failing step clears ok, which skips the remaining calls and the row loop but
        // still reaches the clean-up below.
        bool ok = gif != nullptr && EGifPutScreenDesc(gif, SIDE, SIDE, 8, 0, map) == GIF_OK &&
                  EGifPutImageDesc(gif, 0, 0, SIDE, SIDE, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < SIDE; ++y) {
            // EGifPutLine takes a writable line.
            std::copy_n(image.data() + size_t{static_cast<size_t>(y)} * SIDE, SIDE, row.data());
            ok = EGifPutLine(gif, row.data(), SIDE) == GIF_OK;
        }
        // Closing writes the file's trailer, so encoded is taken only afterwards. giflib keeps its
        // own copy of the colour map, so ours is freed separately.
        if (gif != nullptr) EGifCloseFile(gif, &error);
        GifFreeMapObject(map);
        if (!ok) state.SkipWithError("giflib failed");
        encoded = written;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PIXELS));
    // This size includes giflib's header, colour table and trailer as well as the compressed data.
    state.counters["gif_bytes"] = static_cast<double>(encoded);
}

}  // namespace

// These values must agree with image_for, where 0 selects the photo-like image and anything else
// the flat one.
constexpr int PHOTO = 0;
constexpr int FLAT = 1;
BENCHMARK_CAPTURE(unqel_encoder, photo, PHOTO)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(giflib_egifputline, photo, PHOTO)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unqel_encoder, flat, FLAT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(giflib_egifputline, flat, FLAT)->Unit(benchmark::kMillisecond);

// Supplies main; the captures above have registered themselves during static initialisation,
// before it starts.
BENCHMARK_MAIN();
