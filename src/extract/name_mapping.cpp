// Member paths to output paths. mapname has the name rules map the stored
// name into components (core/dos_name_rules); checkdir keeps the path under
// construction (the extraction root first), enters or creates each directory
// component in turn, and hands the finished path back into member_name.
//
// Containment: a name from the archive never gets a root of its own (a
// leading '/' leaves an empty first component, which cannot be created), and
// no component that reaches checkdir is "." or "..": './' and '../' are
// dropped, every other dot becomes '_' but the last of a component, and a
// component that quoting with Ctrl-V turned into "." or ".." is dropped the
// same way. A quoted '/' is stored as '_', so quoting never splits a
// component. Every output path therefore lies below the extraction root.
//
// Links: the extraction root (-d, or the current directory) is the user's
// choice and is gone through like any directory. Below it a symbolic link is
// never gone through: a directory component that is a link is reported as
// something that is not a directory, and an output name that is a link is
// treated as an existing file by the extraction pass (replaced, never written
// through). A typed name with its own root ('/' or a drive) names its whole
// path itself, so its components are looked up as they are.
#include "extract/name_mapping.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>

#include "archive/member_info.h"
#include "archive/records.h"
#include "core/dos_name_rules.h"
#include "core/matcher.h"
#include "core/run_state.h"
#include "core/status.h"

