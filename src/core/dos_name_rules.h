#pragma once
// The rules that turn a member's stored name into the DOS path the
// extractor writes, below its extraction root, and that decide from that
// path whether the member holds a stored-GIF stream. Pure functions over
// bytes: no file system, no state. The extractor builds its output paths
// from them (and creates the directories they name); the packer applies
// them to the names it stores, so that it knows what the extractor will
// make of each.
#include <string>
#include <string_view>
#include <vector>

namespace unqel {

// A stored name, mapped. Each component is mapped on its own: every '.'
// of a component becomes '_' but the last; ':', '[' and ']' become '_';
// ';' is dropped, and in the final component a ';' followed by digits only
// (a version suffix) is cut off with them; control characters, 0x7F and
// 0xFF are dropped; Ctrl-V (0x16) keeps the next character as it is, but a
// quoted '/' is stored as '_'. The components "./" and "../", and a
// component that quoting made "." or "..", are dropped, so the path never
// leaves its root.
struct dos_path {
    // Typed names only: the name's own root ("/", "X:" or "X:/"), which
    // takes the place of the extraction root. Empty for a stored name.
    std::string root;
    // The directory components in order. An empty one (from a leading '/'
    // or a '//') names no directory that can be entered or created.
    std::vector<std::string> directories;
    // The final component; empty for a directory entry and for a name
    // that maps to nothing (which cannot be extracted).
    std::string file_name;
    // The stored name ends in '/': the entry names a directory.
    bool directory_entry = false;
};

// `name` as a stored name (`user_named` false) or as a name typed at the
// rename question (`user_named` true: '\' counts as '/', and a leading '/'
// or drive "X:" gives the name its own root).
dos_path map_dos_path(std::string_view name, bool user_named);

// The path as one text: the root, each directory followed by '/', then the
// file name. Below an extraction root this is what follows the root's '/'.
std::string dos_path_text(const dos_path& path);

// Members whose output names end in one of these hold a stored-GIF stream.
constexpr const char* GIF_MEMBER_SUFFIXES = ".gif:.GIF";

// 'a' to 'z' become 0 to 25; every other character is kept. Upper- and
// lower-case letters therefore never compare equal.
int fold_letter(int c);

// Whether an output name ends in one of GIF_MEMBER_SUFFIXES, compared
// through fold_letter (so only ".gif" and ".GIF" in those cases, and the
// control characters of the same values as the lower-case letters).
bool has_gif_suffix(std::string_view output_name);

// Whether the member of this stored name holds a stored-GIF stream: the
// file name the extractor writes for it ends in a GIF suffix. A directory
// entry and a name that maps to nothing never do.
bool is_gif_member_name(std::string_view stored_name);

}  // namespace unqel
