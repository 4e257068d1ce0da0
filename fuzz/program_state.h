#pragma once
// What the whole-program harnesses share: a whole program run in process
// (each run makes its own objects, so no run depends on the one before it),
// and, from harness_support.h, the scratch directory and the check that a
// run closed what it opened.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "cli/program_entry.h"
#include "harness_support.h"

namespace fuzz_support {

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

}  // namespace fuzz_support
