#pragma once
#include <cstdint>

namespace unqel {

// POSIX stand-ins for the few DOS services the program relies on. Each does
// what the one DOS call did for its caller, and nothing more.

// Set File Date and Time by handle: the DOS date and time words, read as
// local time, become the file's modification and access times. The time
// zone is read once per run.
int set_file_date_time(int handle, uint16_t dos_time, uint16_t dos_date);

// Set File Attributes, through the open file's handle: the read-only bit
// (0x01) clears the write permission bits; the other DOS bits have no
// meaning here and change nothing. 0 on success.
int set_file_attributes(int handle, uint16_t attributes);

// Get Country-Dependent Information, date format word: 0 month-day-year,
// 1 day-month-year, 2 year-month-day, from the C library's locale.
int query_country_date_format();

// Unique temporary file: the six X's at the end of `name_template` are
// replaced in place and the file is created exclusively in the directory
// open as `directory` (an exclusive creation follows no link). Returns the
// open descriptor or -1.
int create_unique_file(int directory, char* name_template);

}  // namespace unqel

namespace unqel {
// The date order code of a C library date format such as "%d.%m.%Y".
int date_order_from_format(const char* format);
}  // namespace unqel
