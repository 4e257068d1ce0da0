// The extractor's own texts: each event and question of a run as unqel
// prints it, byte for byte (names and comments shown through its rule for
// control bytes), for a reporter that shows them as the program does.
#pragma once

#include <string>

#include "unqel/reporter.hpp"
#include "unqel/unqel.h"

namespace unqel {

// Where an event's text goes: standard output, or the error stream; with
// `flush`, the stream is flushed behind it (where a line is left open for
// what follows, or the user must see it before the run goes on).
struct event_text_target {
    bool error_stream = false;
    bool flush = false;
};

// The text of `event` into `text`, replacing what it held (its capacity is
// kept, so a reporter that keeps one string composes without allocating
// once it has grown). Some events have an empty text.
UNQEL_API event_text_target compose_event_text(const report_event& event, std::string& text);

// The prompt of a question about `name` into `text`, replacing what it held:
// it goes to the error stream, flushed before the answer is read.
UNQEL_API void compose_question_text(question_code question, const char* name, std::string& text);

}  // namespace unqel
