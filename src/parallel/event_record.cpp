/*
 * Keeps a member's events and piped bytes in one list, so that a replay from front to back gives
 * text and data in the order they were recorded.
 */
#include "parallel/event_record.h"

#include <cerrno>
#include <unistd.h>

namespace unqel {

void recording_reporter::report(const report_event& event) {
    recorded_event& kept = into->emplace_back();
    kept.event = event;
    for (int i = 0; i < 3; ++i) {
        kept.event.text[i] = nullptr;
        if (event.text[i] == nullptr) continue;
        kept.texts[i] = event.text[i];
        // Tells an empty text from a null one: both leave an empty string in `texts`.
        kept.has_text[i] = true;
    }
}

bool recording_reporter::ask(question_code, const char*, char* answer, size_t size) {
    if (size > 0) answer[0] = 0;
    return false;
}

void record_data(event_record& record, const uint8_t* bytes, uint32_t n) {
    recorded_event& kept = record.emplace_back();
    kept.is_data = true;
    kept.data.assign(reinterpret_cast<const char*>(bytes), n);
}

namespace {

void write_data(int handle, const std::string& data) {
    const char* next = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t written = ::write(handle, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        // After a short write the loop goes on behind the bytes taken: 60 of 100 written leaves 40
        // for the next call.
        next += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace

void replay_events(const event_record& record, reporter& to, int data_handle) {
    for (const recorded_event& kept : record) {
        if (kept.is_data) {
            to.flush_text();
            write_data(data_handle, kept.data);
            continue;
        }
        report_event event = kept.event;
        // The pointers are set only now because a growing record moves its strings, and a short
        // string's characters can move with it.
        for (int i = 0; i < 3; ++i) event.text[i] = kept.has_text[i] ? kept.texts[i].c_str() : nullptr;
        to.report(event);
    }
}

}  // namespace unqel
