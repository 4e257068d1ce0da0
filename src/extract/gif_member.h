#pragma once
#include <array>
#include <cstdint>
#include <cstdio>

#include "decode/gif_reassembly.h"
#include "gif/lzw_encoder.h"

namespace unqel {

// Template of the temporary GIF file, made in the member's own directory.
constexpr const char* TEMP_NAME_TEMPLATE = "GXXXXXX";

struct archive_pass;

// For an assembly that starts while the member is still being decoded
// (parallel/early_assembly.h): told the temporary file's name once it is
// made, and asked, once the GIF is written whole and before it takes the
// stream's place, whether the member's data proved good; false abandons
// the assembly there, as a failure does. An assembly in turn is also
// asked, between records and as pixels are read, whether to stop (a signal
// is waiting): true abandons it with no message.
struct assembly_gate {
    void (*temp_made)(void* context, const char* temp_name) = nullptr;
    bool (*data_good)(void* context) = nullptr;
    void* context = nullptr;
    bool (*stop)(void* context) = nullptr;
};

// Replace the just-extracted stored-GIF stream (pass.output_stream, named
// by the member's output name) by a GIF89a file and finish it. 0, 3, or 51
// for a missing end.
int assemble_gif(archive_pass& pass, const assembly_gate* gate = nullptr);

// The bindings assemble_gif gives the GIF writers, here for the tests and
// the benchmarks too.

// Pixels read from `stream`, one fread per block.
pixel_source stream_pixel_source(std::FILE* stream);

// The "Assembling" line of the member with the share of it (its
// expected_size) done, at quiet level 0.
pixel_progress assembly_progress_hook(archive_pass& pass);

// GIF bytes written to an unbuffered stream through the reassembly's
// 16384-byte buffer (decode/gif_reassembly.h), one fwrite whenever it is
// full and one at the end.
using stream_sink = gif_output;
void open_stream_sink(stream_sink& out, std::FILE* stream);
// Writes out what the buffer holds: FAILED when this or an earlier write
// failed.
gif_write flush_stream_sink(stream_sink& out);

}  // namespace unqel
