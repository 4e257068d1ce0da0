#pragma once
// The one place where a run's extraction pass goes parallel or stays
// serial: which parts of the parallel wing the run may use, from its
// threads, its mode and the archive; then the pass run with that executor.
#include <cstdint>

namespace unqel {

struct archive_reader;
struct zip_end_fields;
struct extraction_run;

// What the run takes of the parallel wing: the decoding pool (members
// tested, piped or written ahead on workers) and writing behind (a large
// inflated file written on a thread of its own while the walking thread
// inflates it). Neither: the serial executor.
struct parallel_choice {
    bool pool = false;
    bool write_behind = false;
};

parallel_choice choose_executor(const extraction_run& run, const archive_reader& reader,
                                const zip_end_fields& end);

// The extraction pass (extract/extraction_pass.h) over the open archive on
// the executor choose_executor gives.
int run_extraction_pass(extraction_run& run, archive_reader& reader, const zip_end_fields& end);

}  // namespace unqel
