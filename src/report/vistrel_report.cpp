#include "report/vistrel_report.h"

#include <cstring>
#include <memory>
#include <new>

#include "archive/member_info.h"
#include "archive/records.h"
#include "core/name_selection.h"
#include "core/shown_name.h"
#include "core/status.h"
#include "report/listing.h"
#include "report/vistrel_line.h"

namespace unqel {

namespace {

// An archive name this long gets the short header, without "bytes" and "files".
constexpr size_t LONG_ARCHIVE_NAME = 39;

}  // namespace

int print_report_header(const run_options& options, const archive_reader& reader, const zip_end_fields& end,
                        reporter& to) {
    if (!options.report_header_on) return STATUS_OK;
    say(to, event_code::REPORT_HEADER, reader.name, nullptr, reader.length, end.total_entries,
        std::strlen(shown_name(reader.name).c_str()) >= LONG_ARCHIVE_NAME);
    return STATUS_OK;
}

// One line per selected entry of the central directory, then the totals and
// the cautions for member names that matched nothing. Counts are unsigned:
// an archive holds up to 65535 entries.
int report_pass(const run_options& options, archive_reader& reader, const zip_end_fields& end, reporter& to) {
    // Names are matched with regard to case here.
    name_selection selection = make_name_selection(options, false, true);
    // Only the name-reading flags are used; names are reported as stored.
    member_info report_member;
    zip_central_fields central_entry;
    member_name_buffer member_name;

    int result = STATUS_OK;
    uint16_t reported = 0;
    // Summed in 64 bits: the sizes are 32-bit, their totals need not be.
    uint64_t total_uncompressed = 0;
    uint64_t total_compressed = 0;

    for (uint16_t i = 0; i < end.total_entries; ++i) {
        int status = read_central_signature(reader, i, true);
        if (status) return status;
        status = read_central_entry(reader, central_entry);
        if (status) return status;

        // A DOS volume label's name is read with its eight characters and
        // extension joined, a DOS directory entry's with a final '/'.
        report_member.volume_label = is_volume_label(central_entry);
        report_member.directory_entry = !report_member.volume_label && is_dos_directory(central_entry);

        status = read_member_name(reader, central_entry.entry.name_length, &report_member, member_name);
        if (status) result = status;
        if (status > STATUS_WARNING) return status;

        if (!is_selected(selection, member_name)) {
            status = skip_entry_tail(reader, central_entry);
            if (status) result = status;
            if (status > STATUS_WARNING) return status;
            continue;
        }
        entry_line_text line;
        compose_entry_line(central_entry, member_name, line);
        say(to, event_code::REPORT_LINE, line.data(), member_name);
        status = skip_entry_tail(reader, central_entry);
        if (status) result = status;
        if (status > STATUS_WARNING) return status;
        total_uncompressed += central_entry.entry.uncompressed_size;
        total_compressed += compressed_data_size(central_entry);
        ++reported;
    }

    int end_status = read_end_signature(reader, true);
    if (end_status == STATUS_EARLY_EOF) return end_status;
    if (end_status == STATUS_WARNING) result = STATUS_WARNING;

    if (options.report_totals_on) {
        report_event e;
        e.code = event_code::REPORT_TOTALS;
        e.number[0] = reported;
        e.number[1] = static_cast<int64_t>(total_uncompressed);
        e.number[2] = static_cast<int64_t>(total_compressed);
        e.number[3] = ratio_permille(total_uncompressed, total_compressed);
        to.report(e);
    }

    report_unmatched_patterns(selection, to);

    if (reported == 0 && result <= STATUS_WARNING) result = STATUS_NOTHING_MATCHED;
    return result;
}

}  // namespace unqel
