#include "report/vistrel_report.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "archive/archive_input.h"
#include "archive/member_info.h"
#include "archive/records.h"
#include "core/name_selection.h"
#include "core/run_state.h"
#include "core/status.h"
#include "report/listing.h"
#include "report/vistrel_line.h"

namespace unqel {

namespace {

// The report pass's own member record: only its name-reading flags are used.
member_info report_member;

// An archive name this long gets the short header, without "bytes" and "files".
constexpr size_t LONG_ARCHIVE_NAME = 39;

}  // namespace

int print_report_header() {
    if (!run_options.report_header_on) return STATUS_OK;
    const shown_text shown = shown_name(archive_input.name);
    const char* name = shown.c_str();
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
    // Names are matched with regard to case here.
    name_selection selection = make_name_selection(run_options, false, true);
    current_member = &report_member;
    report_member.lowercase_name = false;   // names are reported as stored

    int result = STATUS_OK;
    uint16_t reported = 0;
    // Summed in 64 bits: the sizes are 32-bit, their totals need not be.
    uint64_t total_uncompressed = 0;
    uint64_t total_compressed = 0;

    for (uint16_t i = 0; i < end_central_record.total_entries; ++i) {
        int status = read_central_signature(i, true);
        if (status) return status;
        status = read_central_entry();
        if (status) return status;

        // A DOS volume label's name is read with its eight characters and
        // extension joined, a DOS directory entry's with a final '/'.
        report_member.volume_label = is_volume_label(central_entry);
        report_member.directory_entry = !report_member.volume_label && is_dos_directory(central_entry);

        status = read_string(central_entry.name_length, STRING_NAME);
        if (status) result = status;
        if (status > STATUS_WARNING) return status;

        if (!is_selected(selection, member_name)) {
            status = skip_entry_tail();
            if (status) result = status;
            if (status > STATUS_WARNING) return status;
            continue;
        }
        status = print_entry_line();
        if (status) result = status;
        if (status > STATUS_WARNING) return status;
        total_uncompressed += central_entry.uncompressed_size;
        total_compressed += compressed_data_size(central_entry);
        ++reported;
    }

    int end_status = read_end_signature(true);
    if (end_status == STATUS_EARLY_EOF) return end_status;
    if (end_status == STATUS_WARNING) result = STATUS_WARNING;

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

    report_unmatched_patterns(selection);

    if (reported == 0 && result <= STATUS_WARNING) result = STATUS_NOTHING_MATCHED;
    return result;
}

}  // namespace unqel
