#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "extract/root_directory.h"
#include "unqel/reporter.hpp"

namespace unqel {

struct path_hash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};


// What a step of the name mapping came to. The numbers are the pass's own
// (a truncated path is its warning), kept for the tests that name them.
enum class path_result : uint8_t {
    OK = 0,
    TRUNCATED = 1,      // cut within the file name, extracted under the cut
    SKIP = 2,           // nothing to extract (a directory entry met again)
    ERROR = 3,          // not extracted; the message was told
    TOO_LONG = 4,
    NO_MEMORY = 10,
    DIR_CREATED = 77,   // a directory entry whose directory was made
    VOLUME_LABEL = 78,
    BAD_REQUEST = 99,
};

// What checkdir is asked to do; only the low three bits count.
enum class path_request : uint8_t {
    SET_ROOT = 0,
    START_PATH = 1,
    ADD_DIRECTORY = 2,
    ADD_FILE_NAME = 3,
    TAKE_PATH = 4,
    RELEASE_ROOT = 5,
};

constexpr int MAX_DIRECTORY_PATH = 1022;
constexpr int MAX_FILE_PATH = 1024;

// Told about the directories a path goes through, while files are written
// ahead of the member in turn (parallel/member_order.h): `looking_up` before
// a directory not known yet is looked up, `created` once one was made, in
// the directory `parent` (where it is removed again).
struct directory_watch {
    void (*looking_up)(void* context, const char* path) = nullptr;
    void (*created)(void* context, const char* path, const directory_ref& parent) = nullptr;
    void* context = nullptr;
};

// A directory the last path went through, and where its path ends.
struct walked_directory {
    size_t end = 0;
    directory_ref handle;
};

// The levels of the last path whose descriptors are kept for the next
// path: members come in directory order, so a path mostly goes the way the
// one before went. Deeper levels are opened again from the deepest kept
// one; the bound keeps a deep tree from taking a descriptor a level.
constexpr size_t WALKED_LEVELS_KEPT = 32;

// checkdir's state: the extraction root, the path under construction, and
// the directories below the root that the run created or found to be real
// directories (a later member's path goes through them without a look-up).
// Owned by the run; the root lives as long as the mapper.
struct name_mapper {
    reporter* events = nullptr;
    bool may_create_root = false;    // -d: the root may be created
    char* root_prefix = nullptr;     // the -d directory ending in '/', or null
    size_t root_length = 0;
    char* path_buffer = nullptr;     // the path under construction, one mapname call
    size_t path_end = 0;
    bool explicit_root = false;      // a typed name brought its own root: root_prefix not applied
    bool dir_was_created = false;
    // The member being mapped, for the messages, and whether it is a volume
    // label (which maps to nothing).
    const char* member_name = nullptr;
    bool volume_label = false;
    std::unordered_set<std::string, path_hash, std::equal_to<>> known_directories;
    directory_watch watch;
    // The root's descriptor, opened at the first path after REQ_SET_ROOT
    // (null when it could not be), and the directories the last path went
    // through below it (the first WALKED_LEVELS_KEPT), their paths ending
    // within walked_path. Only known directories are taken from there.
    bool root_opened = false;
    directory_ref root;
    walk_state walk;
    std::vector<walked_directory> walked;
    std::string walked_path;
    // The path under construction: the directory it has reached and how
    // many directories below the root that is.
    directory_ref current;
    size_t depth = 0;
    // After mapname of a file: the directory its output name is in, where
    // it is looked up, created, renamed and removed. Null otherwise.
    directory_ref directory;

    explicit name_mapper(reporter& to) : events(&to) {}
    name_mapper(const name_mapper&) = delete;
    name_mapper& operator=(const name_mapper&) = delete;
    ~name_mapper();
};

// Maps `member_name` (the stored name, or a name typed at the question with
// `user_named`) to its output path below the root, in place, creating the
// directories on its way ("   creating:" unless `quiet`).
path_result mapname(name_mapper& m, char* member_name, bool volume_label, bool quiet, int user_named);

// The run's status after checkdir's SET_ROOT: a root that cannot be created
// (ERROR) ends the run with STATUS_SEVERE_ERROR, one that finds no
// memory (NO_MEMORY) with the same number 10; anything else goes on.
int root_request_status(path_result result);
path_result checkdir(name_mapper& m, char* argument, path_request request);


}  // namespace unqel
