#pragma once
// What the program prints while a piece of a test runs: standard output and
// the error stream go to scratch files (the program writes both through the
// C streams and through the descriptors), and come back as strings.
#include <unistd.h>

#include <cstdio>
#include <string>

namespace test_support {

struct captured_streams {
    std::string out;
    std::string err;
};

inline std::string slurp_and_close(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char piece[4096];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) text.append(piece, n);
    std::fclose(f);
    return text;
}

template <typename Body>
captured_streams capture_streams(Body body) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* out_file = std::tmpfile();
    std::FILE* err_file = std::tmpfile();
    int saved_out = ::dup(1), saved_err = ::dup(2);
    ::dup2(::fileno(out_file), 1);
    ::dup2(::fileno(err_file), 2);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    return {slurp_and_close(out_file), slurp_and_close(err_file)};
}

}  // namespace test_support
