#pragma once
#include <cstdint>
#include <cstdio>

#include "core/run_state.h"

namespace unqel {

extern uint32_t running_crc;

constexpr int16_t DISK_FULL_NONE = 0;
constexpr int16_t DISK_FULL_CONTINUE = 1;
constexpr int16_t DISK_FULL_STOP = 2;
extern int16_t disk_full_state;

// Bytes of the current member written to the output so far (the output
// stream's position, for inflate's progress figure).
extern uint64_t output_position;

int flush_output(const uint8_t* buffer, uint32_t n);
int ask_disk_full();

// The running CRC, the disk-full state and the output position to their
// start values.
void reset_output_sink();

}  // namespace unqel
