#pragma once

namespace unqel {

struct dir_scan;
struct reporter;

constexpr int EXPANDED_NAME_MAX = 1025;

// One expansion of an archive argument, in progress.
struct archive_name_expansion {
    reporter* events = nullptr;
    bool expansion_start = true;
    const char* name_part = nullptr;
    char* directory_part = nullptr;   // own copy, with its separator; null when the argument has none
    dir_scan* scan = nullptr;
    // Room for the longest name and the ".qel" that the retry appends.
    char expanded_name[EXPANDED_NAME_MAX + 1 + 4] = {};

    archive_name_expansion() = default;
    archive_name_expansion(const archive_name_expansion&) = delete;
    archive_name_expansion& operator=(const archive_name_expansion&) = delete;
    ~archive_name_expansion();
};

// The next archive name that the archive argument expands to, or null when the
// names are used up. The buffer has room for ".qel" to be appended.
char* next_archive_name(archive_name_expansion& expansion, const char* spec);

}  // namespace unqel
