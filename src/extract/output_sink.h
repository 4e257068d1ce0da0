#pragma once
// The member's output: every window the decoders complete is checksummed
// and written to the member's file or standard output (nothing in test
// mode); a failed write asks whether to go on.
#include <cstdint>

namespace unqel {

struct archive_pass;

int flush_output(archive_pass& pass, const uint8_t* buffer, uint32_t n);
// The disk-full question; its answer sets pass.disk_full_state.
int ask_disk_full(archive_pass& pass);

}  // namespace unqel
