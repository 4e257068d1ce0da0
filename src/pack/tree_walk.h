#pragma once
// The files to pack: the command line's files and directories, directories
// walked in sorted order, each with the name it gets in the archive
// (relative, '/' between the parts, a directory's ending in '/'), left out
// when a pattern excludes it, when it is the archive itself, or when its
// name cannot go into the archive.
//
// Symbolic links are followed. A link to a directory that holds it (the
// same device and inode on the way down) is left out; a directory reached
// through several paths is walked once for each, as each path is a name the
// extractor writes. The walk stops as soon as it has more entries than an
// archive holds, so its time and memory stay within that count whatever the
// links make of the tree.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/pack_events.h"
#include "pack/pack_status.h"

namespace qelpack {

struct pack_entry {
    std::string path;          // where the file is read from
    std::string name;          // the name in the archive
    bool directory = false;
    bool gif = false;          // packed as a stored-GIF stream
    uint64_t file_size = 0;
    uint64_t member_size = 0;  // bytes of the member: the file's, or its stored-GIF stream's
    int64_t mtime = 0;
    uint32_t mode = 0;
    dev_t device = 0;          // the file the walk found, which the packer opens again
    ino_t inode = 0;
    bool through_link = false; // the path's last part is a symbolic link the walk followed
};

struct walk_settings {
    std::vector<std::string> excludes;   // patterns, matched without regard to case
    // What the archive replaces, when its name is already there: the
    // regular file of that name (by any path that reaches it), or the
    // symbolic link of that name itself (its target stays as it is).
    bool archive_exists = false;
    bool archive_is_link = false;
    dev_t archive_device = 0;
    ino_t archive_inode = 0;
    size_t most_entries = ENTRY_COUNT_LIMIT;
    pack_reporter* events = nullptr;     // told the walk's messages (none without one)
};

// Name rules: the name of a command-line path in the archive. A leading '/'
// and every part up to the last ".." are dropped, "." parts and repeated
// slashes go. `dropped` gets NAME_DROPPED_ROOT and NAME_DROPPED_PARENTS.
constexpr int NAME_DROPPED_ROOT = 1;
constexpr int NAME_DROPPED_PARENTS = 2;
std::string archive_name_for(const std::string& path, int& dropped);

// True when a pattern excludes the name (without a directory's final '/').
// A pattern without '/' is matched against the name's last part, at any
// depth; one with '/' against the whole name. A pattern ending in '/' only
// excludes directories (and is matched without its final '/'). Everything
// below an excluded directory is left out with it.
bool is_excluded(const std::vector<std::string>& patterns, const std::string& name, bool directory);

// As is_excluded, and sets matched[i] for every pattern i that matches
// (`matched` has one flag for each pattern).
bool is_excluded(const std::vector<std::string>& patterns, const std::string& name, bool directory,
                 std::vector<bool>& matched);

// The names the extractor reassembles: decided on the name it writes, so
// that "photo.gif;1", written as "photo.gif", is one.
bool is_gif_name(const std::string& name);

// Appends the entries of the inputs, in order; prints a message for each
// input left out, and at the end one for each exclusion pattern that left
// nothing out (a caution: the status stays as it is). Returns the worst status met (pack_status::OK, pack_status::WARNING,
// pack_status::INPUT_ERROR), or pack_status::OVER_LIMITS, without a message, when it
// stopped at more than `most_entries` entries.
pack_status walk_inputs(const std::vector<std::string>& inputs, const walk_settings& settings,
                std::vector<pack_entry>& entries);

// The longest name an archive entry may have: the longest the extractor keeps.
size_t longest_member_name();

}  // namespace qelpack
