/*
 * Prints pack events on the error stream, redrawing one progress line in place; `shown` carries
 * that line's length between reports, so the next update or clear knows how much to blank.
 */
#include "cli/qelpack_reporter.h"

#include <cstdio>

namespace qelpack {

void console_pack_reporter::clear_progress() {
    if (shown == 0) return;
    // An empty string padded to `shown` columns gives that many blanks; the second return puts the
    // cursor back at the line's start.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown), "");
    shown = 0;
}

void console_pack_reporter::report(const pack_event& event) {
    switch (event.kind) {
    case pack_event_kind::MESSAGE:
        clear_progress();
        std::fprintf(stderr, "qelpack: %s\n", event.text.c_str());
        break;
    case pack_event_kind::PROGRESS: {
        // Written over the line before, padded over what it leaves.
        const std::string line = "qelpack: " + event.text;
        // Going from 30 characters to 22 pads 8 blanks; without the test, a longer new line would
        // wrap the unsigned subtraction.
        const size_t pad = shown > line.size() ? shown - line.size() : 0;
        std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
        std::fflush(stderr);
        shown = line.size();
        break;
    }
    case pack_event_kind::PROGRESS_CLEAR:
        clear_progress();
        break;
    }
}

void console_pack_reporter::tell_usage_error(const std::string& error) {
    std::fprintf(stderr, "qelpack: %s\nTry 'qelpack --help'.\n", error.c_str());
}

void console_pack_reporter::tell_refusal(const std::string& text) {
    std::fprintf(stderr, "qelpack: %s\n", text.c_str());
}

void console_pack_reporter::show_text(const char* text) { std::fputs(text, stdout); }

void console_pack_reporter::show_version(const char* version) { std::printf("qelpack %s\n", version); }

}  // namespace qelpack
