#include "extract/event_record.h"

namespace unqel {

void recording_reporter::report(const report_event& event) {
    recorded_event& kept = into->emplace_back();
    kept.event = event;
    for (int i = 0; i < 3; ++i) {
        kept.event.text[i] = nullptr;
        if (event.text[i] == nullptr) continue;
        kept.texts[i] = event.text[i];
        kept.has_text[i] = true;
    }
}

bool recording_reporter::ask(question_code, const char*, char* answer, size_t size) {
    if (size > 0) answer[0] = 0;
    return false;
}

void replay_events(const event_record& record, reporter& to) {
    for (const recorded_event& kept : record) {
        report_event event = kept.event;
        for (int i = 0; i < 3; ++i) event.text[i] = kept.has_text[i] ? kept.texts[i].c_str() : nullptr;
        to.report(event);
    }
}

}  // namespace unqel
