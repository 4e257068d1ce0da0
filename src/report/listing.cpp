#include "report/listing.h"

#include <cstdio>
#include <memory>
#include <new>

#include "archive/central_walk.h"
#include "core/dos_date_time.h"
#include "core/name_selection.h"
#include "core/status.h"
#include "dosfs/dos_services.h"

namespace unqel {

namespace {

// Indexed by method; the last is a format for every method from 9 up, so 12 shows as "Unk:012".
// The '#' of "Deflat#", at position 6, is replaced by the sub-type letter.
constexpr char LISTING_METHOD_NAMES[10][9] = {"Stored",  "Shrunk",  "Reduce1", "Reduce2", "Reduce3",
                                                  "Reduce4", "Implode", "Token",   "Deflat#", "Unk:%03d"};
// Indexed by the two-bit number in flag bits 1 and 2.
constexpr const char* DEFLATE_SUBTYPES = "NXFS";

// The ratio text: " 59%", "-3%", " 100%".
void format_ratio(char* text, size_t size, uint64_t uncompressed, uint64_t compressed) {
    int r = ratio_permille(uncompressed, compressed);
    char sign = ' ';
    if (r < 0) {
        sign = '-';
        r = -r;
    }
    // The sign is taken off first so that both directions round alike: 594 gives " 59%", 595 gives
    // " 60%" and -34 gives "-3%".
    std::snprintf(text, size, "%c%d%%", sign, (r + 5) / 10);
}

void format_method(char* text, size_t size, uint16_t method, uint16_t flags) {
    int index = method >= 9 ? 9 : method;
    if (index == 9) {
        std::snprintf(text, size, LISTING_METHOD_NAMES[9], method);
    } else {
        std::snprintf(text, size, "%s", LISTING_METHOD_NAMES[index]);
        // Flags of 0x0002 give index 1 and so "DeflatX".
        if (index == 8) text[6] = DEFLATE_SUBTYPES[(flags >> 1) & 3];
    }
}

// A step's status: 1 is kept as the result, a failure ends the listing.
bool read_failed(const central_step& step, int& result) {
    if (step.ended()) return true;
    if (step.status == STATUS_WARNING) result = STATUS_WARNING;
    return false;
}

}  // namespace

// Example: 1000 bytes packed to 406 give (594 * 1000 + 500) / 1000 = 594. An empty member gives 0,
// which also avoids dividing by zero.
int16_t ratio_permille(uint64_t u, uint64_t c) {
    uint64_t r;
    if (u == 0) return 0;
    if (u <= 2000000) {
        // Growth is worked out as a positive number and subtracted from 0, wrapping in unsigned
        // arithmetic; the low 16 bits read as signed give it back. 100 bytes grown to 103 give
        // -30.
        r = u >= c ? ((u - c) * 1000 + u / 2) / u : 0 - (((c - u) * 1000 + u / 2) / u);
    } else {
        // Large sizes divide by a thousandth of `u` instead of multiplying by 1000: 3000000 packed
        // to 1200000 gives d = 3000 and a result of 600.
        uint64_t d = u / 1000;
        r = u >= c ? (u - c + d / 2) / d : 0 - ((c - u + d / 2) / d);
    }
    return static_cast<int16_t>(static_cast<uint16_t>(r & 0xFFFF));
}

// Every format other than 1 and 2 falls back to month first.
int query_date_order() {
    switch (query_country_date_format()) {
    case 1: return DATE_ORDER_DMY;
    case 2: return DATE_ORDER_YMD;
    default: return DATE_ORDER_MDY;
    }
}

int list_members(const run_options& o, archive_reader& reader, const zip_end_fields& end, reporter& to) {
    int order = query_date_order();

    if (o.quiet_level < 2) say_number(to, event_code::LISTING_HEAD, o.lowercase_names);

    int result = STATUS_OK;
    // Summed in 64 bits: the sizes are 32-bit, their totals need not be.
    uint64_t total_uncompressed = 0, total_compressed = 0;
    uint16_t listed_count = 0;
    // The listing names no unmatched patterns.
    name_selection selection = make_name_selection(o, true, false);
    central_walk_rules rules;
    rules.lowercase_names = o.lowercase_names;
    central_walk walk = begin_central_walk(end.total_entries, rules);
    std::unique_ptr<central_entry> in_hand(new (std::nothrow) central_entry);
    if (in_hand == nullptr) return STATUS_NO_MEMORY;
    central_entry& entry = *in_hand;
    while (walk.remaining > 0) {
        central_step step = read_entry_head(walk, reader, entry);
        tell_reader_findings(reader, to);
        if (read_failed(step, result)) return step.status;

        const zip_central_fields& e = entry.fields;
        const char* const member_name = entry.name;
        if (is_selected(selection, member_name)) {
            uint32_t shown_compressed = compressed_data_size(e);
            char method[16], ratio[16];
            format_method(method, sizeof method, e.entry.method, e.entry.flags);
            format_ratio(ratio, sizeof ratio, e.entry.uncompressed_size, shown_compressed);
            const dos_date_time t = unpack_dos_date_time(e.entry.mod_date, e.entry.mod_time);
            const unsigned year = t.year % 100, month = t.month, day = t.day;
            unsigned first = month, second = day, third = year;
            if (order == DATE_ORDER_DMY) first = day, second = month, third = year;
            else if (order == DATE_ORDER_YMD) first = year, second = month, third = day;
            report_event line;
            line.code = event_code::LISTING_LINE;
            line.text[0] = method;
            line.text[1] = ratio;
            line.text[2] = member_name;
            line.number[0] = e.entry.uncompressed_size;
            line.number[1] = shown_compressed;
            line.number[2] = e.entry.crc32;
            line.number[3] = entry.facts.lowercase_name;
            line.date = {first, second, third, t.hour, t.minute};
            to.report(line);
            step = read_entry_tail(walk, reader, entry, o.quiet_level == 0 ? comment_use::SHOW : comment_use::PASS_OVER,
                                   &to);
            tell_reader_findings(reader, to);
            if (read_failed(step, result)) return step.status;
            total_uncompressed += e.entry.uncompressed_size;
            total_compressed += shown_compressed;
            ++listed_count;
        } else {
            step = read_entry_tail(walk, reader, entry, comment_use::PASS_OVER);
            tell_reader_findings(reader, to);
            if (read_failed(step, result)) return step.status;
        }
    }

    if (o.quiet_level < 2) {
        char ratio[16];
        format_ratio(ratio, sizeof ratio, total_uncompressed, total_compressed);
        say(to, event_code::LISTING_TOTALS, ratio, nullptr, static_cast<int64_t>(total_uncompressed),
            static_cast<int64_t>(total_compressed), listed_count);
    }

    int end_status = finish_central_walk(walk, reader);
    tell_reader_findings(reader, to);
    if (end_status == STATUS_EARLY_EOF) return end_status;
    if (end_status == STATUS_WARNING) result = STATUS_WARNING;
    if (listed_count == 0 && result <= STATUS_WARNING) result = STATUS_NOTHING_MATCHED;
    return result;
}

}  // namespace unqel
