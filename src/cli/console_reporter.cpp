/*
 * Turns events and questions into text and moves it through the stdio streams. Both report and ask
 * compose into the one shared buffer, so each text must be written out before the next is
 * composed.
 */
#include "cli/console_reporter.h"

#include <cstdio>
#include <cstring>

#include "unqel/event_text.hpp"

namespace unqel {

void console_reporter::flush_text() { std::fflush(out); }

void console_reporter::report(const report_event& event) {
    const event_text_target target = compose_event_text(event, text);
    std::FILE* stream = target.error_stream ? err : out;
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
    // The flush is separate from the write, so an event with empty text can still force out
    // earlier output.
    if (target.flush) std::fflush(stream);
}

bool console_reporter::ask(question_code question, const char* name, char* answer, size_t size) {
    compose_question_text(question, name, text);
    std::fwrite(text.data(), 1, text.size(), err);
    std::fflush(err);
    if (in == nullptr || std::fgets(answer, static_cast<int>(size), in) == nullptr) {
        // End of input, a read error or no input stream leaves an empty answer and returns false;
        // a bare Enter returns true.
        answer[0] = 0;
        return false;
    }
    // Only a new name loses its newline; answers to other questions keep theirs.
    if (question == question_code::NEW_NAME) {
        size_t length = std::strlen(answer);
        if (length > 0 && answer[length - 1] == '\n') answer[length - 1] = 0;
    }
    return true;
}

}  // namespace unqel