namespace unqel {

bool may_create_root = false;

namespace {

// checkdir's program-wide state.
char* root_prefix = nullptr;        // the -d directory ending in '/', or null
size_t root_length = 0;
char* path_buffer = nullptr;        // the path under construction, one mapname call
size_t path_end = 0;
bool explicit_root = false;         // a typed name brought its own root: root_prefix not applied
bool dir_was_created = false;

struct path_hash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};

// Directories below the root that this run created, or looked up and found
// to be real directories (not links), by their paths as built here: a later
// member's path goes through them without a look-up. Forgotten with the root
// and whenever a creation fails. A directory replaced by a link while the run
// goes on is not noticed; the tree is not expected to change under a running
// extraction.
std::unordered_set<std::string, path_hash, std::equal_to<>> known_directories;

// A mapped component is at most one character longer than its stored part
// (a leading dot becomes "_." or "__"), so the mapped name is at most twice
// the longest member name; the user-typed root takes at most 3 characters.
constexpr size_t USER_ROOT_MAX = 3;
constexpr size_t MAPPED_NAME_MAX = 2 * MEMBER_NAME_MAX;

bool is_directory(const char* path) {
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

void release_path() {
    std::free(path_buffer);
    path_buffer = nullptr;
    path_end = 0;
}

void forget_root() {
    std::free(root_prefix);
    root_prefix = nullptr;
    root_length = 0;
    known_directories.clear();
}

bool is_drive(const char* d) {
    return ((d[0] >= 'A' && d[0] <= 'Z') || (d[0] >= 'a' && d[0] <= 'z')) && d[1] == ':';
}

int set_root(char* d) {
    forget_root();
    if (d == nullptr || *d == 0) return PATH_OK;
    bool drive = is_drive(d);
    size_t length = std::strlen(d);
    bool slash_removed = false;
    if (d[length - 1] == '/') {
        d[--length] = 0;
        slash_removed = true;
    }
    const char* tail = "/";
    if (drive && length == 2) {
        // A bare drive: its root with the slash, else its current directory.
        tail = slash_removed ? "/" : "./";
    } else if (length > 0 && !has_wildcards(d) && !is_directory(d)) {
        if (!may_create_root || ::mkdir(d, 0777) != 0) {
            std::fprintf(stderr, "checkdir:  can't create extraction directory: %s\n", d);
            std::fflush(stderr);
            return PATH_ERROR;
        }
    }
    size_t tail_length = std::strlen(tail);
    root_prefix = static_cast<char*>(std::malloc(length + tail_length + 1));
    if (root_prefix == nullptr) return PATH_NO_MEMORY;
    std::memcpy(root_prefix, d, length);
    std::memcpy(root_prefix + length, tail, tail_length + 1);
    root_length = length + tail_length;
    return PATH_OK;
}

int start_path(const char* user_root) {
    release_path();
    path_buffer = static_cast<char*>(std::malloc(root_length + USER_ROOT_MAX + MAPPED_NAME_MAX + 2));
    if (path_buffer == nullptr) return PATH_NO_MEMORY;
    if (current_member != nullptr && current_member->volume_label) {
        release_path();
        return PATH_VOLUME_LABEL;
    }
    const char* start = "";
    if (explicit_root && user_root != nullptr) start = user_root;
    else if (root_prefix != nullptr) start = root_prefix;
    std::strcpy(path_buffer, start);
    path_end = std::strlen(path_buffer);
    return PATH_OK;
}

// The directory path that ends at `end` is entered: '/' goes behind it.
int enter_directory(size_t end) {
    path_buffer[end] = '/';
    path_buffer[end + 1] = 0;
    path_end = end + 1;
    return PATH_OK;
}

void say_path_too_long() {
    std::fprintf(stderr, "checkdir error:  path too long: %s\n", shown_name(path_buffer).c_str());
    std::fflush(stderr);
}

int add_directory(const char* component) {
    size_t length = std::strlen(component);
    std::memcpy(path_buffer + path_end, component, length + 1);
    size_t end = path_end + length;
    // An empty component leaves a path that ends in '/' or is empty: it
    // names no directory that could be entered or made.
    bool empty = length == 0;
    const bool below_root = !explicit_root;
    if (!empty && below_root && known_directories.find(std::string_view(path_buffer, end)) != known_directories.end())
        return enter_directory(end);
    struct stat status;
    // lstat: a link below the root is not a directory, wherever it points.
    bool exists = !empty && (below_root ? ::lstat(path_buffer, &status) : ::stat(path_buffer, &status)) == 0;
    if (exists && !S_ISDIR(status.st_mode)) {
        std::fprintf(stderr,
                     "checkdir error:  %s exists but is not directory\n"
                     "                 unable to process %s.\n",
                     shown_name(path_buffer).c_str(), shown_name(member_name).c_str());
        std::fflush(stderr);
        release_path();
        return PATH_ERROR;
    }
    if (end > static_cast<size_t>(MAX_DIRECTORY_PATH)) {
        say_path_too_long();
        release_path();
        return PATH_TOO_LONG;
    }
    if (!exists) {
        if (empty || ::mkdir(path_buffer, 0777) != 0) {
            // A failed creation: something in the tree may not be as this
            // run found or left it.
            if (!empty) known_directories.clear();
            std::fprintf(stderr,
                         "checkdir error:  can't create %s\n"
                         "                 unable to process %s.\n",
                         shown_name(path_buffer).c_str(), shown_name(member_name).c_str());
            std::fflush(stderr);
            release_path();
            return PATH_ERROR;
        }
        dir_was_created = true;
    }
    if (below_root) known_directories.emplace(path_buffer, end);
    return enter_directory(end);
}

// The final component goes behind the root and the directories. A path
// longer than MAX_FILE_PATH is cut within this component only: when the
// root and the directories alone reach the limit, or when the cut would
// change whether the name ends in a GIF suffix (a GIF member would be left
// as its stored stream under a plain name, or a plain member taken for a
// GIF), the member is not extracted at all.
int add_file_name(const char* component) {
    const size_t length = std::strlen(component);
    std::memcpy(path_buffer + path_end, component, length + 1);
    const size_t whole = path_end + length;
    if (whole <= static_cast<size_t>(MAX_FILE_PATH)) {
        path_end = whole;
        return PATH_OK;
    }
    const std::string_view uncut(path_buffer, whole);
    const std::string_view cut = uncut.substr(0, MAX_FILE_PATH);
    if (path_end >= static_cast<size_t>(MAX_FILE_PATH) || has_gif_suffix(uncut) != has_gif_suffix(cut)) {
        say_path_too_long();
        release_path();
        return PATH_TOO_LONG;
    }
    path_end = MAX_FILE_PATH;
    path_buffer[path_end] = 0;
    std::fprintf(stderr,
                 "checkdir warning:  path too long; truncating\n"
                 "                   %s\n"
                 "                -> %s\n",
                 shown_name(member_name).c_str(), shown_name(path_buffer).c_str());
    std::fflush(stderr);
    return PATH_TRUNCATED;
}

int take_path(char* destination) {
    if (path_buffer == nullptr) return PATH_OK;
    // The file path is cut at MAX_FILE_PATH and a directory path at
    // MAX_DIRECTORY_PATH + 1, so it fits member_name; the bound keeps it so.
    std::strncpy(destination, path_buffer, MAX_FILE_PATH);
    destination[MAX_FILE_PATH] = 0;
    release_path();
    return PATH_OK;
}

}  // namespace

int checkdir(char* argument, int request) {
    switch (request & 7) {
    case REQ_SET_ROOT: return set_root(argument);
    case REQ_START_PATH: return start_path(argument);
    case REQ_ADD_DIRECTORY: return add_directory(argument);
    case REQ_ADD_FILE_NAME: return add_file_name(argument);
    case REQ_TAKE_PATH: return take_path(argument);
    case REQ_RELEASE_ROOT: forget_root(); return PATH_OK;
    default: return PATH_BAD_REQUEST;
    }
}

int mapname(int user_named) {
    explicit_root = false;
    dir_was_created = false;

    if (user_named) {
        // The messages show the typed name with the separators it is mapped by.
        for (char* q = member_name; *q; ++q)
            if (*q == '\\') *q = '/';
    }
    dos_path path = map_dos_path(member_name, user_named != 0);
    explicit_root = !path.root.empty();

    int result = checkdir(path.root.data(), REQ_START_PATH);
    if (result != PATH_OK) return result;

    for (std::string& directory : path.directories) {
        result = checkdir(directory.data(), REQ_ADD_DIRECTORY);
        if (result > PATH_TRUNCATED) return result;
    }

    if (path.directory_entry) {
        checkdir(member_name, REQ_TAKE_PATH);
        if (dir_was_created && run_options.quiet_level == 0) {
            std::printf("   creating: %s\n", shown_name(member_name).c_str());
            return PATH_DIR_CREATED;
        }
        return PATH_SKIP;
    }
    if (path.file_name.empty()) {
        std::fprintf(stderr, "mapname:  conversion of %s failed\n", shown_name(member_name).c_str());
        release_path();
        return PATH_ERROR;
    }
    // A cut name is extracted under its cut, and the pass counts the warning.
    result = checkdir(path.file_name.data(), REQ_ADD_FILE_NAME);
    if (result > PATH_TRUNCATED) return result;
    checkdir(member_name, REQ_TAKE_PATH);
    return result;
}

int root_request_status(int path_result) {
    switch (path_result) {
    case PATH_ERROR: return STATUS_SEVERE_ERROR;
    case PATH_NO_MEMORY: return STATUS_BAD_OPTIONS;
    default: return STATUS_OK;
    }
}

void reset_name_mapping() {
    std::free(root_prefix);
    root_prefix = nullptr;
    root_length = 0;
    std::free(path_buffer);
    path_buffer = nullptr;
    path_end = 0;
    explicit_root = false;
    dir_was_created = false;
    may_create_root = false;
    known_directories.clear();
}

}  // namespace unqel
