#pragma once
// The member's output file on disk: what its name holds before it is
// written, and its creation. A symbolic link at the name is never written
// through: it counts as an existing file, and replacing it replaces the link
// itself by a new regular file.
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace unqel {

// What the last look-up found at its name, kept for the creation of the
// same name that follows.
struct name_finding {
    std::string name;   // empty: nothing kept
    bool exists = false;
    mode_t mode = 0;    // the type and permissions of what is there
};

// True when something (a file, a directory, a link, whether or not it
// points anywhere) is at `name`. One look-up, kept for the creation of the
// same name that follows.
bool output_name_exists(name_finding& found, const char* name);

// The file `name` opened for update at length 0: a new file, created
// exclusively; an existing file truncated (a read-only one made writable
// first), never through a link; a link removed and replaced by a new file.
// Null when it cannot be had.
std::FILE* create_output_file(name_finding& found, const char* name);

}  // namespace unqel
