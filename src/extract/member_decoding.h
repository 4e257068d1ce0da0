#pragma once

namespace unqel {

// Decode the member whose local header was just read into its output (file,
// standard output or nothing), check its CRC and finish the file.
int decode_member();
int open_output_file();

}  // namespace unqel
