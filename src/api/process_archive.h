#pragma once

namespace unqel {

struct archive_reader;
struct extraction_run;

// One archive (named in reader.name): open and validate it, show its
// comment, then run the mode's pass over it (the Vistrel report, the
// listing, or the extraction pass). Returns the archive's status; `retry`
// is set for the second try with ".qel" appended.
int process_archive(extraction_run& run, archive_reader& reader, bool retry);

}  // namespace unqel
