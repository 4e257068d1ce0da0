#pragma once

namespace unqel {

struct archive_reader;
struct zip_end_fields;
struct extraction_run;
struct member_executor;

// Extract, test or pipe the selected members of the open archive, each
// member the pass settles decoded by `executor` (extract/member_executor.h);
// the reader stands at the first central header. Returns the archive's
// status.
int extraction_pass(extraction_run& run, archive_reader& reader, const zip_end_fields& end,
                    member_executor& executor);

struct zip_central_fields;

// One entry alone, as the pass would take it (vetting, the local header,
// the output name, decoding), with `stored_name` its name as read from the
// central directory: the member's status, STATUS_NOTHING_MATCHED when the
// vetting skipped it. The pass's pipe-mode sink and the
// run's window apply as for the pass; the entry is decoded serially.
int extract_entry(extraction_run& run, archive_reader& reader, const zip_end_fields& end,
                  const zip_central_fields& entry, const char* stored_name, unsigned file_number);

}  // namespace unqel
