#pragma once
// What the in-process harnesses share: every module's state put back to its
// start before every input, so that no run depends on the one before it,
// and a whole program run in process.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_input.h"
#include "archive/member_info.h"
#include "archive/records.h"
#include "cli/program_entry.h"
#include "cli/run_reset.h"
#include "core/run_state.h"
#include "extract/gif_member.h"
#include "extract/output_sink.h"
#include "gif/lzw_encoder.h"

namespace fuzz_support {

// Every module's state back to its start, as a run begins with.
inline void reset_program_state() { unqel::reset_program_state(); }

// A mkstemp/mkdtemp template for a harness's scratch files: in $TMPDIR
// (the fuzz runner points it into its own folder), else in /tmp.
inline std::string scratch_template(const char* stem) {
    const char* directory = std::getenv("TMPDIR");
    if (directory == nullptr || *directory == 0) directory = "/tmp";
    return std::string(directory) + "/" + stem + "-XXXXXX";
}

// One whole program run with these words as its arguments (argv[0] first)
// and an empty environment; returns the exit status.
// program_entry() installs no signal handler (main does), so a wild access
// inside the run ends in the sanitizer's report.
inline int run_program(std::initializer_list<std::string> words) {
    std::vector<std::string> copies(words);
    std::vector<char*> argv;
    for (std::string& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};

    return unqel::program_entry(static_cast<int>(copies.size()), argv.data(), envp);
}

// After a run: every stream the program opened is closed again.
inline bool streams_closed() {
    return unqel::output_stream == nullptr && unqel::gif_input == nullptr && unqel::gif_output == nullptr &&
           unqel::archive_input.handle < 0;
}

}  // namespace fuzz_support
