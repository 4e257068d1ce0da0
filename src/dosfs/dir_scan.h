#pragma once
#include <cstdint>

namespace unqel {

// Find First / Find Next over one directory, with the entries that a DOS
// scan with attributes 0x16 finds (directories, hidden and system files,
// '.' and '..'): every entry, so the stand-in takes no attribute argument.
constexpr int SCAN_NAME_MAX = 1024;

struct dir_scan;
dir_scan* open_dir_scan(const char* directory);
dir_scan* read_dir_scan(dir_scan* scan);
const char* dir_scan_name(const dir_scan* scan);
void close_dir_scan(dir_scan* scan);

}  // namespace unqel
