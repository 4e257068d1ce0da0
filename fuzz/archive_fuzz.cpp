// Feeds one input as an archive file through the program's whole run: the
// listing, then a test of every member (which decodes them), quietly, with
// nothing written to disk.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "cli/program_entry.h"

namespace {

std::string archive_path() {
    static std::string path = [] {
        char name[] = "/tmp/unqel-fuzz-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        // The program's listing would only slow the run down; its messages
        // stay on the error stream, where a sanitizer's report goes too.
        if (!std::freopen("/dev/null", "w", stdout)) std::perror("stdout");
        if (!std::freopen("/dev/null", "r", stdin)) std::perror("stdin");
        return std::string(name);
    }();
    return path;
}

int run(std::initializer_list<const char*> words) {
    std::string copies[4];
    char* argv[5] = {};
    int argc = 0;
    for (const char* w : words) {
        copies[argc] = w;
        argv[argc] = copies[argc].data();
        ++argc;
    }
    char* envp[] = {nullptr};
    return unqel::program_entry(argc, argv, envp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = archive_path();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    run({"unqel", "-v", path.c_str()});
    run({"unqel", "-tq", path.c_str()});
    return 0;
}
