#include "report/vistrel_report.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "archive/archive_input.h"
#include "archive/records.h"
#include "core/run_state.h"
#include "core/status.h"
#include "archive/member_info.h"
#include "core/matcher.h"
#include "report/listing.h"
#include "report/vistrel_line.h"

namespace unqel {

namespace {

// The report pass's own member record: only its name-reading flags are used.
member_info report_member;

// An archive name this long gets the short header, without "bytes" and "files".
constexpr size_t LONG_ARCHIVE_NAME = 39;

// Flag arrays of the report pass, one per reported pattern of a list: set
// once the pattern has matched an entry. Empty when the list reports no
// pattern or no memory could be had for it (the list's cautions are then
// left out).
struct pattern_flags {
    std::unique_ptr<uint16_t[]> flags;
    int count = 0;
};

// The patterns of `list` that the user gave: the first `reported` of them.
// The default "*" that stands in when no member name was given is not one.
pattern_flags make_pattern_flags(char* const* list, int16_t reported) {
    pattern_flags result;
    int available = 0;
    while (available < reported && list[available]) ++available;
    if (available == 0) return result;
    result.flags.reset(new (std::nothrow) uint16_t[available]());
    if (result.flags) result.count = available;
    return result;
}

// Index of the first pattern of `list` that `name` matches (case counts), or -1.
int first_match(char* const* list, const char* name) {
    for (int k = 0; list[k]; ++k)
        if (match_name(name, list[k], false)) return k;
    return -1;
}

void note_match(pattern_flags& flags, int k) {
    if (k >= 0 && k < flags.count) flags.flags[k] = 1;
}

// Is this entry selected by the include and exclusion lists?
bool select_entry(pattern_flags& included, pattern_flags& excluded) {
    if (run_options.select_all) return true;
    int k = first_match(run_options.include_names, member_name);
    if (k < 0) return false;
    note_match(included, k);
    k = first_match(run_options.exclude_names, member_name);
    if (k < 0) return true;
    note_match(excluded, k);
    return false;
}

}  // namespace

int print_report_header() {
    if (!run_options.report_header_on) return STATUS_OK;
    const char* name = archive_input.name;
    long length = archive_input.length;
    int entries = end_central_record.total_entries;
    if (std::strlen(name) >= LONG_ARCHIVE_NAME)
        std::printf("Archive:  %s   %ld   %d\n", name, length, entries);
    else
        std::printf("Archive:  %s   %ld bytes   %d file%s\n", name, length, entries, entries == 1 ? "" : "s");
    return STATUS_OK;
}

// One line per selected entry of the central directory, then the totals and
// the cautions for member names that matched nothing. Counts are unsigned:
// an archive holds up to 65535 entries.
int report_pass() {
    pattern_flags included = make_pattern_flags(run_options.include_names, run_options.include_count);
    pattern_flags excluded = make_pattern_flags(run_options.exclude_names, run_options.exclude_count);
    current_member = &report_member;
    report_member.lowercase_name = false;   // names are reported as stored

    int result = STATUS_OK;
    uint16_t reported = 0;
    uint32_t total_uncompressed = 0;
    uint32_t total_compressed = 0;
    uint8_t signature[4];

    for (uint16_t i = 0; i < end_central_record.total_entries; ++i) {
        if (read_block(signature, 4) != 4) return STATUS_EARLY_EOF;
        if (!signature_is(signature, CENTRAL_SIGNATURE)) {
            std::fprintf(stderr, "Error:  expected central file header signature not found (file #%u).\n",
                         static_cast<unsigned>(i));
            return STATUS_SEVERE_ERROR;
        }
        int status = read_central_entry();
        if (status) return status;

        // A DOS volume label's name is read with its eight characters and
        // extension joined.
        unsigned host = central_entry.host_system > 13 ? HOST_UNKNOWN : central_entry.host_system;
        report_member.volume_label =
            (central_entry.external_attributes & 0x08) && (host == 0 || host == 5 || host == 6 || host == 11);

        status = read_string(central_entry.name_length, STRING_NAME);
        if (status) result = status;
        if (status > 1) return status;

        if (!select_entry(included, excluded)) {
            status = skip_entry_tail();
            if (status) result = status;
            if (status > 1) return status;
            continue;
        }
        status = print_entry_line();
        if (status) result = status;
        if (status > 1) return status;
        total_uncompressed += central_entry.uncompressed_size;
        total_compressed += central_entry.compressed_size;
        if (central_entry.flags & 0x0001) total_compressed -= 12;   // the encryption header
        ++reported;
    }

    if (read_block(signature, 4) != 4) return STATUS_EARLY_EOF;
    if (!signature_is(signature, END_SIGNATURE)) {
        std::fprintf(stderr, "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");
        result = STATUS_WARNING;
    }

    if (run_options.report_totals_on) {
        int r = ratio_permille(total_uncompressed, total_compressed);
        const char* sign = "";
        if (r < 0) {
            sign = "-";
            r = -r;
        }
        // The decimal is cut, not rounded: r is in tenths of a percent.
        std::printf("%d file%s, %lu bytes uncompressed, %lu bytes compressed:  %s%d.%d%%\n",
                    static_cast<int>(reported), reported == 1 ? "" : "s",
                    static_cast<unsigned long>(total_uncompressed), static_cast<unsigned long>(total_compressed),
                    sign, r / 10, r % 10);
    }

    for (int k = 0; k < included.count; ++k)
        if (!included.flags[k])
            std::fprintf(stderr, "caution: filename not matched:  %s\n", run_options.include_names[k]);
    for (int k = 0; k < excluded.count; ++k)
        if (!excluded.flags[k])
            std::fprintf(stderr, "caution: excluded filename not matched:  %s\n", run_options.exclude_names[k]);

    if (reported == 0 && result <= STATUS_WARNING) result = STATUS_NOTHING_MATCHED;
    return result;
}

}  // namespace unqel
