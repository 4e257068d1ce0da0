#pragma once
// Expected texts and small fixtures shared by the extraction end-to-end
// tests: the status and progress lines, member specs, data generators,
// snapshots of trees.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"

namespace extract_check {

using test_support::member_spec;
using test_support::run_result;

inline std::string format(const char* pattern, ...) {
    char text[4096];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

inline std::string archive_line(const std::string& name) { return "Archive:  " + name + "\n"; }

// Start line of a stored member written to a file, then its line end.
inline std::string extracting(const std::string& name) { return format(" extracting: %-22s  ", name.c_str()); }
inline std::string extracted(const std::string& name) { return extracting(name) + "\n"; }
// The same member written to standard output.
inline std::string piped(const std::string& name) { return format(" extracting: %-22s  \r\n", name.c_str()); }
inline std::string testing_line(const std::string& name) { return format("    testing: %-22s  ", name.c_str()); }
inline std::string decompress(const std::string& name, int percent) {
    return format("\rDecompress: %-22s  %3d%%", name.c_str(), percent);
}
inline std::string testing_block(const std::string& name) { return format("\r   Testing: %-22s  ", name.c_str()); }
inline std::string testing_done(const std::string& name) {
    return format("\r   Testing: %-22s  %3d%%", name.c_str(), 100);
}
// A deflated member of one block: the lines before decoding, before the
// block and after decoding.
inline std::string inflated_one_block(const std::string& name) {
    return decompress(name, 0) + decompress(name, 0) + decompress(name, 100);
}
inline std::string tested_one_block(const std::string& name) {
    return testing_line(name) + testing_block(name) + testing_done(name) + " OK\n";
}

inline member_spec stored(const std::string& name, const std::string& data) {
    member_spec m;
    m.name = name;
    m.data = data;
    return m;
}
inline member_spec deflated(const std::string& name, const std::string& data) {
    member_spec m = stored(name, data);
    m.method = test_support::METHOD_DEFLATED;
    return m;
}

inline std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Compressible text: words from a small vocabulary.
inline std::string text_bytes(size_t n, unsigned seed) {
    static const char* const WORDS[] = {"the ", "window ", "member ", "archive ", "of ", "stored ", "data\n", "and "};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < n) text += WORDS[random() % 8];
    text.resize(n);
    return text;
}

// One entry of a tree as lstat sees it: a link by its target, a file by its
// content, each with its mode and modification time.
struct entry_state {
    mode_t mode = 0;
    std::string data;
    int64_t mtime_ns = 0;
    bool operator==(const entry_state&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const entry_state& e) {
    return out << std::oct << e.mode << std::dec << " " << ::testing::PrintToString(e.data) << " " << e.mtime_ns;
}

inline entry_state state_of(const std::string& path) {
    struct stat s;
    entry_state e;
    if (lstat(path.c_str(), &s) != 0) return e;
    e.mode = s.st_mode;
    e.mtime_ns = static_cast<int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
    if (S_ISLNK(s.st_mode)) e.data = std::filesystem::read_symlink(path).string();
    else if (S_ISREG(s.st_mode)) e.data = test_support::read_file(path);
    return e;
}

// Everything below `root` (links not gone through), and the root itself.
inline std::map<std::string, entry_state> snapshot(const std::string& root) {
    std::map<std::string, entry_state> tree{{".", state_of(root)}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        tree[entry.path().lexically_relative(root).string()] = state_of(entry.path().string());
    return tree;
}

// unqel with these arguments, in `cwd`, with `input` on standard input and
// the environment given (nothing else).
inline run_result run(const std::vector<std::string>& args, const std::string& cwd, const std::string& input = "",
                      const std::vector<std::string>& env = {}) {
    test_support::run_request request;
    request.argv = {"unqel"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = env;
    request.stdin_bytes = input;
    request.cwd = cwd;
    return test_support::run_program(request);
}

}  // namespace extract_check
