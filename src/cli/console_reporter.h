#pragma once
// The program's reporter: every event of the passes as its exact text, on
// standard output or the error stream, and the questions asked on the
// error stream and answered from standard input. The only place that
// prints what the passes have to say.
#include "core/reporter.h"

namespace unqel {

struct console_reporter final : reporter {
    void report(const report_event& event) override;
    bool ask(question_code question, const char* name, char* answer, size_t size) override;
    void flush_text() override;
};

}  // namespace unqel
