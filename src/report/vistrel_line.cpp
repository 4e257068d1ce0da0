#include "report/vistrel_line.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "archive/records.h"
#include "core/dos_date_time.h"
#include "core/matcher.h"
#include "core/status.h"
#include "report/listing.h"

namespace unqel {

namespace {

// Indexed by the host system number; every number above 13 shares the last.
constexpr char HOST_ABBREVIATIONS[15][4] = {
    "fat", "ami", "vms", "unx", "cms", "atr", "hpf", "mac",
    "zzz", "cpm", "t20", "ntf", "qds", "aco", "???"};
constexpr uint16_t LAST_KNOWN_HOST = 13;

// Indexed by the compression method; every method above 8 shares the last,
// which is a format for the method's number. '#' marks a place that the
// entry's flags fill in.
constexpr char METHOD_ABBREVIATIONS[10][6] = {
    "stor", "shrk", "re:1", "re:2", "re:3", "re:4", "i#:#", "tokn", "def#", "u%03d"};
constexpr uint16_t LAST_KNOWN_METHOD = 8;

constexpr char MONTH_NAMES[12][4] = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Extensions that mark a file as runnable in the MS-DOS notation; the text
// after the name's last dot only has to begin with one of them.
constexpr char EXECUTABLE_EXTENSIONS[5][4] = {"com", "exe", "btm", "cmd", "bat"};
constexpr int EXTENSION_LENGTH = 3;

// Deflate's sub-type letter, from flag bits 1 and 2.
constexpr const char DEFLATE_LEVELS[] = "NXFS";

// The attribute field: up to 16 characters and a terminator. The notation
// begins at position 0, the "%d.%d" version of the creating software at
// VERSION_COLUMN (four characters from version 10.0 on).
constexpr int ATTRIBUTE_FIELD_SIZE = 17;
constexpr int ATTRIBUTE_BLANKS = 15;
constexpr int VERSION_COLUMN = 12;

// The version of a one-byte version field is at most "25.5".
constexpr size_t VERSION_TEXT_MAX = 4;

void put_version(char* field, int version) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d", version / 10, version % 10);
    size_t n = std::min(std::strlen(text), VERSION_TEXT_MAX);
    std::memcpy(field + VERSION_COLUMN, text, n);
    field[VERSION_COLUMN + n] = 0;
}

bool has_executable_extension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (!dot) return false;
    for (const char* extension : EXECUTABLE_EXTENSIONS)
        if (compare_ci(dot + 1, extension, EXTENSION_LENGTH) == 0) return true;
    return false;
}

// MS-DOS, Atari, HPFS, NTFS and Acorn entries: the DOS attribute byte over
// the pattern ".r.-...", then the version.
void build_dos_notation(char* field, uint8_t a, int version, const char* member_name) {
    std::memcpy(field, ".r.-...     ", VERSION_COLUMN);
    put_version(field, version);
    bool directory = (a & ATTRIBUTE_DIRECTORY) != 0;
    bool volume_label = (a & ATTRIBUTE_VOLUME_LABEL) != 0;
    field[0] = volume_label ? 'V' : directory ? 'd' : '-';
    field[2] = (a & ATTRIBUTE_READ_ONLY) ? '-' : 'w';
    field[3] = directory ? 'x' : '-';
    field[4] = (a & 0x20) ? 'a' : '-';
    field[5] = (a & 0x02) ? 'h' : '-';
    field[6] = (a & 0x04) ? 's' : '-';
    if (!volume_label && has_executable_extension(member_name)) field[3] = 'x';
}

// Amiga entries: protection bits in the high half of the external attributes.
void build_amiga_notation(char* field, uint16_t b, int version) {
    constexpr std::array<uint16_t, 8> BITS = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    constexpr char LETTERS[] = "hsparwed";
    uint16_t type = b & 0x0C00;
    field[0] = type == 0x0400 ? '-' : type == 0x0800 ? 'd' : '?';
    for (size_t i = 0; i < BITS.size(); ++i) field[1 + i] = (b & BITS[i]) ? LETTERS[i] : '-';
    put_version(field, version);
}

// VMS entries: read, write, execute, delete for three classes of user. The
// version follows only where the groups leave room for it.
void build_vms_notation(char* field, uint16_t b, int version) {
    constexpr std::array<std::array<uint16_t, 3>, 3> GROUPS = {
        {{0x100, 0x80, 0x40}, {0x20, 0x10, 0x08}, {0x04, 0x02, 0x01}}};
    int at = 0;
    for (const auto& group : GROUPS) {
        if (b & group[0]) field[at++] = 'R';
        if (b & group[1]) field[at++] = 'W';
        if (b & group[2]) field[at++] = 'E';
        if (b & group[1]) field[at++] = 'D';
        field[at++] = ',';
    }
    field[--at] = ' ';
    if (at < VERSION_COLUMN) put_version(field, version);
}

