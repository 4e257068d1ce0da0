#pragma once
// What unqel makes of the names qelpack stores: it writes each through its
// DOS name rules (dots, ':', '[', ']', ';' and control bytes), so names that
// differ in the archive can come out as one file, and whether a member is
// reassembled as a GIF is decided on the name it writes.
#include <string>
#include <vector>

namespace qelpack {

// The path unqel writes for a stored name, below its extraction root; a
// directory's ends in '/'.
std::string output_name_for(const std::string& stored_name);

// Two stored names that unqel writes to one place: two files, or a file
// and a directory (two directories merge, and are no collision).
struct name_collision {
    std::string first;    // the earlier name in the archive
    std::string second;
    std::string output;   // where both land, without a directory's '/'
};

// The collisions among the names, in archive order, each later name
// against the first one that took its place. Directories that a name only
// implies (the "a/" of "a/b") count as directories.
std::vector<name_collision> find_name_collisions(const std::vector<std::string>& stored_names);

}  // namespace qelpack
