/*
 * Hands each name from next_archive_name to process_archive, tallies the statuses and returns the
 * worst. The name travels through the shared archive_input, so it has to be set before each call.
 * If the run came to a single name that was missing or a directory, that name gets a second try
 * with a suffix. A wildcard run then ends with a summary on the error stream, and the shared
 * tables and buffers are released last.
 */
#include "cli/archive_set.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive_input.h"
#include "archive/records.h"
#include "cli/process_archive.h"
#include "core/matcher.h"
#include "core/run_state.h"
#include "core/status.h"
#include "dosfs/archive_names.h"
#include "extract/name_mapping.h"
#include "inflate/huffman_tables.h"

namespace unqel {

namespace {

struct archive_counts {
    uint16_t processed = 0;
    uint16_t warned = 0;
    uint16_t failed = 0;
    uint16_t not_found = 0;
    uint16_t directories = 0;
};

// Any status without a case of its own counts as a failure.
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

int process_archive_set() {
    archive_counts counts;
    int worst = STATUS_OK;
    int status_before = STATUS_OK;
    char* last_name = nullptr;

    while (char* name = next_archive_name(run_options.archive_spec)) {
        archive_input.name = name;
        last_name = name;
        // All counts are 0 before the first archive, so no blank line comes first; none follows a
        // missing name or a directory either.
        if (run_options.quiet_level == 0 && status_before != STATUS_NO_ARCHIVE &&
            status_before != STATUS_IS_DIRECTORY &&
            counts.processed + counts.warned + counts.failed + counts.not_found > 0)
            std::printf("\n");
        std::fflush(stdout);
        int status = process_archive(false);
        count_status(counts, status);
        // A directory met in this loop leaves the exit status alone.
        if (status != STATUS_IS_DIRECTORY && status > worst) worst = status;
        status_before = status;
    }

    // A single name that was missing or a directory: try it with ".qel".
    if (counts.processed + counts.warned + counts.failed == 0 && counts.not_found + counts.directories == 1 &&
        last_name) {
        // The first try is wiped from the tally so that the retry stands in its place. A second
        // miss is left uncounted but can still raise worst.
        counts.not_found = 0;
        counts.directories = 0;
        if (worst == STATUS_NO_ARCHIVE) worst = STATUS_OK;
        std::strcat(last_name, ".qel");
        archive_input.name = last_name;
        int status = process_archive(true);
        if (status != STATUS_NO_ARCHIVE) count_status(counts, status);
        if (status > worst) worst = status;
    }
    std::fflush(stdout);
    std::fflush(stderr);

    if (has_wildcards(run_options.archive_spec)) {
        // One archive processed with no warning, failure or miss needs no blank line, as no count
        // of warnings follows it.
        if (!(counts.processed == 1 && counts.warned + counts.failed + counts.not_found == 0))
            std::fprintf(stderr, "\n");
        if (counts.warned)
            std::fprintf(stderr, "%d archive%s had warnings but no fatal errors.\n", counts.warned,
                         counts.warned == 1 ? "" : "s");
        if (counts.directories > 1) std::fprintf(stderr, "%d \"zipfiles\" were directories.\n", counts.directories);
        if (counts.processed + counts.warned + counts.failed == 0) std::fprintf(stderr, "No zipfiles found.\n");
    }

    free_fixed_tables();
    checkdir(nullptr, REQ_RELEASE_ROOT);
    std::free(text_buffer);
    // Cleared so that a later run in the same process cannot take the freed block for a live one.
    text_buffer = nullptr;
    std::free(archive_input.block);
    archive_input.block = nullptr;
    return worst;
}

}  // namespace unqel
