#pragma once
// What the in-process harnesses share: the program-wide records put back to
// their start state before every input, so that no run depends on the one
// before it, and a whole program run without the program's own signal
// handlers left in place, so that a wild access ends in a sanitizer report.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_input.h"
#include "archive/records.h"
#include "cli/program_entry.h"
#include "cli/run_options.h"
#include "dosfs/name_mapping.h"
#include "extract/member_info.h"
#include "extract/output_sink.h"
#include "gif/gif_member.h"
#include "gif/lzw_encoder.h"
#include "inflate/huffman_tables.h"

namespace fuzz_support {

// TODO: once the program-wide state lives in src/core with reset functions
// of its own, call those here instead of clearing the records one by one.
// State kept inside the modules (checkdir's root and path, the archive-name
// expansion, the inflate and LZW tables) cannot be reached from here; each
// of those is released or rebuilt by the run itself.
inline void reset_program_state() {
    using namespace unqel;
    reset_run_state();
    may_create_root = false;
    archive_input = archive_input_record{};
    end_central_record = end_central_record_t{};
    central_entry = central_entry_t{};
    local_entry_header = local_entry_header_t{};
    compressed_left = 0;
    expected_size = 0;
    std::memset(member_name, 0, sizeof member_name);
    release_extra_field();
    current_member = nullptr;
    std::memset(window, 0, sizeof window);
    running_crc = 0;
    disk_full_state = DISK_FULL_NONE;
    output_stream = nullptr;
    output_position = 0;
    std::memset(answer_buffer, 0, sizeof answer_buffer);
    gif_input = nullptr;
    gif_output = nullptr;
    pixels_left = 0;
    progress_reads = 0;
    free_fixed_tables();
}

// A mkstemp/mkdtemp template for a harness's scratch files: in $TMPDIR
// (the fuzz runner points it into its own folder), else in /tmp.
inline std::string scratch_template(const char* stem) {
    const char* directory = std::getenv("TMPDIR");
    if (directory == nullptr || *directory == 0) directory = "/tmp";
    return std::string(directory) + "/" + stem + "-XXXXXX";
}

// The signals program_entry() takes over today.
constexpr int PROGRAM_SIGNALS[] = {SIGINT, SIGTERM, SIGSEGV};

// One whole program run with these words as its arguments (argv[0] first)
// and an empty environment; returns the exit status.
//
// TODO: program_entry() installs the program's handlers for SIGINT, SIGTERM
// and SIGSEGV (install_signal_handlers, on_signal: _exit with status 0 or
// 3). When that installation moves into main(), drop the saving and putting
// back below. Until then a segmentation fault inside the run still ends in
// on_signal; scripts/fuzz.sh runs with ASAN_OPTIONS=allow_user_segv_handler=0
// so that the sanitizer keeps SIGSEGV.
inline int run_program(std::initializer_list<std::string> words) {
    std::vector<std::string> copies(words);
    std::vector<char*> argv;
    for (std::string& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};

    struct sigaction saved[std::size(PROGRAM_SIGNALS)];
    for (size_t i = 0; i < std::size(PROGRAM_SIGNALS); ++i) sigaction(PROGRAM_SIGNALS[i], nullptr, &saved[i]);
    int status = unqel::program_entry(static_cast<int>(copies.size()), argv.data(), envp);
    for (size_t i = 0; i < std::size(PROGRAM_SIGNALS); ++i) sigaction(PROGRAM_SIGNALS[i], &saved[i], nullptr);
    return status;
}

// After a run: every stream the program opened is closed again.
inline bool streams_closed() {
    return unqel::output_stream == nullptr && unqel::gif_input == nullptr && unqel::gif_output == nullptr &&
           unqel::archive_input.handle < 0;
}

}  // namespace fuzz_support
