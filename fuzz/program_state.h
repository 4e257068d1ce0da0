#pragma once
// What the in-process harnesses share: a whole program run in process (each
// run makes its own objects, so no run depends on the one before it), and
// the check that a run closed what it opened.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>

#include "cli/program_entry.h"

namespace fuzz_support {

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

// The descriptors this process has open: after a run as many as before it,
// or the run left a stream open.
inline int open_descriptor_count() {
    int count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds) != nullptr) ++count;
        ::closedir(fds);
    }
    return count;
}

}  // namespace fuzz_support
