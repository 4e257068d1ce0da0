// The extractor's run as a program drives it: the run options, a reporter
// that hears every event and answers every question, and a run that works
// through one archive argument (a name or a wildcard pattern, each archive
// it names in turn) as unqel and vistrel do, with their texts and
// statuses. The run carries from member to member and from archive to
// archive what the answers changed (A, N), the name mapper with its
// extraction root, the window (a deflated member's dictionary) and the
// thread count. Plain structs and free functions; nothing throws.
#pragma once

#include <atomic>
#include <memory>

#include "unqel/reporter.hpp"
#include "unqel/run_options.hpp"
#include "unqel/unqel.h"

namespace unqel {

// The run's state, the library's own; a run is used by one thread at a
// time, and two runs share nothing.
struct extraction_run;

struct run_release {
    UNQEL_API void operator()(extraction_run* run) const;
};
using run_handle = std::unique_ptr<extraction_run, run_release>;

// A run over `options`, telling `events`; both are the caller's and must
// outlive the run, which reads them and never changes the options (the
// member selection may still be filled in before the first archive). The
// answers start from the options' overwrite settings. Null without memory.
UNQEL_API run_handle make_run(const run_options& options, reporter& events);

// Threads that extract, test or pipe members: 1 is the serial pass. `chosen`: the
// user set the number, and the pool starts for an archive of any size.
UNQEL_API void set_run_threads(extraction_run& run, unsigned threads, bool chosen);

// A program's interrupt state, shared with its signal handler for
// SIGINT and SIGTERM. INTERRUPT_AT_ONCE: the handler ends the run at once.
// While workers have files written ahead of the member in turn, and while a
// GIF is reassembled in its temporary file, the run sets INTERRUPT_DEFERRED,
// and the handler is to put the signal's number in its place and return (a
// compare-and-exchange from INTERRUPT_DEFERRED); the run then removes what
// was written ahead and the temporary file, sets INTERRUPT_AT_ONCE again and
// raises the signal anew. A run without one (the default: a caller whose
// signals are its own) extracts on one thread.
constexpr int INTERRUPT_AT_ONCE = 0;
constexpr int INTERRUPT_DEFERRED = -1;
UNQEL_API void set_run_interrupt_state(extraction_run& run, std::atomic<int>* state);

// The extraction root (the -d directory), created when missing as the
// members' directories are: 0, or the status to end the run with, its
// message reported.
UNQEL_API int set_extraction_root(extraction_run& run, char* directory);

// Every archive the options' archive_spec names, which must be set (with
// ".qel" appended when a single name is missing or a directory), each
// through the mode's pass (the Vistrel report, the listing, or extracting,
// testing or piping), then the summary of a wildcard argument. Returns the
// worst status.
UNQEL_API int process_archive_set(extraction_run& run);

}  // namespace unqel
