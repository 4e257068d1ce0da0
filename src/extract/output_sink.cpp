#include "extract/output_sink.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "archive/crc32.h"
#include "archive/records.h"
#include "core/run_state.h"
#include "core/status.h"

namespace unqel {

uint32_t running_crc = 0;
int16_t disk_full_state = DISK_FULL_NONE;
uint64_t output_position = 0;

namespace {

// One write call for the whole buffer; a partial write that made progress
// (a signal, a pipe) is continued, a failed or empty one is not.
bool write_all(int handle, const uint8_t* buffer, uint32_t n) {
    while (n > 0) {
        ssize_t written = ::write(handle, buffer, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        buffer += written;
        n -= static_cast<uint32_t>(written);
        output_position += static_cast<uint64_t>(written);
    }
    return true;
}

}  // namespace

int flush_output(const uint8_t* buffer, uint32_t n) {
    running_crc = crc32_update(running_crc, buffer, n);
    if (run_options.test_only || n == 0) return STATUS_OK;
    if (disk_full_state != DISK_FULL_NONE) return STATUS_DISK_FULL;
    if (output_stream == nullptr) return STATUS_OK;
    // Status lines share standard output with piped data: they go first.
    if (run_options.to_stdout) std::fflush(stdout);
    if (write_all(fileno(output_stream), buffer, n)) return STATUS_OK;
    if (run_options.to_stdout) return STATUS_OK;
    return ask_disk_full();
}

int ask_disk_full() {
    std::fprintf(stderr, "\n%s:  write error (disk full?).  Continue? (y/n/^C) ", shown_name(member_name).c_str());
    std::fflush(stderr);
    read_answer_line();
    disk_full_state = answer_buffer[0] == 'y' ? DISK_FULL_CONTINUE : DISK_FULL_STOP;
    return STATUS_DISK_FULL;
}

void reset_output_sink() {
    running_crc = 0;
    disk_full_state = DISK_FULL_NONE;
    output_position = 0;
}

}  // namespace unqel
