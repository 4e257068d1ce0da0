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
// choice and is gone through like any directory; it is opened once, at the
// first path, and every directory below it is opened from its parent's
// descriptor (extract/root_directory.h), so a link put in a directory's
// place during the run is never gone through. A directory component that is
// a link is reported as something that is not a directory, and an output
// name that is a link is treated as an existing file by the extraction pass
// (replaced, never written through). A typed name with its own root ('/' or
// a drive) names its whole path itself, so its components are looked up as
// they are.
#include "extract/name_mapping.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>

#include "archive/records.h"
#include "core/dos_name_rules.h"
#include "core/matcher.h"
#include "core/status.h"

namespace unqel {

namespace {

// A mapped component is at most one character longer than its stored part
// (a leading dot becomes "_." or "__"), so the mapped name is at most twice
// the longest member name; the user-typed root takes at most 3 characters.
constexpr size_t USER_ROOT_MAX = 3;
constexpr size_t MAPPED_NAME_MAX = 2 * MEMBER_NAME_MAX;

bool is_directory(const char* path) {
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

void release_path(name_mapper& m) {
    std::free(m.path_buffer);
    m.path_buffer = nullptr;
    m.path_end = 0;
}

// The directories the run found are no longer taken as found.
void forget_walked(name_mapper& m) {
    m.known_directories.clear();
    m.walked.clear();
    m.walked_path.clear();
}

void forget_root(name_mapper& m) {
    std::free(m.root_prefix);
    m.root_prefix = nullptr;
    m.root_length = 0;
    forget_walked(m);
    m.root_opened = false;
    m.root = nullptr;
    m.current = nullptr;
    m.directory = nullptr;
}

// The root's descriptor, opened once: the -d directory or the current one.
const directory_ref& root_handle(name_mapper& m) {
    if (!m.root_opened) {
        int error = 0;
        m.root = open_directory_path(m.root_prefix != nullptr ? m.root_prefix : ".", error);
        m.root_opened = true;
    }
    return m.root;
}

// The directory a typed name with a root of its own starts from: the part
// of its root up to its last '/' (a drive alone goes on in the current
// directory, as the path it begins does).
directory_ref typed_root_handle(const char* user_root) {
    const char* slash = std::strrchr(user_root, '/');
    const std::string start = slash != nullptr ? std::string(user_root, static_cast<size_t>(slash - user_root) + 1) : ".";
    int error = 0;
    return open_directory_path(start.c_str(), error);
}

// The directory at the path's `end`, taken from the last path's way when it
// went there too.
bool take_walked(name_mapper& m, size_t end) {
    if (m.depth >= m.walked.size()) return false;
    const walked_directory& there = m.walked[m.depth];
    if (there.end != end || m.walked_path.compare(0, end, m.path_buffer, end) != 0) return false;
    m.current = there.handle;
    return true;
}

void keep_walked(name_mapper& m, size_t end) {
    if (m.depth >= WALKED_LEVELS_KEPT) return;
    m.walked.resize(m.depth);
    m.walked.push_back({end, m.current});
    m.walked_path.assign(m.path_buffer, end);
}

// The component `name` of the path so far opened as a directory: below the
// root from the descriptor reached, without following a link; for a typed
// name with its own root, by its path as it is.
directory_ref look_up_directory(name_mapper& m, const char* name, bool below_root, int& error) {
    if (!below_root) return open_directory_path(m.path_buffer, error);
    if (m.current == nullptr) {
        error = ENOENT;
        return nullptr;
    }
    return open_directory_below(*m.current, name, m.walk, error);
}

bool is_drive(const char* d) {
    return ((d[0] >= 'A' && d[0] <= 'Z') || (d[0] >= 'a' && d[0] <= 'z')) && d[1] == ':';
}

path_result set_root(name_mapper& m, char* d) {
    forget_root(m);
    if (d == nullptr || *d == 0) return path_result::OK;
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
        if (!m.may_create_root || ::mkdir(d, 0777) != 0) {
            say(*m.events, event_code::CANT_CREATE_ROOT, d);
            return path_result::ERROR;
        }
    }
    size_t tail_length = std::strlen(tail);
    m.root_prefix = static_cast<char*>(std::malloc(length + tail_length + 1));
    if (m.root_prefix == nullptr) return path_result::NO_MEMORY;
    std::memcpy(m.root_prefix, d, length);
    std::memcpy(m.root_prefix + length, tail, tail_length + 1);
    m.root_length = length + tail_length;
    return path_result::OK;
}

path_result start_path(name_mapper& m, const char* user_root) {
    release_path(m);
    m.path_buffer = static_cast<char*>(std::malloc(m.root_length + USER_ROOT_MAX + MAPPED_NAME_MAX + 2));
    if (m.path_buffer == nullptr) return path_result::NO_MEMORY;
    if (m.volume_label) {
        release_path(m);
        return path_result::VOLUME_LABEL;
    }
    const char* start = "";
    m.depth = 0;
    m.directory = nullptr;
    if (m.explicit_root && user_root != nullptr) {
        start = user_root;
        m.current = typed_root_handle(user_root);
    } else {
        if (m.root_prefix != nullptr) start = m.root_prefix;
        m.current = root_handle(m);
    }
    std::strcpy(m.path_buffer, start);
    m.path_end = std::strlen(m.path_buffer);
    return path_result::OK;
}

// The directory path that ends at `end` is entered: '/' goes behind it.
path_result enter_directory(name_mapper& m, size_t end) {
    ++m.depth;
    m.path_buffer[end] = '/';
    m.path_buffer[end + 1] = 0;
    m.path_end = end + 1;
    return path_result::OK;
}

void say_path_too_long(name_mapper& m) { say(*m.events, event_code::PATH_TOO_LONG, m.path_buffer); }

path_result add_directory(name_mapper& m, const char* component) {
    size_t length = std::strlen(component);
    std::memcpy(m.path_buffer + m.path_end, component, length + 1);
    size_t end = m.path_end + length;
    // An empty component leaves a path that ends in '/' or is empty: it
    // names no directory that could be entered or made.
    bool empty = length == 0;
    const bool below_root = !m.explicit_root;
    int error = ENOENT;
    if (!empty && below_root && m.known_directories.find(std::string_view(m.path_buffer, end)) != m.known_directories.end()) {
        if (take_walked(m, end)) return enter_directory(m, end);
        // Found before, left since: opened again from its parent. One that
        // is not there as this run left it is looked up anew.
        if (directory_ref again = look_up_directory(m, component, true, error); again != nullptr) {
            m.current = std::move(again);
            keep_walked(m, end);
            return enter_directory(m, end);
        }
    }
    if (!empty && m.watch.looking_up != nullptr) m.watch.looking_up(m.watch.context, m.path_buffer);
    // Below the root no link is followed: a link is not a directory,
    // wherever it points.
    directory_ref found = empty ? nullptr : look_up_directory(m, component, below_root, error);
    const bool exists = found != nullptr || (!empty && (error == ENOTDIR || (below_root && error == ELOOP)));
    if (exists && found == nullptr) {
        say(*m.events, event_code::NOT_A_DIRECTORY, m.path_buffer, m.member_name);
        release_path(m);
        return path_result::ERROR;
    }
    if (end > static_cast<size_t>(MAX_DIRECTORY_PATH)) {
        say_path_too_long(m);
        release_path(m);
        return path_result::TOO_LONG;
    }
    if (!exists) {
        const int made = empty ? -1
                         : below_root ? ::mkdirat(descriptor_of(m.current), component, 0777)
                                      : ::mkdir(m.path_buffer, 0777);
        if (made == 0) found = look_up_directory(m, component, below_root, error);
        if (found == nullptr) {
            // A failed creation: something in the tree may not be as this
            // run found or left it.
            if (!empty) forget_walked(m);
            say(*m.events, event_code::CANT_CREATE_DIRECTORY, m.path_buffer, m.member_name);
            release_path(m);
            return path_result::ERROR;
        }
        m.dir_was_created = true;
        if (m.watch.created != nullptr) m.watch.created(m.watch.context, m.path_buffer, m.current);
    }
    m.current = std::move(found);
    if (below_root) {
        m.known_directories.emplace(m.path_buffer, end);
        keep_walked(m, end);
    }
    return enter_directory(m, end);
}

// The final component goes behind the root and the directories. A path
// longer than MAX_FILE_PATH is cut within this component only: when the
// root and the directories alone reach the limit, or when the cut would
// change whether the name ends in a GIF suffix (a GIF member would be left
// as its stored stream under a plain name, or a plain member taken for a
// GIF), the member is not extracted at all.
path_result add_file_name(name_mapper& m, const char* component) {
    const size_t length = std::strlen(component);
    std::memcpy(m.path_buffer + m.path_end, component, length + 1);
    const size_t whole = m.path_end + length;
    if (whole <= static_cast<size_t>(MAX_FILE_PATH)) {
        m.path_end = whole;
        m.directory = m.current;
        return path_result::OK;
    }
    const std::string_view uncut(m.path_buffer, whole);
    const std::string_view cut = uncut.substr(0, MAX_FILE_PATH);
    if (m.path_end >= static_cast<size_t>(MAX_FILE_PATH) || has_gif_suffix(uncut) != has_gif_suffix(cut)) {
        say_path_too_long(m);
        release_path(m);
        return path_result::TOO_LONG;
    }
    m.path_end = MAX_FILE_PATH;
    m.path_buffer[m.path_end] = 0;
    m.directory = m.current;
    say(*m.events, event_code::PATH_TRUNCATED_NOTE, m.member_name, m.path_buffer);
    return path_result::TRUNCATED;
}

path_result take_path(name_mapper& m, char* destination) {
    if (m.path_buffer == nullptr) return path_result::OK;
    // The file path is cut at MAX_FILE_PATH and a directory path at
    // MAX_DIRECTORY_PATH + 1, so it fits member_name; the bound keeps it so.
    std::strncpy(destination, m.path_buffer, MAX_FILE_PATH);
    destination[MAX_FILE_PATH] = 0;
    release_path(m);
    return path_result::OK;
}

}  // namespace

path_result checkdir(name_mapper& m, char* argument, path_request request) {
    switch (static_cast<path_request>(static_cast<int>(request) & 7)) {
    case path_request::SET_ROOT: return set_root(m, argument);
    case path_request::START_PATH: return start_path(m, argument);
    case path_request::ADD_DIRECTORY: return add_directory(m, argument);
    case path_request::ADD_FILE_NAME: return add_file_name(m, argument);
    case path_request::TAKE_PATH: return take_path(m, argument);
    case path_request::RELEASE_ROOT: forget_root(m); return path_result::OK;
    default: return path_result::BAD_REQUEST;
    }
}

path_result mapname(name_mapper& m, char* member_name, bool volume_label, bool quiet, int user_named) {
    m.explicit_root = false;
    m.dir_was_created = false;
    m.member_name = member_name;
    m.volume_label = volume_label;

    if (user_named) {
        // The messages show the typed name with the separators it is mapped by.
        for (char* q = member_name; *q; ++q)
            if (*q == '\\') *q = '/';
    }
    dos_path path = map_dos_path(member_name, user_named != 0);
    m.explicit_root = !path.root.empty();

    path_result result = checkdir(m, path.root.data(), path_request::START_PATH);
    if (result != path_result::OK) return result;

    for (std::string& directory : path.directories) {
        result = checkdir(m, directory.data(), path_request::ADD_DIRECTORY);
        if (result > path_result::TRUNCATED) return result;
    }

    if (path.directory_entry) {
        checkdir(m, member_name, path_request::TAKE_PATH);
        if (m.dir_was_created && !quiet) {
            say(*m.events, event_code::CREATING_DIRECTORY, member_name);
            return path_result::DIR_CREATED;
        }
        return path_result::SKIP;
    }
    if (path.file_name.empty()) {
        say(*m.events, event_code::NAME_CONVERSION_FAILED, member_name);
        release_path(m);
        return path_result::ERROR;
    }
    // A cut name is extracted under its cut, and the pass counts the warning.
    result = checkdir(m, path.file_name.data(), path_request::ADD_FILE_NAME);
    if (result > path_result::TRUNCATED) return result;
    checkdir(m, member_name, path_request::TAKE_PATH);
    return result;
}

int root_request_status(path_result result) {
    switch (result) {
    case path_result::ERROR: return STATUS_SEVERE_ERROR;
    case path_result::NO_MEMORY: return STATUS_BAD_OPTIONS;
    default: return STATUS_OK;
    }
}

name_mapper::~name_mapper() {
    std::free(root_prefix);
    std::free(path_buffer);
}

}  // namespace unqel
