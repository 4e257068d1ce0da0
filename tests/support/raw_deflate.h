#pragma once
// zlib's raw deflate (no header, 32 KiB window), as a member's data is
// stored: at a level and strategy; with the bytes in front of the member as
// its dictionary (the stream may then copy from them, as a member may reach
// into the window the ones before it left); or in runs ended by full
// flushes.
#include <cstddef>
#include <string>

namespace test_support {

// `strategy`: zlib's Z_DEFAULT_STRATEGY (0), Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE or Z_FIXED.
std::string raw_deflate(const std::string& data, int level = 6, int strategy = 0);
// The stream may copy from `in_front` (its last 32 KiB) as from bytes before its own.
std::string raw_deflate_after(const std::string& in_front, const std::string& data, int level = 6);
// A full flush after each run of `flush_every` input bytes.
std::string raw_deflate_flushed(const std::string& data, int level, size_t flush_every);

}  // namespace test_support
