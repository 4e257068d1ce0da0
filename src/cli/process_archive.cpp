/*
 * Takes the archive named in archive_input through opening, the search for its end record, its
 * comment and its central directory, then runs one pass over the members. Each stage can end the
 * work early, and a warning from an early stage is carried along so that a clean pass does not
 * hide it.
 */
#include "cli/process_archive.h"

#include <cstdio>

#include "archive/archive_input.h"
#include "archive/archive_open.h"
#include "archive/records.h"
#include "core/run_state.h"
#include "core/status.h"
#include "extract/extraction_pass.h"
#include "report/listing.h"
#include "report/vistrel_report.h"

namespace unqel {

int process_archive(bool retry) {
    const run_options_record& o = run_options;
    bool executable = false;
    int status = begin_archive(executable);
    if (status != STATUS_OK) return status;

    if (o.report_mode) {
        status = find_end_record(archive_input.length);
        if (status == STATUS_OK) status = print_report_header();
    } else {
        // Outside report mode the search covers at most END_SEARCH_LIMIT bytes; report mode allows
        // the whole length.
        int64_t limit = archive_input.length < END_SEARCH_LIMIT ? archive_input.length : END_SEARCH_LIMIT;
        status = find_end_record(limit);
        if (status == STATUS_OK) status = show_archive_comment();
    }
    if (status > STATUS_WARNING) {
        close_archive();
        if (executable) std::fprintf(stderr, "note:  %s may be a plain executable, not an archive\n",
                                  shown_name(archive_input.name).c_str());
        // The first try reports any such failure as STATUS_NO_ARCHIVE, which lets
        // process_archive_set count a miss and try the suffix. The retry returns the real status.
        return retry ? status : STATUS_NO_ARCHIVE;
    }

    // -z: the comment was all that was asked for.
    if (!o.report_mode && o.comment_level > 0) {
        close_archive();
        return status;
    }

    bool ready = false;
    status = locate_central_directory(status, ready);
    if (!ready) return status;

    int pass_status;
    // Listing needs -v without -t or -c; with either of those the extraction pass runs even when
    // -v was given.
    if (o.report_mode) pass_status = report_pass();
    else if (o.verbose_level != 0 && !o.test_only && !o.to_stdout) pass_status = list_members();
    else pass_status = extraction_pass();
    // Keeps the higher status, so an earlier warning survives a pass that returns STATUS_OK.
    if (pass_status > status) status = pass_status;
    close_archive();
    return status;
}

}  // namespace unqel
