#pragma once
// The LZW encoder as the reassembler runs it, for the tests: pixels read
// from a real file through the reassembler's stream source and progress
// hook, the image data collected in memory.
#include <cstdio>
#include <string>

#include <memory>

#include "cli/console_reporter.h"
#include "extract/extraction_run.h"
#include "extract/gif_member.h"
#include "gif/lzw_encoder.h"
#include "gif_output_capture.h"

namespace lzw_check {

// The pass the reassembler's progress hook reports through: its options
// (the quiet level) and its member (the name and size the "Assembling"
// line shows), shared by the tests of one process.
struct reassembly_objects {
    unqel::run_options options;
    unqel::console_reporter events;
    std::unique_ptr<unqel::extraction_run> run = std::make_unique<unqel::extraction_run>(options, events);
    unqel::archive_reader reader;
    unqel::archive_pass pass{*run, reader};
};

inline reassembly_objects& reassembly() {
    static reassembly_objects objects;
    return objects;
}

// Pixels read from a real file holding `bytes`, with the reassembler's
// bindings: the stream source and the "Assembling" line.
struct stream_input {
    std::FILE* file = std::tmpfile();
    unqel::pixel_input pixels;
    explicit stream_input(const std::string& bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
        pixels.source = unqel::stream_pixel_source(file);
        pixels.progress = unqel::assembly_progress_hook(reassembly().pass);
    }
    ~stream_input() { std::fclose(file); }
    stream_input(const stream_input&) = delete;
    stream_input& operator=(const stream_input&) = delete;
};

struct encoding {
    unqel::lzw_result status = unqel::lzw_result::OK;
    std::string bytes;
    long input_position = 0;   // where the stream stands afterwards
};

inline encoding encode(const std::string& stream, int bits_per_pixel, uint32_t pixel_count) {
    reassembly().options.quiet_level = 1;
    stream_input input(stream);
    gif_check::memory_output out;
    unqel::begin_image_pixels(input.pixels, pixel_count);
    encoding e;
    unqel::lzw_encoder encoder;
    e.status = unqel::lzw_encode(encoder, bits_per_pixel, input.pixels, out.sink);
    e.bytes = out.take();
    e.input_position = std::ftell(input.file);
    return e;
}

inline encoding encode(const std::string& pixels, int bits_per_pixel) {
    return encode(pixels, bits_per_pixel, static_cast<uint32_t>(pixels.size()));
}

}  // namespace lzw_check
