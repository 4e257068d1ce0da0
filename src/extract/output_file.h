#pragma once
// The member's output file on disk: what its name holds before it is
// written, and its creation. Only a regular file of one name is ever opened
// to be overwritten. Anything else at the name that is not a directory (a
// symbolic link, a regular file with other names, a FIFO, a device, a
// socket) counts as an existing file, and replacing it replaces the name
// itself by a new regular file: nothing is written through a link, into an
// inode that other names share, or into a FIFO or device. Each name is
// an output path whose last component is looked up, created and removed in
// the directory open as `directory` (the name mapper's, extract/
// root_directory.h), never by its whole path.
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "extract/root_directory.h"

namespace unqel {

// What the last look-up found at its name, kept for the creation of the
// same name that follows.
struct name_finding {
    std::string name;        // empty: nothing kept
    directory_ref directory;   // where it was looked up
    bool exists = false;
    struct stat status {};   // of the name itself, not of what a link points to
};

// True when something (a file, a directory, a link, whether or not it
// points anywhere, a FIFO, a device) is at `name`. One look-up, kept for the
// creation of the same name that follows.
bool output_name_exists(name_finding& found, const directory_ref& directory, const char* name);

// The file `name` opened for update at length 0: a new file, created
// exclusively; a regular file of one name truncated where it stands (a
// read-only one made writable by its owner first); anything else but a
// directory removed and replaced by a new file, which takes the permissions
// of a regular file it replaces. Null when it cannot be had (a directory
// among them).
std::FILE* create_output_file(name_finding& found, const directory_ref& directory, const char* name);

// The file `name` created new, exclusively, opened for update; null when
// anything is at the name or it cannot be made.
std::FILE* create_new_output_file(const directory_ref& directory, const char* name);

}  // namespace unqel
