/*
 * Takes one archive from opening to closing, where the status of each stage decides whether the
 * next one runs. The end record comes first, because the comment and the place of the central
 * directory both depend on it; then the reader is placed at the first central header and a single
 * pass runs, chosen by the mode. The reader carries the open file and its findings from stage to
 * stage.
 */
#include "api/process_archive.h"

#include "archive/archive_open.h"
#include "archive/archive_reader.h"
#include "archive/records.h"
#include "core/status.h"
#include "extract/extraction_run.h"
#include "parallel/executor_choice.h"
#include "report/listing.h"
#include "report/vistrel_report.h"

namespace unqel {

int process_archive(extraction_run& run, archive_reader& reader, bool retry) {
    const run_options& o = run.options;
    const bool report_mode = o.mode == run_mode::report;
    reporter& events = run.events;
    bool executable = false;
    int status = begin_archive(reader, executable);
    // Told before the status is checked, or the "can't open" finding of a failed opening would be
    // lost with the early return.
    tell_reader_findings(reader, events);
    if (status != STATUS_OK) return status;
    if (!report_mode && o.quiet_level == 0) say(events, event_code::ARCHIVE_TITLE, reader.name);

    zip_end_fields end;
    int64_t end_offset = 0;
    if (report_mode) {
        status = find_end_record(reader, reader.length, end, end_offset);
        tell_reader_findings(reader, events);
        if (status == STATUS_OK) status = print_report_header(o, reader, end, events);
    } else {
        // A file shorter than the limit is searched whole; report mode above searches the whole
        // file at any length.
        int64_t limit = reader.length < END_SEARCH_LIMIT ? reader.length : END_SEARCH_LIMIT;
        status = find_end_record(reader, limit, end, end_offset);
        tell_reader_findings(reader, events);
        if (status == STATUS_OK && (o.comment_level > 0 || (o.comment_level == 0 && o.quiet_level == 0)))
            status = show_archive_comment(reader, end, events);
    }
    if (status == STATUS_FORMAT_ERROR) {
        // No end record: the name goes first when no line has named the
        // archive yet.
        const bool name_first = o.quiet_level != 0 || (report_mode && !o.report_header_on);
        say(events, event_code::END_RECORD_NOT_FOUND, reader.name, nullptr, name_first);
    }
    if (status > STATUS_WARNING) {
        close_archive(reader);
        if (executable) say(events, event_code::NOT_AN_ARCHIVE_EXECUTABLE, reader.name);
        // On the first try the real status is hidden, so that the caller may try the name with
        // ".qel"; the second try returns it.
        return retry ? status : STATUS_NO_ARCHIVE;
    }

    // -z: the comment was all that was asked for.
    if (!report_mode && o.comment_level > 0) {
        close_archive(reader);
        return status;
    }

    bool ready = false;
    status = locate_central_directory(reader, end, end_offset, report_mode, events, status, ready);
    // When no pass can start, the archive is already closed. A format error alone does not stop
    // the pass: ready decides, not the status.
    if (!ready) return status;

    int pass_status;
    if (report_mode) pass_status = report_pass(o, reader, end, events);
    else if (o.mode == run_mode::list) pass_status = list_members(o, reader, end, events);
    else pass_status = run_extraction_pass(run, reader, end);
    // The higher status wins, so a warning from the directory checks outlasts a pass without
    // complaints.
    if (pass_status > status) status = pass_status;
    close_archive(reader);
    return status;
}

}  // namespace unqel
