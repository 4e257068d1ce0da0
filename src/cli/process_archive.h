#pragma once

namespace unqel {

// One archive (named in archive_input): open and validate it, show its
// comment, then run the mode's pass over it (the Vistrel report, the
// listing, or the extraction pass). Returns the archive's status; `retry`
// is set for the second try with ".qel" appended.
int process_archive(bool retry);

}  // namespace unqel
