// The run over one archive argument: each archive it names, the retry with
// ".qel", and the summary of a wildcard argument.
#include "unqel/program.hpp"

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/records.h"
#include "api/process_archive.h"
#include "core/matcher.h"
#include "core/status.h"
#include "dosfs/archive_names.h"
#include "extract/extraction_run.h"

namespace unqel {

namespace {

// Each outcome counted goes into exactly one field; the second try, the separators and the
// wildcard summary are decided from these sums.
struct archive_counts {
    uint16_t processed = 0;
    uint16_t warned = 0;
    uint16_t failed = 0;
    uint16_t not_found = 0;
    uint16_t directories = 0;
};

// A status without a case of its own counts as failed, so a new status that does not mean failure
// needs a case here.
void count_status(archive_counts& counts, int status) {
    switch (status) {
    case STATUS_OK: ++counts.processed; break;
    case STATUS_WARNING: ++counts.warned; break;
    case STATUS_NO_ARCHIVE: ++counts.not_found; break;
    case STATUS_IS_DIRECTORY: ++counts.directories; break;
    default: ++counts.failed; break;
    }
}

}  // namespace

int process_archive_set(extraction_run& run) {
    const run_options& options = run.options;
    reporter& events = run.events;
    archive_counts counts;
    int worst = STATUS_OK;
    int status_before = STATUS_OK;
    char* last_name = nullptr;
    archive_name_expansion expansion;
    expansion.events = &run.events;
    archive_reader reader;
    if (!reader.is_usable()) {
        say(events, event_code::NO_ARCHIVE_BUFFERS);
        return STATUS_NO_MEMORY;
    }

    while (char* name = next_archive_name(expansion, options.archive_spec)) {
        reader.name = name;
        last_name = name;
        // Directories are left out of the sum, and no separator follows a missing name or a
        // directory. For a good archive, a directory and another archive, it comes before the
        // directory but not before the third name.
        if (options.quiet_level == 0 && status_before != STATUS_NO_ARCHIVE &&
            status_before != STATUS_IS_DIRECTORY &&
            counts.processed + counts.warned + counts.failed + counts.not_found > 0)
            say(events, event_code::ARCHIVE_SEPARATOR);
        events.flush_text();
        // With retry false, a file without an end record comes back as STATUS_NO_ARCHIVE, so it
        // counts as not found and can get the second try below.
        int status = process_archive(run, reader, false);
        count_status(counts, status);
        // Statuses compare as numbers; a directory is kept out so that its status cannot hide that
        // of a real archive.
        if (status != STATUS_IS_DIRECTORY && status > worst) worst = status;
        status_before = status;
    }

    // A single name that was missing or a directory: try it with ".qel".
    if (counts.processed + counts.warned + counts.failed == 0 && counts.not_found + counts.directories == 1 &&
        last_name) {
        // The first try is taken back here, so that the second one alone decides the counts and
        // the result.
        counts.not_found = 0;
        counts.directories = 0;
        if (worst == STATUS_NO_ARCHIVE) worst = STATUS_OK;
        std::strcat(last_name, ".qel");
        reader.name = last_name;
        int status = process_archive(run, reader, true);
        // A second STATUS_NO_ARCHIVE is not counted, but it still becomes the result through
        // worst.
        if (status != STATUS_NO_ARCHIVE) count_status(counts, status);
        if (status > worst) worst = status;
    }
    events.flush_text();

    if (has_wildcards(options.archive_spec)) {
        // A lone archive without warnings gets no separator, even when directories matched beside
        // it.
        if (!(counts.processed == 1 && counts.warned + counts.failed + counts.not_found == 0))
            say(events, event_code::SUMMARY_SEPARATOR);
        if (counts.warned) say_number(events, event_code::ARCHIVES_WITH_WARNINGS, counts.warned);
        if (counts.directories > 1) say_number(events, event_code::ARCHIVES_WERE_DIRECTORIES, counts.directories);
        if (counts.processed + counts.warned + counts.failed == 0) say(events, event_code::NO_ARCHIVES_FOUND);
    }
    return worst;
}

}  // namespace unqel
