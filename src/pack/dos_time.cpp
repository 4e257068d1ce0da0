/*
 * Turns option text into epoch seconds, picks the time an entry gets, and packs it into DOS words.
 * The parsers give values of the kind a time_policy holds, entry_time applies the policy to a
 * file's time, and dos_stamp_from_time converts such a result. Calendar dates are read and packed
 * in the local time zone, so the same input can give different results on differently configured
 * machines.
 */
#include "pack/dos_time.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/dos_date_time.h"

namespace qelpack {

namespace {

constexpr int FIRST_DOS_YEAR = static_cast<int>(unqel::DOS_YEAR_BASE);
constexpr int LAST_DOS_YEAR = static_cast<int>(unqel::DOS_YEAR_LAST);

}  // namespace

dos_stamp dos_stamp_from_time(int64_t seconds) {
    dos_stamp stamp;
    std::tm local{};
    std::time_t t = static_cast<std::time_t>(seconds);
    bool converted = ::localtime_r(&t, &local) != nullptr;
    // localtime_r fails when the year does not fit its field; the sign of the seconds then tells
    // which end of the range to clamp to.
    int year = converted ? local.tm_year + 1900 : (seconds < 0 ? FIRST_DOS_YEAR - 1 : LAST_DOS_YEAR + 1);
    if (year < FIRST_DOS_YEAR) {
        stamp.range = STAMP_BEFORE_1980;
        stamp.date = unqel::pack_dos_date(unqel::DOS_YEAR_BASE, 1, 1);
        stamp.time = unqel::pack_dos_time(0, 0, 0);
    } else if (year > LAST_DOS_YEAR) {
        stamp.range = STAMP_AFTER_2107;
        stamp.date = unqel::pack_dos_date(unqel::DOS_YEAR_LAST, 12, 31);
        stamp.time = unqel::pack_dos_time(23, 59, 58);
    } else {
        // A leap second (tm_sec 60) stays inside the 5-bit field as 30.
        stamp.date = unqel::pack_dos_date(static_cast<unsigned>(year), static_cast<unsigned>(local.tm_mon + 1),
                                          static_cast<unsigned>(local.tm_mday));
        stamp.time = unqel::pack_dos_time(static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                                          static_cast<unsigned>(local.tm_sec));
    }
    return stamp;
}

// A fixed time wins over a clamp, and a clamp only lowers: with clamp 1000, 1500 becomes 1000 and
// 900 stays.
int64_t entry_time(const time_policy& policy, int64_t file_time) {
    if (policy.fixed) return *policy.fixed;
    if (policy.clamp && file_time > *policy.clamp) return *policy.clamp;
    return file_time;
}

std::optional<int64_t> parse_epoch_seconds(const std::string& text) {
    if (text.empty()) return std::nullopt;
    size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    // strtoll alone would accept leading spaces, a plus sign and trailing text.
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // strtoll leaves errno untouched on success, so an old ERANGE would look like an overflow.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return static_cast<int64_t>(value);
}

std::optional<int64_t> parse_time_option(const std::string& text) {
    if (!text.empty() && text[0] == '@') return parse_epoch_seconds(text.substr(1));
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int used = 0;
    // %n stores the characters consumed and does not count towards the result of 3. "2024-1-05"
    // consumes 9, not 10, and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3) return std::nullopt;
    size_t at = static_cast<size_t>(used);
    if (used != 10) return std::nullopt;
    // A date alone keeps the zeros set above and means local midnight.
    if (at < text.size()) {
        if (text[at] != 'T' && text[at] != ' ') return std::nullopt;
        std::string clock = text.substr(at + 1);
        int clock_used = 0;
        if (std::sscanf(clock.c_str(), "%2d:%2d%n", &hour, &minute, &clock_used) != 2 || clock_used != 5)
            return std::nullopt;
        if (static_cast<size_t>(clock_used) < clock.size()) {
            int seconds_used = 0;
            // The two counts together must reach the end of the text, so "12:30:05Z" fails with 8
            // of 9 characters used.
            if (std::sscanf(clock.c_str() + clock_used, ":%2d%n", &second, &seconds_used) != 1 ||
                static_cast<size_t>(clock_used + seconds_used) != clock.size() || seconds_used != 3)
                return std::nullopt;
        }
    }
    // Day 31 passes here for every month; the check after mktime catches the shorter ones.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // -1 lets mktime work out whether daylight saving time applies; 0 would read summer times as
    // standard time.
    local.tm_isdst = -1;
    std::time_t t = std::mktime(&local);
    // mktime normalises 31 April to 1 May: such a date is not accepted.
    if (local.tm_mday != day || local.tm_mon != month - 1) return std::nullopt;
    return static_cast<int64_t>(t);
}

}  // namespace qelpack
