#pragma once
// The DOS date and time words of the archive records, both ways:
//   date  bits 15-9 years since 1980, 8-5 month (1 to 12), 4-0 day
//   time  bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2
// Nothing is checked: a month of 0 or 15 comes out as it stands, and a
// value too wide for its field spills into the next.
#include <cstdint>

namespace unqel {

constexpr unsigned DOS_YEAR_BASE = 1980;   // the first year a date can hold
constexpr unsigned DOS_YEAR_LAST = 2107;   // 1980 + 127, the 7-bit field's last

struct dos_date_time {
    unsigned year = DOS_YEAR_BASE;   // 1980 to 2107
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;             // even: 2-second steps
};

constexpr dos_date_time unpack_dos_date_time(uint16_t date, uint16_t time) {
    dos_date_time t;
    t.year = DOS_YEAR_BASE + ((date >> 9) & 0x7Fu);
    t.month = (date >> 5) & 0x0Fu;
    t.day = date & 0x1Fu;
    t.hour = (time >> 11) & 0x1Fu;
    t.minute = (time >> 5) & 0x3Fu;
    t.second = (time & 0x1Fu) * 2;
    return t;
}

// The date word of a year from 1980 to 2107.
constexpr uint16_t pack_dos_date(unsigned year, unsigned month, unsigned day) {
    return static_cast<uint16_t>(((year - DOS_YEAR_BASE) << 9) | (month << 5) | day);
}

// The time word; an odd second is rounded down to the 2-second step.
constexpr uint16_t pack_dos_time(unsigned hour, unsigned minute, unsigned second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

static_assert(unpack_dos_date_time(0x5B81, 0x53C0).year == 2025);
static_assert(unpack_dos_date_time(0x5B81, 0x53C0).month == 12);
static_assert(unpack_dos_date_time(0x5B81, 0x53C0).hour == 10);
static_assert(unpack_dos_date_time(0x5B81, 0x53C0).minute == 30);
static_assert(pack_dos_date(2025, 12, 1) == 0x5B81);
static_assert(pack_dos_time(10, 30, 1) == 0x53C0);

}  // namespace unqel
