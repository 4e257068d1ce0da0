#pragma once
// Directories held by descriptor, and the walk below the extraction root.
//
// Every file operation of an extraction happens relative to the descriptor
// of the directory it concerns: the root is opened once (following links:
// it is the user's choice), each directory below it is opened from its
// parent's descriptor without following a link, and files are created,
// renamed and removed relative to their directory's descriptor. Whatever
// another process does to the tree meanwhile (a directory exchanged for a
// link, a link put in a directory's place), no operation reaches through a
// link or a ".." to a place outside the root: a name is only ever looked
// up in a directory that was reached from the root by real directories.
// A directory that is itself moved elsewhere takes its files with it.
//
// Where the kernel has openat2, a walk of several components is one call
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; elsewhere each component is
// opened with O_NOFOLLOW | O_DIRECTORY, and ".." is refused by name.
#include <memory>

namespace unqel {

// One open directory, closed with its last holder. O_PATH: only search
// permission on the directory is needed, as for a look-up by path.
struct directory_handle {
    int descriptor = -1;
    explicit directory_handle(int d) : descriptor(d) {}
    directory_handle(const directory_handle&) = delete;
    directory_handle& operator=(const directory_handle&) = delete;
    ~directory_handle();
};

// Shared by the name mapper, the member it mapped and the workers writing
// it ahead, and kept for the removal of their files after an interrupt.
using directory_ref = std::shared_ptr<const directory_handle>;

// Whether the kernel was found to lack openat2 (or to refuse it): then
// the walk goes component by component. Owned by the walker's caller.
struct walk_state {
    bool no_openat2 = false;
};

// `path` opened as a directory, following links: the extraction root, or
// the directory of a name typed with a root of its own. Null with `error`
// set when it is not a directory that can be opened.
directory_ref open_directory_path(const char* path, int& error);

// `relative` (one component or several, separated by '/') opened below
// `parent`, refusing any symbolic link on the way, the last component
// included, and any component that would leave `parent` (".." or an
// absolute path). Null with `error` set: ENOENT when a component is
// missing, ENOTDIR or ELOOP when one is not a directory or is a link,
// EXDEV when the path would climb out.
directory_ref open_directory_below(const directory_handle& parent, const char* relative, walk_state& walk,
                                   int& error);

// The last component of an output path: what is looked up, created,
// renamed or removed in the path's directory.
const char* leaf_name(const char* path);

// The descriptor of `directory`, or -1 when there is none (a root that
// could not be opened): every operation relative to it then fails.
inline int descriptor_of(const directory_ref& directory) {
    return directory != nullptr ? directory->descriptor : -1;
}

}  // namespace unqel
