#include "cli/program_entry.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <unistd.h>

#include "cli/console_reporter.h"
#include "cli/environment_options.h"
#include "cli/options.h"
#include "cli/report_options.h"
#include "core/thread_count.h"
#include "cli/time_zone.h"
#include "core/matcher.h"
#include "core/status.h"
#include "unqel/program.hpp"
#include "unqel/run_options.hpp"

namespace unqel {

namespace {

// The signal flag the extraction shares with the handler
// (unqel/program.hpp): read and changed in the handler, so it must need no
// lock.
std::atomic<int> interrupt_state{INTERRUPT_AT_ONCE};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void on_signal(int signal_number) {
    if (signal_number == SIGSEGV) {
        static const char message[] = "error:  zipfile probably corrupt (segmentation violation)\n";
        ssize_t ignored = ::write(2, message, sizeof message - 1);
        (void)ignored;
        ::_exit(STATUS_SEVERE_ERROR);
    }
    // Interrupt and termination end the run at once, also while a prompt
    // waits for input; a file being written stays as far as it got. While
    // files are written ahead of the member in turn, or a GIF is being
    // reassembled in its temporary file, the pass removes them first and
    // raises the signal again.
    int expected = INTERRUPT_DEFERRED;
    if (interrupt_state.compare_exchange_strong(expected, signal_number) || expected > 0) return;
    // The run ends by the signal itself, so that the caller sees it was
    // cut short: the default action again, the signal unblocked and raised.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    std::raise(signal_number);
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGSEGV}) sigaction(signal_number, &action, nullptr);
}

