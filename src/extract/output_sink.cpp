#include "extract/output_sink.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "archive/crc32.h"
#include "core/status.h"
#include "extract/extraction_run.h"

namespace unqel {

bool write_window(int handle, const uint8_t* bytes, uint32_t n, uint64_t& position) {
    while (n > 0) {
        ssize_t written = ::write(handle, bytes, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        n -= static_cast<uint32_t>(written);
        position += static_cast<uint64_t>(written);
    }
    return true;
}

int flush_output(archive_pass& pass, const uint8_t* buffer, uint32_t n) {
    pass.running_crc = crc32_update(pass.running_crc, buffer, n);
    if (pass.options.test_only || n == 0) return STATUS_OK;
    if (pass.disk_full_state != DISK_FULL_NONE) return STATUS_DISK_FULL;
    if (pass.run.deliver != nullptr) {
        if (pass.run.deliver(pass.run.deliver_context, buffer, n) == 0) return STATUS_OK;
        pass.disk_full_state = DISK_FULL_STOP;
        return STATUS_DISK_FULL;
    }
    if (pass.output_stream == nullptr) return STATUS_OK;
    const member_hooks* const hooks = pass.hooks;
    if (hooks != nullptr && hooks->stop_wanted != nullptr && hooks->stop_wanted(hooks->context)) {
        pass.disk_full_state = DISK_FULL_STOP;
        return STATUS_DISK_FULL;
    }
    // Status lines share standard output with piped data: they go first.
    if (pass.options.to_stdout) pass.events.flush_text();
    if (write_window(fileno(pass.output_stream), buffer, n, pass.output_position)) {
        if (hooks != nullptr && hooks->gif_stream_written != nullptr)
            hooks->gif_stream_written(hooks->context, pass.output_position);
        return STATUS_OK;
    }
    if (pass.options.to_stdout) return STATUS_OK;
    if (hooks != nullptr && hooks->writes_ahead) {
        pass.disk_full_state = DISK_FULL_STOP;
        return STATUS_DISK_FULL;
    }
    return ask_disk_full(pass);
}

int ask_disk_full(archive_pass& pass) {
    char answer[ANSWER_SIZE];
    pass.events.ask(question_code::DISK_FULL, pass.member.name, answer, sizeof answer);
    pass.disk_full_state = answer[0] == 'y' ? DISK_FULL_CONTINUE : DISK_FULL_STOP;
    return STATUS_DISK_FULL;
}

}  // namespace unqel
