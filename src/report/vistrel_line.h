#pragma once
#include <array>
#include <cstdint>

namespace unqel {

struct archive_reader;
struct zip_central_fields;

// Room for "%2u-%s-%02u %02u:%02u" with every field at its widest
// (day 31, month "%03d" of 15, hour 31, minute 63): 15 characters.
using entry_time_text = std::array<char, 24>;
// The line of an entry up to its name: the attribute field (16), the host
// (3), the size (at least 7, at most 10), two letters, the method (at most
// 6), the time (15) and the blanks between them.
using entry_line_text = std::array<char, 80>;

// The entry's line up to its name, which the reporter shows behind it.
void compose_entry_line(const zip_central_fields& entry, const char* member_name, entry_line_text& line);
// Skips the entry's extra field and file comment (each only when it has
// one): 0, or the status of the first skip that failed.
int skip_entry_tail(archive_reader& reader, const zip_central_fields& entry);
const char* format_entry_time(uint16_t date, uint16_t time, entry_time_text& out);

}  // namespace unqel