namespace {

const char* program_name(const char* first_argument) {
    const char* name = first_argument;
    for (const char* p = first_argument; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

bool chooses_report_mode(const char* name, int argc, char** argv) {
    if (std::strlen(name) >= 7 && compare_ci(name, "vistrel", 7) == 0) return true;
    if (std::strlen(name) >= 2 && compare_ci(name, "ii", 2) == 0) return true;
    return argc > 1 && argv[1] && std::strncmp(argv[1], "-Z", 2) == 0;
}

// The -d option of the name arguments: the extraction root when files are
// written to disk, ignored with a caution otherwise. Returns 0 to go on.
int take_extraction_directory(const run_options& o, extraction_run& run, char* directory) {
    if (o.mode != run_mode::extract) {
        std::fprintf(stderr, "caution:  not extracting; -d ignored\n");
        return STATUS_OK;
    }
    return set_extraction_root(run, directory);
}

// The walk over the name arguments: where each list starts and whether it
// has ended.
struct name_split {
    run_options& options;
    extraction_run& run;
    char** names = nullptr;
    int m = 0;
    int include_start = 0;
    int exclude_start = -1;
    bool d_taken = false;
    bool in_exclusion = false;
    bool include_seen = false;
    bool include_ended = false;   // by a -d that did not stand first
};

// What a step leaves the walk to do.
constexpr int SPLIT_GO_ON = 0;
constexpr int SPLIT_DONE = 1;    // nothing after this belongs to any list

// The first -d (its directory joined to it or the next argument) at
// names[i]; i is moved past the directory. The -d ends the list it stands
// in: the exclusion list when the walk is in the exclusion part, else the
// include list. A status of its own, or SPLIT_GO_ON / SPLIT_DONE in `step`.
int take_d_argument(name_split& w, int& i, int& step) {
    run_options& o = w.options;
    step = SPLIT_GO_ON;
    w.d_taken = true;
    const int d_index = i;
    char* directory = w.names[i] + 2;
    if (*directory == 0) {
        if (i + 1 >= w.m) {
            std::fprintf(stderr, "error:  must specify directory to which to extract with -d option\n");
            return STATUS_BAD_OPTIONS;
        }
        directory = w.names[++i];
    }
    if (w.in_exclusion) {
        w.names[d_index] = nullptr;
        o.exclude_count = static_cast<int16_t>(d_index - w.exclude_start);
    } else if (w.include_seen) {
        w.names[d_index] = nullptr;
        o.include_count = static_cast<int16_t>(d_index - w.include_start);
        w.include_ended = true;
    }
    int status = take_extraction_directory(o, w.run, directory);
    if (status) return status;
    if (d_index == 0) {
        // A leading -d: the include list is what follows its directory.
        if (i + 1 < w.m) {
            w.include_start = i + 1;
            o.include_names = w.names + w.include_start;
            o.include_count = static_cast<int16_t>(w.m - w.include_start);
        } else {
            o.select_all = true;
            o.include_names = DEFAULT_INCLUDE_LIST;
            o.include_count = 0;
            step = SPLIT_DONE;
        }
    } else if (w.in_exclusion) {
        step = SPLIT_DONE;
    }
    return STATUS_OK;
}

// The -x at names[i]: the include list ends before it (or is the default
// "*" when no name came first), and the exclusion list runs from after it.
void take_x_argument(name_split& w, int i) {
    run_options& o = w.options;
    w.in_exclusion = true;
    if (!w.include_ended) {
        if (!w.include_seen) {
            o.include_names = DEFAULT_INCLUDE_LIST;
            o.include_count = 0;
        } else {
            w.names[i] = nullptr;
            o.include_count = static_cast<int16_t>(i - w.include_start);
        }
    }
    w.exclude_start = i + 1;
    o.exclude_names = w.names + w.exclude_start;
    o.exclude_count = static_cast<int16_t>(w.m - w.exclude_start);
}

// Split the m name arguments (names[0] .. names[m-1]) into the include list,
// the exclusion list and the -d directory. Returns 0, or the status to end with.
int split_name_arguments(run_options& o, extraction_run& run, char** names, int m) {
    if (m == 0) {
        o.select_all = true;
        return STATUS_OK;
    }
    o.select_all = false;
    o.include_names = names;
    o.include_count = static_cast<int16_t>(m);
    name_split w{o, run};
    w.names = names;
    w.m = m;

    for (int i = 0; i < m; ++i) {
        char* argument = names[i];
        if (!w.d_taken && std::strncmp(argument, "-d", 2) == 0) {
            int step = SPLIT_GO_ON;
            int status = take_d_argument(w, i, step);
            if (status) return status;
            if (step == SPLIT_DONE) break;
            continue;
        }
        if (w.in_exclusion) continue;
        if (std::strcmp(argument, "-x") == 0) {
            take_x_argument(w, i);
            continue;
        }
        if (w.include_ended) continue;   // names after a later -d's directory are ignored
        w.include_seen = true;
    }
    return STATUS_OK;
}

}  // namespace

int program_entry(int argc, char** argv, char** envp) {
    std::printf("UNQEL v0.1 [.GIF UnArchiver]\n\n");

    argument_blocks blocks;
    take_tilde_arguments(blocks, argc, argv, envp);
    const char* name = program_name(argc > 0 && argv[0] ? argv[0] : "");

    run_options options;
    int status;
    if (chooses_report_mode(name, argc, argv)) {
        status = apply_environment_options(blocks, argc, argv, "VISTREL", "VISTRELOPT");
        if (status) return status;
        status = parse_report_options(options, argc, argv);
    } else {
        status = apply_environment_options(blocks, argc, argv, "OPSEL", "OPSELOPT");
        if (status) return status;
        status = parse_options(options, argc, argv);
    }
    if (status != 0 || argc < 0) return status;

    for (int i = 0; i <= argc; ++i)
        for (char* p = argv[i]; *p; ++p)
            if (*p == '\\') *p = '/';

    options.archive_spec = argv[0];
    // The run: its reporter, and what it carries from member to member; the
    // name mapper takes the -d root while the arguments are split.
    console_reporter events;
    const run_handle run = make_run(options, events);
    if (run == nullptr) {
        std::fprintf(stderr, "error:  can't allocate opsel buffers\n");
        return STATUS_NO_MEMORY;
    }
    const thread_count threads = count_threads(std::getenv("UNQEL_THREADS"), usable_cpu_count());
    set_run_threads(*run, threads.threads, threads.chosen);
    set_run_interrupt_state(*run, &interrupt_state);
    status = split_name_arguments(options, *run, argv + 1, argc);
    if (status) return status;
    const bool zone_named = name_default_zone();
    status = process_archive_set(*run);
    forget_default_zone(zone_named);
    return status;
}

}  // namespace unqel
