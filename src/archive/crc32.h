#pragma once
#include <cstddef>
#include <cstdint>

namespace unqel {

// The ZIP CRC-32 (bit-reversed generator 0xEDB88320), from constant tables.

// Advance a CRC register (not complemented) over n bytes.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n);

}  // namespace unqel

namespace unqel {

// The CRC-32 of A followed by B from the CRC-32s of A and of B (final,
// complemented forms) and B's length: the register is carried across
// B's length of zero bits by multiplying with x^(8 * length) modulo the
// generator.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

}  // namespace unqel
