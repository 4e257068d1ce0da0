#pragma once
// A stored-GIF stream turned back into GIF89a bytes, from any input into
// any output: the member's file for the extractor, memory for the library.
// Both get the same bytes and the same messages.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/member_sink.h"
#include "gif/buffered_sink.h"
#include "gif/lzw_encoder.h"
#include "unqel/reporter.hpp"

namespace unqel {

// The stream being read: `read` takes up to `wanted` bytes (fewer only at
// its end), `get_byte` one (-1 at the end), `position` the offset of the
// next byte.
struct gif_stream_input {
    size_t (*read)(void* context, uint8_t* into, size_t wanted) = nullptr;
    int (*get_byte)(void* context) = nullptr;
    int64_t (*position)(void* context) = nullptr;
    void* context = nullptr;
};

// The GIF's bytes on their way out, through a buffer of 16384 bytes: one
// `write` whenever it is full and one at the end, as a fully buffered
// stream of that size would write them. A failed write drops the buffer's
// bytes and is remembered.
constexpr size_t GIF_OUTPUT_BUFFER_SIZE = 16384;
struct gif_output {
    buffered_sink sink;
    bool (*write)(void* context, const uint8_t* bytes, size_t n) = nullptr;
    void* context = nullptr;
    bool failed = false;
    std::array<uint8_t, GIF_OUTPUT_BUFFER_SIZE> buffer;
};
void open_gif_output(gif_output& out, bool (*write)(void*, const uint8_t*, size_t), void* context);
// Writes out what the buffer holds: FAILED when this or an earlier write
// failed.
gif_write flush_gif_output(gif_output& out);

// Who speaks for the reassembly: the member's name in its progress lines
// (shown at quiet level 0) and its failures.
struct gif_voice {
    reporter& events;
    const char* name;
    uint32_t expected_size;   // the member's size, for the progress figures
    bool quiet;
};
pixel_progress gif_progress_hook(const gif_voice& voice);

// Steps 2 to 5 of the reassembly: the 1040-byte header read, "GIF89a", the
// screen descriptor and the global colour table written, the signature
// checked (the screen has gone out by then), the records copied up to the
// trailer and the buffer written out. 0, 3 (its message said), or 51 for a
// stream without its end.
int reassemble_gif_stream(gif_stream_input& input, gif_output& output, const gif_voice& voice);

// Reassembly into another sink: the stored-GIF stream is kept in memory as
// it is decoded (the caller's decode stage bounds it), and a good member
// is reassembled from there into `downstream` when finished. Nothing is
// made on disk. `status`: 0, the reassembly's failure, or -1 before the
// finish; `downstream_stopped`: the downstream sink said stop (the
// reassembly ended there).
struct gif_sink final : member_sink {
    member_sink& downstream;
    gif_voice voice;
    std::string stream;
    int status = -1;
    bool downstream_stopped = false;
    bool no_memory = false;
    gif_sink(member_sink& to, const gif_voice& v) : downstream(to), voice(v) {}
    sink_step write(const uint8_t* bytes, uint32_t n) override;
    void finish(bool good) override;
};

}  // namespace unqel
