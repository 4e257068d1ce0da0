#pragma once
#include <cstdint>

namespace unqel {

constexpr int DATE_ORDER_MDY = 0;
constexpr int DATE_ORDER_DMY = 1;
constexpr int DATE_ORDER_YMD = 2;

struct archive_reader;
struct zip_end_fields;
struct reporter;
struct run_options;

int list_members(const run_options& options, archive_reader& reader, const zip_end_fields& end, reporter& to);
// The ratio in tenths of a percent (negative when the data grew), taken in
// 64-bit arithmetic: the totals of a listing may pass 4 GiB.
int16_t ratio_permille(uint64_t uncompressed, uint64_t compressed);
int query_date_order();

}  // namespace unqel
