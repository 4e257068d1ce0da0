#pragma once

namespace unqel {

struct extraction_run;

// Every archive the run's archive argument names, then the run summary:
// returns the worst status.
int process_archive_set(extraction_run& run);

}  // namespace unqel
