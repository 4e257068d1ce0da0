#pragma once
#include <cstddef>
#include <cstdint>

namespace unqel {

// The ZIP CRC-32 (bit-reversed generator 0xEDB88320). The byte table is
// taken from the heap by the extraction pass and built at its start.
constexpr int CRC32_TABLE_ENTRIES = 256;
extern uint32_t* crc32_table;
void build_crc32_table();

// Advance a CRC register (not complemented) over n bytes.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n);

}  // namespace unqel
