#pragma once
#include <cstdint>

namespace unqel {

struct archive_pass;

// Decode the member whose local header was just read into its output (file,
// standard output or nothing), check its CRC and finish the file.
int decode_member(archive_pass& pass);
int open_output_file(archive_pass& pass);
// The member's deflated data, from the archive reader (at most
// compressed_left bytes) into the run's window, every full window handed to
// flush_output, with inflate's progress events; the reader and
// compressed_left are left behind the bytes taken. An INFLATE_* result.
int inflate_archive_member(archive_pass& pass);

}  // namespace unqel
