#pragma once
// Dates and times of entries: the DOS date and time words from a file's
// modification time in local time, and the times the command line can set.
#include <cstdint>
#include <optional>
#include <string>

namespace qelpack {

constexpr int STAMP_IN_RANGE = 0;
constexpr int STAMP_BEFORE_1980 = -1;   // set to 1980-01-01 00:00:00
constexpr int STAMP_AFTER_2107 = 1;     // set to 2107-12-31 23:59:58

// The words as core/dos_date_time.h packs them.
struct dos_stamp {
    uint16_t date = 0;
    uint16_t time = 0;
    int range = STAMP_IN_RANGE;
};

// Seconds since the epoch to DOS words in the local time zone; seconds are
// rounded down to the 2-second step, so an entry is never dated later than
// its file. Times outside 1980 to 2107 are clamped and say so in `range`.
dos_stamp dos_stamp_from_time(int64_t seconds);

// How entries are dated: by their files' times, optionally clamped to an
// upper bound (SOURCE_DATE_EPOCH), or all at one fixed time.
struct time_policy {
    std::optional<int64_t> fixed;   // every entry at this time
    std::optional<int64_t> clamp;   // later times become this one
};

int64_t entry_time(const time_policy& policy, int64_t file_time);

// A whole number of seconds since the epoch (SOURCE_DATE_EPOCH's form).
std::optional<int64_t> parse_epoch_seconds(const std::string& text);

// The time option: "@SECONDS", or a local "YYYY-MM-DD", "YYYY-MM-DDTHH:MM"
// or "YYYY-MM-DDTHH:MM:SS" (a space may stand for the T).
std::optional<int64_t> parse_time_option(const std::string& text);

}  // namespace qelpack
