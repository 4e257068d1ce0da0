#pragma once

namespace unqel {

// Members whose names end in one of these hold a stored-GIF stream.
constexpr const char* GIF_MEMBER_SUFFIXES = ".gif:.GIF";

int fold_letter(int c);
int is_gif_member(const char* name);

// Replace the just-extracted stored-GIF stream (output_stream, named
// member_name) by a GIF89a file and finish it. 0, 3, or 51 for a missing end.
int assemble_gif();

}  // namespace unqel
