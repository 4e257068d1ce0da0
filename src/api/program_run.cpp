// The run a program drives (unqel/program.hpp) over the extraction's run
// object: made with its options and reporter, given its threads and its
// extraction root.
#include <new>

#include "core/thread_count.h"
#include "extract/extraction_run.h"
#include "extract/name_mapping.h"
#include "parallel/stream_split_inflate.h"
#include "unqel/program.hpp"

namespace unqel {

void run_release::operator()(extraction_run* run) const { delete run; }

run_handle make_run(const run_options& options, reporter& events) {
    return run_handle(new (std::nothrow) extraction_run(options, events));
}

void set_run_threads(extraction_run& run, unsigned threads, bool chosen) {
    run.threads = threads;
    run.threads_chosen = chosen;
    // One large member is split over every usable CPU unless the user set
    // the number (or the run is the serial pass).
    set_run_deflater(run, threads < 2 ? threads : stream_split_threads(thread_count{threads, chosen}, usable_cpu_count()));
}

void set_run_interrupt_state(extraction_run& run, std::atomic<int>* state) { run.interrupt_state = state; }

int set_extraction_root(extraction_run& run, char* directory) {
    run.names.may_create_root = true;
    return root_request_status(checkdir(run.names, directory, path_request::SET_ROOT));
}

}  // namespace unqel
