#pragma once
// The member's output: every window the decoders complete is checksummed
// and written to the member's file or standard output (nothing in test
// mode); a failed write asks whether to go on.
#include <cstdint>

namespace unqel {

struct archive_pass;

int flush_output(archive_pass& pass, const uint8_t* buffer, uint32_t n);
// One write call for the n bytes, continued after a partial write that made
// progress (a signal, a pipe), not after a failed or empty one; `position`
// counts the bytes that went. True when all went.
bool write_window(int handle, const uint8_t* bytes, uint32_t n, uint64_t& position);
// The disk-full question; its answer sets pass.disk_full_state.
int ask_disk_full(archive_pass& pass);

}  // namespace unqel
