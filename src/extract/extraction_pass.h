#pragma once

namespace unqel {

struct archive_reader;
struct end_central_record_t;
struct extraction_run;

// Extract, test or pipe the selected members of the open archive; the
// reader stands at the first central header. Returns the archive's status.
int extraction_pass(extraction_run& run, archive_reader& reader, const end_central_record_t& end);

}  // namespace unqel
