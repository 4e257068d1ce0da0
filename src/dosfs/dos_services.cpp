/*
 * Does a few DOS file and country services with POSIX calls: stamping a file's times, making it
 * read-only, finding the locale's date order and creating a uniquely named file. The functions
 * share no state; only the date query builds on another, handing the locale's format string to the
 * parser.
 */
#include "dosfs/dos_services.h"

#include "core/dos_date_time.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace unqel {

int set_file_date_time(int handle, uint16_t dos_time, uint16_t dos_date) {
    const dos_date_time t = unpack_dos_date_time(dos_date, dos_time);
    std::tm when{};
    when.tm_year = static_cast<int>(t.year) - 1900;
    when.tm_mon = static_cast<int>(t.month) - 1;   // month 0 becomes December before
    when.tm_mday = static_cast<int>(t.day);        // day 0 the last day of the month before
    when.tm_hour = static_cast<int>(t.hour);
    when.tm_min = static_cast<int>(t.minute);
    when.tm_sec = static_cast<int>(t.second);
    // A negative value has mktime work out whether daylight saving time applies on that date.
    when.tm_isdst = -1;
    std::time_t seconds = std::mktime(&when);
    if (seconds == static_cast<std::time_t>(-1)) return -1;
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::futimens(handle, times);
}

int set_file_attributes(int handle, uint16_t attributes) {
    // Only the read-only bit changes anything: without it there is nothing
    // to look up or set.
    if ((attributes & 0x01) == 0) return handle >= 0 ? 0 : -1;
    struct stat status;
    if (::fstat(handle, &status) != 0) return -1;
    // The mask keeps the set-id and sticky bits along with the permissions, so fchmod does not
    // drop them: 0644 becomes 0444, and 04755 becomes 04555.
    const mode_t mode = status.st_mode & 07777;
    const mode_t read_only = mode & static_cast<mode_t>(~0222);
    if (read_only == mode) return 0;
    return ::fchmod(handle, read_only);
}

// Each part takes the next position when first seen. "%d.%m.%Y" gives day 0, month 1, year 2 and
// so returns 1; "%m/%d/%y" returns 0.
int date_order_from_format(const char* format) {
    // The order in which the day, month and year conversions first appear.
    int day = -1, month = -1, year = -1;
    int position = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%' || p[1] == 0) continue;
        ++p;
        // Steps over flags and modifiers, so that "%-d" still counts as a day.
        while (*p == 'E' || *p == 'O' || *p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#') {
            if (p[1] == 0) break;
            ++p;
        }
        switch (*p) {
        case 'd': case 'e': if (day < 0) day = position++; break;
        case 'm': case 'b': case 'B': case 'h': if (month < 0) month = position++; break;
        case 'y': case 'Y': case 'C': case 'G': case 'g': if (year < 0) year = position++; break;
        // %D stands for month/day/year and %F for year-month-day, so either settles the order
        // alone.
        case 'D': return 0;
        case 'F': return 2;
        default: break;
        }
    }
    if (day < 0 || month < 0 || year < 0) return 0;
    if (year < month && year < day) return 2;
    if (day < month) return 1;
    return 0;
}

int query_country_date_format() {
    // A locale object of its own, taken from the environment, leaves the process's global locale
    // unchanged.
    locale_t here = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (here == static_cast<locale_t>(0)) return 0;
    // The format string belongs to the locale object, so it is parsed before that is freed.
    int order = date_order_from_format(::nl_langinfo_l(D_FMT, here));
    ::freelocale(here);
    return order;
}

int create_unique_file(int directory, char* name_template) {
    size_t length = std::strlen(name_template);
    if (length < 6) return -1;
    char* x = name_template + length - 6;
    static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The subtraction leaves out the terminating null, giving 36 characters to pick from.
        for (int i = 0; i < 6; ++i) x[i] = LETTERS[pick() % (sizeof LETTERS - 1)];
        int handle = ::openat(directory, name_template, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (handle >= 0) return handle;
        // Only a name already taken is worth another try; other errors end the search at once.
        if (errno != EEXIST) return -1;
    }
    return -1;
}


}  // namespace unqel
