#pragma once

namespace unqel {

constexpr int INFLATE_OK = 0;
constexpr int INFLATE_BAD_DATA = 1;
constexpr int INFLATE_BAD_BLOCK = 2;
constexpr int INFLATE_NO_MEMORY = 3;

// Decode the current deflated member from the archive input (limited by
// compressed_left) into window, handing each full window to flush_output.
int inflate();

}  // namespace unqel
