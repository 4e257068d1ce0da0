#include "dosfs/archive_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/matcher.h"
#include "dosfs/dir_scan.h"

namespace unqel {

namespace {

// State of the expansion in progress.
bool expansion_start = true;
const char* name_part = nullptr;
char* directory_part = nullptr;   // own copy, with its separator; null when the archive specification has none
dir_scan* scan = nullptr;
// Room for the longest name and the ".qel" that the retry appends.
char expanded_name[EXPANDED_NAME_MAX + 1 + 4];

char* hand_out_spec(const char* spec) {
    std::snprintf(expanded_name, EXPANDED_NAME_MAX + 1, "%s", spec);
    return expanded_name;
}

void end_expansion() {
    close_dir_scan(scan);
    scan = nullptr;
    std::free(directory_part);
    directory_part = nullptr;
    expansion_start = true;
}

// The next entry of the scan that matches the name part, or null.
char* next_match() {
    while (read_dir_scan(scan)) {
        const char* found = dir_scan_name(scan);
        if (!match_name(found, name_part, true)) continue;
        std::snprintf(expanded_name, EXPANDED_NAME_MAX + 1, "%s%s", directory_part ? directory_part : "", found);
        return expanded_name;
    }
    return nullptr;
}

}  // namespace

char* next_archive_name(const char* spec) {
    if (expansion_start) {
        expansion_start = false;
        const char* split = std::strrchr(spec, '/');
        if (split == nullptr) split = std::strrchr(spec, ':');
        const char* directory = ".";
        if (split) {
            size_t length = static_cast<size_t>(split - spec) + 1;
            directory_part = static_cast<char*>(std::malloc(length + 1));
            if (directory_part == nullptr) {
                std::fprintf(stderr, "warning:  can't allocate wildcard buffers\n");
                return hand_out_spec(spec);
            }
            std::memcpy(directory_part, spec, length);
            directory_part[length] = 0;
            directory = directory_part;
            name_part = split + 1;
        } else {
            name_part = spec;
        }
        scan = open_dir_scan(directory);
        if (scan == nullptr) return hand_out_spec(spec);
        if (char* found = next_match()) return found;
        close_dir_scan(scan);
        scan = nullptr;
        return hand_out_spec(spec);
    }
    if (scan == nullptr) {
        end_expansion();
        return nullptr;
    }
    if (char* found = next_match()) return found;
    end_expansion();
    return nullptr;
}

void reset_archive_names() { end_expansion(); }

}  // namespace unqel
