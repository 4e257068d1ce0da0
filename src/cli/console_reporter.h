#pragma once
// The program's reporter: every event of the run as its exact text
// (unqel/event_text.hpp), on standard output or the error stream, and the
// questions asked on the error stream and answered from standard input.
// The only place that prints what the run has to say.
#include <cstdio>
#include <string>

#include "unqel/reporter.hpp"

namespace unqel {

// Standard output and the error stream by default; a test may give other
// streams and no input, in which case every question is answered as by the
// end of input.
struct console_reporter final : reporter {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::FILE* in = stdin;

    void report(const report_event& event) override;
    bool ask(question_code question, const char* name, char* answer, size_t size) override;
    void flush_text() override;

private:
    std::string text;   // the text in hand, its capacity kept from event to event
};

}  // namespace unqel
