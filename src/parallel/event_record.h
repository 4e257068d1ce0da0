#pragma once
// The events of one member as a worker heard them, kept to be told again
// in order by the thread that walks the archive. A recorded event owns
// copies of its texts: the pointers an event carries live only for the call.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "unqel/reporter.hpp"

namespace unqel {

// An event, or (is_data) a piece of a piped member's bytes, which goes to
// standard output behind the text told before it.
struct recorded_event {
    report_event event;       // its text pointers are not kept: see `texts`
    std::string texts[3];
    bool has_text[3] = {false, false, false};
    bool is_data = false;
    std::string data;
};

using event_record = std::vector<recorded_event>;

// The reporter a worker decodes with: every event goes to `into`. A worker
// is never given anything that asks a question (a test reads no answers);
// a question would be answered with the end of input.
struct recording_reporter final : reporter {
    event_record* into = nullptr;
    void report(const report_event& event) override;
    bool ask(question_code, const char*, char* answer, size_t size) override;
    void flush_text() override {}
};

// Adds n bytes of piped data to `record`.
void record_data(event_record& record, const uint8_t* bytes, uint32_t n);

// Tells `record` to `to`, in the order it was heard; a piece of data goes
// to `data_handle` once `to` has flushed its text (a write that fails is
// not repeated, as piping does not repeat it).
void replay_events(const event_record& record, reporter& to, int data_handle);

}  // namespace unqel
