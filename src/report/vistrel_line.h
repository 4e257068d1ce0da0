#pragma once
#include <cstdint>

namespace unqel {

int print_entry_line();
// Skips the current entry's extra field and file comment (each only when it
// has one): 0, or the status of the first skip that failed.
int skip_entry_tail();
const char* format_entry_time(uint16_t date, uint16_t time);

}  // namespace unqel
