// Feeds one input as an archive under a file name the input chooses, and
// runs the program on it the ways that show text (the listing, a test, the
// comment alone, the Vistrel report, an extraction that overwrites), with
// both streams caught in files. Whatever the archive's names, comments and
// damage, and whatever the archive's own file name, no byte below 0x20 may
// reach the terminal but tab, line feed and carriage return: every control
// byte of a name or comment is shown through the caret rule. And the file
// is opened whatever pattern characters its name holds: the test run shows
// its "Archive:" line. A control byte in the output, or a test run that
// did not open the file, stops the run (a crash to the fuzzer).
//
// The input: its first byte modulo 24 is the length n of the file name's
// part chosen by the input, the next n bytes are that part ('/', '\' and
// NUL become '_': the program takes '\' in its arguments for '/'), the rest
// is the archive. The file name is "q" and the part.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program_state.h"

namespace fs = std::filesystem;

extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

namespace {

constexpr size_t NAME_PART_MAX = 24;

// The scratch folder holds the capture file and work/, the working
// directory from the first input on, where the archive lies and out/
// receives the extraction.
struct scratch_place {
    std::string base;
    std::string capture;   // both streams of a run
};

void remove_contents(const std::string& directory) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory, ignored)) {
        ::chmod(entry.path().c_str(), 0700);
        for (auto it = fs::recursive_directory_iterator(entry.path(), ignored);
             !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
        }
        fs::remove_all(entry.path(), ignored);
    }
}

const scratch_place& scratch() {
    static const scratch_place place = [] {
        std::string name = fuzz_support::scratch_template("unqel-terminal-fuzz");
        const char* made = mkdtemp(name.data());
        if (made == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        const std::string base = made;
        if (::mkdir((base + "/work").c_str(), 0755) != 0 || ::chdir((base + "/work").c_str()) != 0) {
            std::perror("work");
            std::abort();
        }
        // The questions, should one be asked, read the end of input.
        if (!std::freopen("/dev/null", "r", stdin)) std::perror("stdin");
        static std::string made_base = base;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(made_base, ignored);
        });
        return scratch_place{base, base + "/streams"};
    }();
    return place;
}

// One run with standard output and the error stream sent to the capture
// file; what they carried.
std::string captured_run(const scratch_place& place, std::initializer_list<std::string> words) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int descriptors_before = fuzz_support::open_descriptor_count();
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    const int capture = ::open(place.capture.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (saved_out < 0 || saved_err < 0 || capture < 0) std::abort();
    ::dup2(capture, 1);
    ::dup2(capture, 2);
    fuzz_support::run_program(words);
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::close(capture);
    if (fuzz_support::open_descriptor_count() != descriptors_before) __builtin_trap();
    std::ifstream in(place.capture, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first control byte that a terminal would act on, or -1.
int control_byte_in(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return c;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const scratch_place& place = scratch();
    remove_contents(".");
    if (size == 0) return 0;
    const size_t part = std::min<size_t>(data[0] % NAME_PART_MAX, size - 1);
    std::string name = "q";
    for (size_t i = 1; i <= part; ++i) {
        const bool separator = data[i] == '/' || data[i] == '\\' || data[i] == 0;
        name += separator ? '_' : static_cast<char>(data[i]);
    }
    {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(data + 1 + part, 1, size - 1 - part, f);
        std::fclose(f);
    }
    const std::vector<std::vector<std::string>> runs = {
        {"-v"}, {"-t"}, {"-z"}, {"-Z"}, {"-o", "-d", "out"},
    };
    for (const std::vector<std::string>& options : runs) {
        std::string text;
        if (options.size() == 1) text = captured_run(place, {"unqel", options[0], name});
        else text = captured_run(place, {"unqel", options[0], name, options[1], options[2]});
        const int c = control_byte_in(text);
        const bool opened = options[0] != "-t" || text.find("\nArchive:  q") != std::string::npos;
        if (c < 0 && opened) continue;
        char report[128];
        if (c >= 0)
            std::snprintf(report, sizeof report, "terminal_text_fuzz: byte 0x%02X reached the terminal with %s\n", c,
                          options[0].c_str());
        else
            std::snprintf(report, sizeof report, "terminal_text_fuzz: the archive was not opened\n");
        if (__sanitizer_report_error_summary != nullptr) __sanitizer_report_error_summary(report);
        else std::fprintf(stderr, "%s", report);
        __builtin_trap();
    }
    return 0;
}
