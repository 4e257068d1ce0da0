#pragma once
#include <cstdint>

namespace unqel {

int print_entry_line();
const char* format_entry_time(uint16_t date, uint16_t time);

}  // namespace unqel