// Unix and every other host: the file mode in the high half.
void build_unix_notation(char* field, uint16_t b, int version) {
    char type;
    switch (b & 0xF000) {
    case 0x4000: type = 'd'; break;
    case 0x8000: type = '-'; break;
    case 0xA000: type = 'l'; break;
    case 0x6000: type = 'b'; break;
    case 0x2000: type = 'c'; break;
    case 0x1000: type = 'p'; break;
    case 0xC000: type = 's'; break;
    default: type = '?'; break;
    }
    field[0] = type;

    struct permission_triple {
        uint16_t read, write, execute, special;
        char special_with_execute, special_alone;
    };
    constexpr std::array<permission_triple, 3> TRIPLES = {{
        {0x100, 0x80, 0x40, 0x800, 's', 'S'},   // owner, set-user-id
        {0x20, 0x10, 0x08, 0x400, 's', 'S'},    // group, set-group-id
        {0x04, 0x02, 0x01, 0x200, 't', 'T'},    // other, sticky
    }};
    int at = 1;
    for (const permission_triple& t : TRIPLES) {
        field[at++] = (b & t.read) ? 'r' : '-';
        field[at++] = (b & t.write) ? 'w' : '-';
        bool execute = (b & t.execute) != 0;
        bool special = (b & t.special) != 0;
        field[at++] = execute && special ? t.special_with_execute
                      : execute          ? 'x'
                      : special          ? t.special_alone
                                         : '-';
    }
    put_version(field, version);
}

}  // namespace

const char* format_entry_time(uint16_t date, uint16_t time, entry_time_text& out) {
    char* const text = out.data();
    const dos_date_time t = unpack_dos_date_time(date, time);
    const unsigned month = t.month;
    // A month outside 1 to 12 is shown by its number.
    char bad_month[8];
    const char* month_text = bad_month;
    if (month >= 1 && month <= std::size(MONTH_NAMES))
        month_text = MONTH_NAMES[month - 1];
    else
        std::snprintf(bad_month, sizeof bad_month, "%03d", static_cast<int>(month));
    std::snprintf(text, out.size(), "%2u-%s-%02u %02u:%02u", t.day, month_text, t.year % 100,
                  t.hour, t.minute);
    return text;
}

void compose_entry_line(const zip_central_fields& e, const char* member_name, entry_line_text& line) {
    uint16_t host = e.host_system > LAST_KNOWN_HOST ? LAST_KNOWN_HOST + 1 : e.host_system;
    int version = e.version_made_by;
    uint16_t high = static_cast<uint16_t>(e.external_attributes >> 16);

    char field[ATTRIBUTE_FIELD_SIZE];
    std::memset(field, ' ', ATTRIBUTE_BLANKS);
    field[ATTRIBUTE_BLANKS] = 0;
    if (host_uses_dos_attributes(host)) {
        build_dos_notation(field, static_cast<uint8_t>(e.external_attributes & 0xFF), version, member_name);
    } else {
        switch (host) {
        case HOST_AMIGA: build_amiga_notation(field, high, version); break;
        case HOST_VMS: build_vms_notation(field, high, version); break;
        default: build_unix_notation(field, high, version); break;
        }
    }

    bool encrypted = (e.entry.flags & FLAG_ENCRYPTED) != 0;
    bool text = (e.internal_attributes & 0x0001) != 0;
    bool has_extra = e.entry.extra_length != 0;
    bool data_descriptor = (e.entry.flags & FLAG_DATA_DESCRIPTOR) != 0;
    char data_letter = encrypted ? (text ? 'T' : 'B') : (text ? 't' : 'b');
    char extra_letter = data_descriptor ? (has_extra ? 'X' : 'l') : (has_extra ? 'x' : '-');

    // "u%03d" of a 16-bit method needs at most six characters.
    char method_text[8];
    if (e.entry.method > LAST_KNOWN_METHOD) {
        std::snprintf(method_text, sizeof method_text, METHOD_ABBREVIATIONS[LAST_KNOWN_METHOD + 1], e.entry.method);
    } else {
        std::snprintf(method_text, sizeof method_text, "%s", METHOD_ABBREVIATIONS[e.entry.method]);
        if (e.entry.method == 6) {
            method_text[1] = (e.entry.flags & 0x0002) ? '8' : '4';
            method_text[3] = (e.entry.flags & 0x0004) ? '3' : '2';
        } else if (e.entry.method == 8) {
            method_text[3] = DEFLATE_LEVELS[(e.entry.flags >> 1) & 3];
        }
    }

    entry_time_text time_text;
    std::snprintf(line.data(), line.size(), "%s %s %7lu %c%c %s %s ", field, HOST_ABBREVIATIONS[host],
                  static_cast<unsigned long>(e.entry.uncompressed_size), data_letter, extra_letter, method_text,
                  format_entry_time(e.entry.mod_date, e.entry.mod_time, time_text));
}

int skip_entry_tail(archive_reader& reader, const zip_central_fields& e) {
    int result = 0;
    if (e.entry.extra_length) {
        int status = skip_field(reader, e.entry.extra_length);
        if (status) result = status;
        if (status > STATUS_WARNING) return result;
    }
    if (e.comment_length) {
        int status = skip_field(reader, e.comment_length);
        if (status) result = status;
    }
    return result;
}

}  // namespace unqel
