#pragma once
#include <cstdint>
// Exit statuses of qelpack. The run keeps the worst one it met; 0, 1 and 2
// leave a finished archive behind, 3 and above leave none under its name.

namespace qelpack {

enum class pack_status : int8_t {
    // Inside a member's compression only, never a run's status: the
    // maker's sink met more bytes than planned (the file changed), and a
    // deflated member turned out no smaller than its data.
    SIZE_CHANGED = -2,
    NOT_SMALLER = -1,

    OK = 0,
    WARNING = 1,        // something left out or changed: a GIF not packed, a name stripped, a date clamped
    INPUT_ERROR = 2,    // a file or directory could not be read, was too large or too long a name
    WRITE_ERROR = 3,    // the archive could not be made (temporary file, write, rename, already there)
    DISK_FULL = 4,      // no space left for the archive
    OVER_LIMITS = 5,    // more entries or bytes than the archive format can address
    NO_MEMORY = 6,
    BAD_OPTIONS = 10,
};

inline pack_status worse_status(pack_status a, pack_status b) { return a > b ? a : b; }

// The program's exit status for a run's status.
inline int exit_status(pack_status status) { return static_cast<int>(status); }

}  // namespace qelpack
