#pragma once
#include <cstdint>

namespace unqel {

constexpr int32_t END_SEARCH_LIMIT = 66000;   // extract mode: a comment of at most 64 KiB and the record

int process_archive(bool retry);
int find_end_record(int32_t search_limit);
int show_archive_comment();

}  // namespace unqel
