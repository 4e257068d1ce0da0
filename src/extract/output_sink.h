#pragma once
#include <cstdint>
#include <cstdio>

namespace unqel {

// The one 32 KiB output buffer: stored copy and inflate fill it (inflate also
// uses it as its sliding dictionary); flush_output checksums and writes it.
constexpr uint32_t WINDOW_SIZE = 32768;
extern uint8_t window[WINDOW_SIZE];

extern uint32_t running_crc;

constexpr int16_t DISK_FULL_NONE = 0;
constexpr int16_t DISK_FULL_CONTINUE = 1;
constexpr int16_t DISK_FULL_STOP = 2;
extern int16_t disk_full_state;

// The program's current output stream: the member's file opened for update,
// standard output in pipe mode, or null in test mode. The GIF reassembler
// installs its temporary file here while it writes it.
extern std::FILE* output_stream;

// Bytes of the current member written to the output so far (the output
// stream's position, for inflate's progress figure).
extern uint64_t output_position;

// One line of at most 8 characters from standard input, shared by every
// prompt; only its first character counts.
constexpr int ANSWER_SIZE = 9;
extern char answer_buffer[ANSWER_SIZE];
bool read_answer_line();   // false at end of input (answer_buffer then empty)

int flush_output(const uint8_t* buffer, uint32_t n);
int ask_disk_full();

}  // namespace unqel
