#pragma once
#include <cstdio>

namespace unqel {

// Template of the temporary GIF file, made in the member's own directory.
constexpr const char* TEMP_NAME_TEMPLATE = "GXXXXXX";

// The stored-GIF stream being read (the member's file) and the GIF being
// written (the temporary file), while assemble_gif runs; null otherwise.
extern std::FILE* gif_input;
extern std::FILE* gif_output;

// Replace the just-extracted stored-GIF stream (output_stream, named
// member_name) by a GIF89a file and finish it. 0, 3, or 51 for a missing end.
int assemble_gif();

// Forgets the streams of an assembly (they belong to a run that has ended).
void reset_gif_member();

}  // namespace unqel
