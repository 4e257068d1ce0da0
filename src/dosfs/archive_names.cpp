/*
 * Expands an archive argument one name per call, matching directory entries against the part after
 * its last separator. The first call splits the argument and opens the scan; later calls continue
 * it until null, which also readies the object for another argument. An argument that yields no
 * match is handed out once, unchanged. Every name overwrites the one before in the same buffer.
 */
#include "dosfs/archive_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/matcher.h"
#include "unqel/reporter.hpp"
#include "dosfs/dir_scan.h"

namespace unqel {

namespace {

char* hand_out_spec(archive_name_expansion& x, const char* spec) {
    char* const expanded_name = x.expanded_name;
    std::snprintf(expanded_name, EXPANDED_NAME_MAX + 1, "%s", spec);
    return expanded_name;
}

// Works at any stage, as both releases accept null pointers.
void end_expansion(archive_name_expansion& x) {
    close_dir_scan(x.scan);
    x.scan = nullptr;
    std::free(x.directory_part);
    x.directory_part = nullptr;
    x.expansion_start = true;
}

// The next entry of the scan that matches the name part, or null.
char* next_match(archive_name_expansion& x) {
    while (read_dir_scan(x.scan)) {
        const char* found = dir_scan_name(x.scan);
        if (!match_name(found, x.name_part, true)) continue;
        std::snprintf(x.expanded_name, EXPANDED_NAME_MAX + 1, "%s%s", x.directory_part ? x.directory_part : "", found);
        return x.expanded_name;
    }
    return nullptr;
}

}  // namespace

archive_name_expansion::~archive_name_expansion() { end_expansion(*this); }

char* next_archive_name(archive_name_expansion& x, const char* spec) {
    bool& expansion_start = x.expansion_start;
    const char*& name_part = x.name_part;
    char*& directory_part = x.directory_part;
    dir_scan*& scan = x.scan;
    if (expansion_start) {
        expansion_start = false;
        const char* split = std::strrchr(spec, '/');
        if (split == nullptr) split = std::strrchr(spec, ':');
        const char* directory = ".";
        if (split) {
            // The separator stays with the directory: "dir/a*" gives length 4, "dir/" and the name
            // part "a*". The name part points into `spec`, which must therefore stay unchanged
            // until the expansion ends.
            size_t length = static_cast<size_t>(split - spec) + 1;
            directory_part = static_cast<char*>(std::malloc(length + 1));
            if (directory_part == nullptr) {
                if (x.events != nullptr) say(*x.events, event_code::NO_WILDCARD_BUFFERS);
                return hand_out_spec(x, spec);
            }
            std::memcpy(directory_part, spec, length);
            directory_part[length] = 0;
            directory = directory_part;
            name_part = split + 1;
        } else {
            name_part = spec;
        }
        scan = open_dir_scan(directory);
        if (scan == nullptr) return hand_out_spec(x, spec);
        if (char* found = next_match(x)) return found;
        close_dir_scan(scan);
        scan = nullptr;
        return hand_out_spec(x, spec);
    }
    // No scan after the first call means the argument itself was handed out, so the list ends
    // here.
    if (scan == nullptr) {
        end_expansion(x);
        return nullptr;
    }
    if (char* found = next_match(x)) return found;
    end_expansion(x);
    return nullptr;
}

}  // namespace unqel
