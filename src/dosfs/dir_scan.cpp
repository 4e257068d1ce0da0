#include "dosfs/dir_scan.h"

#include <cstring>
#include <dirent.h>
#include <new>
#include <cstdlib>

namespace unqel {

// The record of one directory scan: the open directory, the entry last
// found, and whether the first entry has not yet been handed out.
struct dir_scan {
    DIR* directory = nullptr;
    char name[SCAN_NAME_MAX + 1] = {};
    bool first_pending = false;
};

namespace {

// Find Next: the next entry of any kind (files, directories, '.', '..').
bool find_next(dir_scan* scan) {
    dirent* entry = ::readdir(scan->directory);
    if (entry == nullptr) return false;
    std::strncpy(scan->name, entry->d_name, SCAN_NAME_MAX);
    scan->name[SCAN_NAME_MAX] = 0;
    return true;
}

}  // namespace

dir_scan* open_dir_scan(const char* directory) {
    // The DOS search pattern was the directory followed by "/*.*"; here the
    // directory itself is opened, with the same normalisation of its end.
    size_t length = std::strlen(directory);
    char* d = static_cast<char*>(std::malloc(length + 3));
    if (d == nullptr) return nullptr;
    std::memcpy(d, directory, length + 1);
    if (length > 0 && d[length - 1] == ':') {
        d[length++] = '.';
        d[length] = 0;
    }
    if (length > 0 && (d[length - 1] == '/' || d[length - 1] == '\\')) d[--length] = 0;
    if (length == 0) std::strcpy(d, "/");
    dir_scan* scan = new (std::nothrow) dir_scan;
    if (scan == nullptr) {
        std::free(d);
        return nullptr;
    }
    scan->directory = ::opendir(d);
    std::free(d);
    if (scan->directory == nullptr || !find_next(scan)) {
        close_dir_scan(scan);
        return nullptr;
    }
    scan->first_pending = true;
    return scan;
}

dir_scan* read_dir_scan(dir_scan* scan) {
    if (scan->first_pending) {
        scan->first_pending = false;
        return scan;
    }
    return find_next(scan) ? scan : nullptr;
}

const char* dir_scan_name(const dir_scan* scan) { return scan->name; }

void close_dir_scan(dir_scan* scan) {
    if (scan == nullptr) return;
    if (scan->directory) ::closedir(scan->directory);
    delete scan;
}

}  // namespace unqel
