#pragma once
// The program's reporter: every event of the passes as its exact text, on
// standard output or the error stream, and the questions asked on the
// error stream and answered from standard input. The only place that
// prints what the passes have to say.
#include <cstdio>

#include "core/reporter.h"

namespace unqel {

// Standard output and the error stream by default; a library caller may
// give other streams (memory streams, to keep the texts) and no input, in
// which case every question is answered as by the end of input.
struct console_reporter final : reporter {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::FILE* in = stdin;

    void report(const report_event& event) override;
    bool ask(question_code question, const char* name, char* answer, size_t size) override;
    void flush_text() override;
};

}  // namespace unqel
