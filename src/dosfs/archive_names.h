#pragma once

namespace unqel {

constexpr int EXPANDED_NAME_MAX = 1025;

// The next archive name that the archive specification expands to, or null when the
// names are used up. The buffer has room for ".qel" to be appended.
char* next_archive_name(const char* spec);

// Ends an expansion in progress (its directory scan and copies released), so
// that the next call starts from the archive argument it is given.
void reset_archive_names();

}  // namespace unqel
