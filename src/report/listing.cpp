#include "report/listing.h"

#include <cstdio>

#include "archive/archive_input.h"
#include "archive/member_info.h"
#include "archive/records.h"
#include "core/dos_date_time.h"
#include "core/name_selection.h"
#include "core/run_state.h"
#include "core/status.h"
#include "dosfs/dos_services.h"

namespace unqel {

namespace {

constexpr const char* LISTING_METHOD_NAMES[10] = {"Stored",  "Shrunk",  "Reduce1", "Reduce2", "Reduce3",
                                                  "Reduce4", "Implode", "Token",   "Deflat#", "Unk:%03d"};
constexpr const char* DEFLATE_SUBTYPES = "NXFS";

// The ratio text: " 59%", "-3%", " 100%".
void format_ratio(char* text, size_t size, uint64_t uncompressed, uint64_t compressed) {
    int r = ratio_permille(uncompressed, compressed);
    char sign = ' ';
    if (r < 0) {
        sign = '-';
        r = -r;
    }
    std::snprintf(text, size, "%c%d%%", sign, (r + 5) / 10);
}

void format_method(char* text, size_t size, uint16_t method, uint16_t flags) {
    int index = method >= 9 ? 9 : method;
    if (index == 9) {
        std::snprintf(text, size, LISTING_METHOD_NAMES[9], method);
    } else {
        std::snprintf(text, size, "%s", LISTING_METHOD_NAMES[index]);
        if (index == 8) text[6] = DEFLATE_SUBTYPES[(flags >> 1) & 3];
    }
}

// A read's status: 1 is kept as the result, a higher one ends the listing.
bool read_failed(int status, int& result) {
    if (status > STATUS_WARNING) return true;
    if (status == STATUS_WARNING) result = STATUS_WARNING;
    return false;
}

}  // namespace

int16_t ratio_permille(uint64_t u, uint64_t c) {
    uint64_t r;
    if (u == 0) return 0;
    if (u <= 2000000) {
        r = u >= c ? ((u - c) * 1000 + u / 2) / u : 0 - (((c - u) * 1000 + u / 2) / u);
    } else {
        uint64_t d = u / 1000;
        r = u >= c ? (u - c + d / 2) / d : 0 - ((c - u + d / 2) / d);
    }
    return static_cast<int16_t>(static_cast<uint16_t>(r & 0xFFFF));
}

void print_member_name() { std::printf("%s\n", shown_name(member_name).c_str()); }

int query_date_order() {
    switch (query_country_date_format()) {
    case 1: return DATE_ORDER_DMY;
    case 2: return DATE_ORDER_YMD;
    default: return DATE_ORDER_MDY;
    }
}

int list_members() {
    const run_options_record& o = run_options;
    static member_info listed;   // current_member points here after the listing too
    listed = member_info{};
    current_member = &listed;
    int order = query_date_order();

    if (o.quiet_level < 2) {
        const char* head = " Length  Method    Size  Ratio   Date    Time   CRC-32     Name";
        const char* rule = " ------  ------    ----  -----   ----    ----   ------     ----";
        if (o.lowercase_names) std::printf("%s (\"^\" ==> case\n%s   conversion)\n", head, rule);
        else std::printf("%s\n%s\n", head, rule);
    }

    int result = STATUS_OK;
    // Summed in 64 bits: the sizes are 32-bit, their totals need not be.
    uint64_t total_uncompressed = 0, total_compressed = 0;
    uint16_t listed_count = 0;
    // The listing names no unmatched patterns.
    name_selection selection = make_name_selection(o, true, false);
    for (uint16_t j = 0; j < end_central_record.total_entries; ++j) {
        int status = read_central_signature(j, false);
        if (status) return status;
        status = collect_member_facts();
        if (status) return status;
        status = read_string(central_entry.name_length, STRING_NAME);
        if (read_failed(status, result)) return status;
        release_extra_field();
        status = read_string(central_entry.extra_length, STRING_EXTRA);
        if (read_failed(status, result)) return status;

        const central_entry_t& e = central_entry;
        if (is_selected(selection, member_name)) {
            uint32_t shown_compressed = compressed_data_size(e);
            char method[16], ratio[16];
            format_method(method, sizeof method, e.method, e.flags);
            format_ratio(ratio, sizeof ratio, e.uncompressed_size, shown_compressed);
            const dos_date_time t = unpack_dos_date_time(e.mod_date, e.mod_time);
            const unsigned year = t.year % 100, month = t.month, day = t.day;
            unsigned first = month, second = day, third = year;
            if (order == DATE_ORDER_DMY) first = day, second = month, third = year;
            else if (order == DATE_ORDER_YMD) first = year, second = month, third = day;
            std::printf("%7lu  %-7s %7lu %4s  %02u-%02u-%02u  %02u:%02u  %08lx  %c",
                        static_cast<unsigned long>(e.uncompressed_size), method,
                        static_cast<unsigned long>(shown_compressed), ratio, first, second, third,
                        t.hour, t.minute,
                        static_cast<unsigned long>(e.crc32), listed.lowercase_name ? '^' : ' ');
            print_member_name();
            status = read_string(e.comment_length, o.quiet_level == 0 ? STRING_SHOW : STRING_SKIP);
            if (read_failed(status, result)) return status;
            total_uncompressed += e.uncompressed_size;
            total_compressed += shown_compressed;
            ++listed_count;
        } else if (e.comment_length) {
            status = read_string(e.comment_length, STRING_SKIP);
            if (read_failed(status, result)) return status;
        }
    }

    if (o.quiet_level < 2) {
        char ratio[16];
        format_ratio(ratio, sizeof ratio, total_uncompressed, total_compressed);
        std::printf(" ------           ------  ---                              -------\n"
                    "%7lu          %7lu %4s                              %-7u\n",
                    static_cast<unsigned long>(total_uncompressed), static_cast<unsigned long>(total_compressed), ratio,
                    static_cast<unsigned>(listed_count));
    }

    int end_status = read_end_signature(false);
    if (end_status == STATUS_EARLY_EOF) return end_status;
    if (end_status == STATUS_WARNING) result = STATUS_WARNING;
    if (listed_count == 0 && result <= STATUS_WARNING) result = STATUS_NOTHING_MATCHED;
    return result;
}

}  // namespace unqel
