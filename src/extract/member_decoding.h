#pragma once
#include <cstdint>

namespace unqel {

// Decode the member whose local header was just read into its output (file,
// standard output or nothing), check its CRC and finish the file.
int decode_member();
int open_output_file();

// The current member's deflated data, from the archive reader (at most
// compressed_left bytes) into `window`, every full window handed to
// flush_output, with inflate's progress lines and messages; the reader and
// compressed_left are left behind the bytes taken. An INFLATE_* result.
int inflate_archive_member();

// Where the run's deflate decoder keeps its dictionary: the run places
// `window` there.
uint8_t* member_dictionary_area();

}  // namespace unqel
