#pragma once
// The files to pack: the command line's files and directories, directories
// walked in sorted order, each with the name it gets in the archive
// (relative, '/' between the parts, a directory's ending in '/'), left out
// when a pattern excludes it, when it is the archive itself, or when its
// name cannot go into the archive.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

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
};

struct walk_settings {
    std::vector<std::string> excludes;   // patterns, matched without regard to case
    bool archive_exists = false;         // the archive's identity, when it is already there
    dev_t archive_device = 0;
    ino_t archive_inode = 0;
};

// Name rules: the name of a command-line path in the archive. A leading '/'
// and every part up to the last ".." are dropped, "." parts and repeated
// slashes go. `dropped` gets NAME_DROPPED_ROOT and NAME_DROPPED_PARENTS.
constexpr int NAME_DROPPED_ROOT = 1;
constexpr int NAME_DROPPED_PARENTS = 2;
std::string archive_name_for(const std::string& path, int& dropped);

// True when a pattern excludes the name (a directory's name is tried with
// and without its final '/').
bool is_excluded(const std::vector<std::string>& patterns, const std::string& name, bool directory);

// The names the extractor reassembles.
bool is_gif_name(const std::string& name);

// Appends the entries of the inputs, in order; prints a message for each
// input left out. Returns the worst status met (PACK_OK, PACK_WARNING,
// PACK_INPUT_ERROR).
int walk_inputs(const std::vector<std::string>& inputs, const walk_settings& settings,
                std::vector<pack_entry>& entries);

// The longest name an archive entry may have: the longest the extractor keeps.
size_t longest_member_name();

}  // namespace qelpack
