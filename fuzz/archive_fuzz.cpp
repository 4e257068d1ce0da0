// Feeds one input as an archive file through the program's whole run: the
// listing, a test of every member (which decodes them) and the Vistrel
// report, quietly, with nothing written to disk. Every run starts from the
// program's start state and must close every stream it opened.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "program_state.h"

namespace {

// The archive file, in a scratch directory of the harness's own that goes
// when the process ends.
const std::string& archive_path() {
    static const fuzz_support::scratch_directory scratch("unqel-fuzz");
    static const std::string path = [] {
        // The program's listing would only slow the run down. Its messages
        // stay on the error stream, where a sanitizer's report goes too
        // (the fuzz runner has libFuzzer discard them, keeping the reports).
        if (!std::freopen("/dev/null", "w", stdout)) std::perror("stdout");
        if (!std::freopen("/dev/null", "r", stdin)) std::perror("stdin");
        if (scratch.path.empty()) {
            std::perror("scratch directory");
            std::abort();
        }
        return scratch.path + "/archive.qel";
    }();
    return path;
}

void run(std::initializer_list<std::string> words) {
    const int descriptors_before = fuzz_support::open_descriptor_count();
    fuzz_support::run_program(words);
    if (fuzz_support::open_descriptor_count() != descriptors_before) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = archive_path();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    run({"unqel", "-v", path});
    run({"unqel", "-tq", path});
    run({"unqel", "-Z", path});
    return 0;
}
