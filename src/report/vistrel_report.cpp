#include "report/vistrel_report.h"

#include <cstring>
#include <memory>
#include <new>

#include "archive/central_walk.h"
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
    // Names are reported as stored: only the facts' reading rules apply (a
    // DOS volume label's name is read with its eight characters and
    // extension joined, a DOS directory entry's with a final '/'). The
    // line comes before the entry's tail is passed over.
    central_walk_rules rules;
    rules.whole_signatures = true;
    rules.extra_in_head = false;
    central_walk walk = begin_central_walk(end.total_entries, rules);
    std::unique_ptr<central_entry> in_hand(new (std::nothrow) central_entry);
    if (in_hand == nullptr) return STATUS_NO_MEMORY;
    central_entry& entry = *in_hand;

    int result = STATUS_OK;
    uint16_t reported = 0;
    // Summed in 64 bits: the sizes are 32-bit, their totals need not be.
    uint64_t total_uncompressed = 0;
    uint64_t total_compressed = 0;

    while (walk.remaining > 0) {
        central_step step = read_entry_head(walk, reader, entry);
        tell_reader_findings(reader, to);
        if (step.failed == central_field::SIGNATURE || step.failed == central_field::HEADER) return step.status;
        if (step.status) result = step.status;
        if (step.ended()) return step.status;

        const zip_central_fields& central_fields = entry.fields;
        const char* const member_name = entry.name;
        const bool selected = is_selected(selection, member_name);
        if (selected) {
            entry_line_text line;
            compose_entry_line(central_fields, member_name, line);
            say(to, event_code::REPORT_LINE, line.data(), member_name);
        }
        step = read_entry_tail(walk, reader, entry, comment_use::PASS_OVER);
        tell_reader_findings(reader, to);
        if (step.status) result = step.status;
        if (step.ended()) return step.status;
        if (!selected) continue;
        total_uncompressed += central_fields.entry.uncompressed_size;
        total_compressed += compressed_data_size(central_fields);
        ++reported;
    }

    int end_status = finish_central_walk(walk, reader);
    tell_reader_findings(reader, to);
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
