#pragma once
#include <cstdint>

namespace unqel {

constexpr int DATE_ORDER_MDY = 0;
constexpr int DATE_ORDER_DMY = 1;
constexpr int DATE_ORDER_YMD = 2;

int list_members();
// The ratio in tenths of a percent (negative when the data grew), taken in
// 64-bit arithmetic: the totals of a listing may pass 4 GiB.
int16_t ratio_permille(uint64_t uncompressed, uint64_t compressed);
// The current member name as every message shows it (core/shown_name.h),
// then a line end.
void print_member_name();
int query_date_order();

}  // namespace unqel
