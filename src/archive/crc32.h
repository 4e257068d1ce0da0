#pragma once
#include <cstddef>
#include <cstdint>

namespace unqel {

// The ZIP CRC-32 (bit-reversed generator 0xEDB88320), from constant tables.

// Advance a CRC register (not complemented) over n bytes.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n);

}  // namespace unqel
