#pragma once
#include <cstdint>

namespace unqel {

constexpr int64_t END_SEARCH_LIMIT = 66000;   // extract mode: a comment of at most 64 KiB and the record

// Opens the archive named in archive_input (after checking that it is a
// file) and prints its "Archive:" line: STATUS_OK, STATUS_NO_ARCHIVE or
// STATUS_IS_DIRECTORY. `executable` tells whether its mode has execute bits.
int begin_archive(bool& executable);
// After the end record: the disk checks, the correction for bytes in front
// or missing, the empty archive, and the reader placed at the first central
// header (with the compensation for a too-long central directory).
// `ready` is true when a pass can start; otherwise the archive is closed
// and the status is the archive's.
int locate_central_directory(int status, bool& ready);
int find_end_record(int64_t search_limit);
int show_archive_comment();

}  // namespace unqel
