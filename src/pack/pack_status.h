#pragma once
// Exit statuses of qelpack. The run keeps the worst one it met; 0, 1 and 2
// leave a finished archive behind, 3 and above leave none under its name.

namespace qelpack {

constexpr int PACK_OK = 0;
constexpr int PACK_WARNING = 1;        // something left out or changed: a GIF not packed, a name stripped, a date clamped
constexpr int PACK_INPUT_ERROR = 2;    // a file or directory could not be read, was too large or too long a name
constexpr int PACK_WRITE_ERROR = 3;    // the archive could not be made (temporary file, write, rename, already there)
constexpr int PACK_DISK_FULL = 4;      // no space left for the archive
constexpr int PACK_OVER_LIMITS = 5;    // more entries or bytes than the archive format can address
constexpr int PACK_NO_MEMORY = 6;
constexpr int PACK_BAD_OPTIONS = 10;

inline int worse_status(int a, int b) { return a > b ? a : b; }

}  // namespace qelpack
