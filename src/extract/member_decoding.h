#pragma once
#include <cstdint>

#include "decode/member_data.h"

namespace unqel {

struct archive_pass;

// Decode the member whose local header was just read into its output (file,
// standard output or nothing), check its CRC and finish the file.
int decode_member(archive_pass& pass);
int open_output_file(archive_pass& pass);
// The member's data through the decode stage, from the archive reader (at
// most compressed_left bytes) into the run's window and `sink`, with
// inflate's progress events; the reader and compressed_left are left
// behind the bytes taken, pass.running_crc holds the running CRC of the
// output (before its final inversion). `method`: stored or deflated.
decode_result decode_archive_member(archive_pass& pass, member_sink& sink, uint16_t method);
// The same into the pass's destination: nothing (test), the run's taker of
// piped bytes, standard output, or the member's file.
decode_result decode_with_destination(archive_pass& pass, uint16_t method);
// A deflated member so, or into the sink the pass's file_sink hook puts in
// the file's place (extract/member_hooks.h). BAD_DATA for invalid data,
// else OK.
inflate_result inflate_archive_member(archive_pass& pass);

}  // namespace unqel
