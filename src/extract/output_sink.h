#pragma once
// The member's destinations as sinks of the decode stage: its file,
// standard output, and a taker of piped bytes (a library caller's, or a
// worker's). The decode stage checksums every piece before any of these
// has it. (The parallel executor's own sinks, writing behind and the GIF
// reassembled beside the decoding, are in parallel/.)
#include <cstdint>

#include "decode/member_sink.h"

namespace unqel {

struct archive_pass;

// The member's file (pass.output_stream). A failed write asks whether to
// go on (a worker's asks nothing: the member is written again in turn) and
// leaves pass.disk_full_state set; nothing more is written then. The stored
// copy ends at the failed write; a deflated member is decoded to its end so
// that its CRC is still checked, as the command line always has. A member
// written ahead (extract/member_hooks.h) ends at once at its failed write,
// and at a write its stop_wanted refuses.
struct output_file_sink final : member_sink {
    archive_pass& pass;
    bool stops_at_failure;
    output_file_sink(archive_pass& p, bool stored) : pass(p), stops_at_failure(stored) {}
    sink_step write(const uint8_t* bytes, uint32_t n) override;
};

// Standard output in pipe mode: the status lines already waiting go first;
// a failed write is not asked about.
struct standard_output_sink final : member_sink {
    archive_pass& pass;
    explicit standard_output_sink(archive_pass& p) : pass(p) {}
    sink_step write(const uint8_t* bytes, uint32_t n) override;
};

// The run's own taker of piped bytes (pass.run.deliver): its stop ends the
// member, as a full disk would (pass.disk_full_state).
struct delivered_sink final : member_sink {
    archive_pass& pass;
    explicit delivered_sink(archive_pass& p) : pass(p) {}
    sink_step write(const uint8_t* bytes, uint32_t n) override;
};

// One write call for the n bytes, continued after a partial write that made
// progress (a signal, a pipe), not after a failed or empty one; `position`
// counts the bytes that went. True when all went.
bool write_window(int handle, const uint8_t* bytes, uint32_t n, uint64_t& position);
// The disk-full question; its answer sets pass.disk_full_state.
int ask_disk_full(archive_pass& pass);

}  // namespace unqel
