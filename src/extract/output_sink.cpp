/*
 * Sinks hand each decoded piece to the member's stream or to the run's own function. A failure is
 * remembered in pass.disk_full_state, which the file sink tests before every write, so a piece
 * arriving after it is dropped. The returned step tells the decoder separately whether to go on.
 */
#include "extract/output_sink.h"

#include "core/status.h"
#include "decode/sinks.h"
#include "extract/extraction_run.h"

namespace unqel {

bool write_window(int handle, const uint8_t* bytes, uint32_t n, uint64_t& position) {
    return write_all(handle, bytes, n, position);
}

sink_step output_file_sink::write(const uint8_t* bytes, uint32_t n) {
    if (pass.disk_full_state != disk_full::NONE) return stops_at_failure ? sink_step::stop : sink_step::go_on;
    const member_hooks* const hooks = pass.hooks;
    if (hooks != nullptr && hooks->stop_wanted != nullptr && hooks->stop_wanted(hooks->context)) {
        pass.disk_full_state = disk_full::STOP;
        return sink_step::stop;
    }
    // This writes to the descriptor, past the stream's own buffer, so pass.output_position and not
    // the stream keeps the count.
    if (write_window(fileno(pass.output_stream), bytes, n, pass.output_position)) return sink_step::go_on;
    if (hooks != nullptr && hooks->writes_ahead) {
        pass.disk_full_state = disk_full::STOP;
        return sink_step::stop;
    }
    ask_disk_full(pass);
    return stops_at_failure ? sink_step::stop : sink_step::go_on;
}

sink_step standard_output_sink::write(const uint8_t* bytes, uint32_t n) {
    // Status lines share standard output with piped data: they go first.
    pass.events.flush_text();
    write_window(fileno(pass.output_stream), bytes, n, pass.output_position);
    return sink_step::go_on;
}

sink_step delivered_sink::write(const uint8_t* bytes, uint32_t n) {
    if (pass.run.deliver(pass.run.deliver_context, bytes, n) == 0) return sink_step::go_on;
    pass.disk_full_state = disk_full::STOP;
    return sink_step::stop;
}

int ask_disk_full(archive_pass& pass) {
    char answer[ANSWER_SIZE];
    pass.events.ask(question_code::DISK_FULL, pass.member.name, answer, sizeof answer);
    // Only a lower-case y in first place continues; any other answer stops.
    pass.disk_full_state = answer[0] == 'y' ? disk_full::CONTINUE : disk_full::STOP;
    return STATUS_DISK_FULL;
}

}  // namespace unqel
