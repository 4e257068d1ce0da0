#pragma once
// A member's data into the archive, deflated or stored, whichever is
// smaller, with its CRC-32. Members up to WHOLE_MEMBER_LIMIT are made in
// memory and deflated in one call (libdeflate). Members in memory above
// PIECEWISE_THRESHOLD, at the levels zlib has, and every larger member, at
// any level (zlib's highest for the maximum), are deflated in pieces of
// PIECE_SIZE by several threads; a larger member streams through its
// pieces as it is read, so memory stays bounded whatever its size. Each piece is zlib's
// raw deflate with the 32 KiB before it as preset dictionary, ended on a
// byte boundary by a sync flush (the last one finished), and the pieces are
// joined as they are. The pieces depend on the bytes alone, never on the
// number of threads, so the stream is the same whatever that number.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/byte_sink.h"

namespace qelpack {

constexpr uint64_t WHOLE_MEMBER_LIMIT = 16u << 20;
constexpr int LEVEL_STORE = 0;       // store every member
constexpr int LEVEL_DEFAULT = 6;
constexpr int LEVEL_MAXIMUM = 12;    // above 9: Zopfli, or libdeflate's slowest and smallest
// At LEVEL_MAXIMUM, members of up to ZOPFLI_MOST_BYTES are deflated by
// libdeflate at level 12 and by Zopfli with one iteration of its optimal
// parse, and the smaller stream is kept (libdeflate's is the smaller on
// many photo-like pictures). Zopfli works in parts of ZOPFLI_PART_BYTES,
// each seeing the 32 KiB before it and ended on a byte boundary: parts
// bound its memory (it keeps some 30 bytes per byte of a part), and their
// block boundaries make the streams smaller than one part would. It takes
// about 2.5 s of processor time a megabyte of stored-GIF stream, 8 times
// libdeflate's level 12; larger members keep libdeflate alone, whose time
// on them bounds the run's.
constexpr size_t ZOPFLI_PART_BYTES = 256u << 10;
constexpr uint64_t ZOPFLI_MOST_BYTES = 4u << 20;
constexpr int ZOPFLI_ITERATIONS = 1;
constexpr int PIECEWISE_MOST_LEVEL = 9;
constexpr uint64_t PIECEWISE_THRESHOLD = 4u << 20;
constexpr size_t PIECE_SIZE = 512u << 10;
constexpr size_t PIECE_DICTIONARY = 32u << 10;

// True when a member of `size` bytes in memory is deflated in pieces.
bool is_piecewise(int level, uint64_t size);

// Makes the member's bytes into the sink; may be called twice (a member
// deflated first and stored after). pack_status::OK or a status with `problem`.
struct member_producer {
    pack_status (*produce)(void* context, const byte_sink& sink, std::string& problem) = nullptr;
    void* context = nullptr;
};

struct compressor_state;   // the deflaters and buffers, kept from member to member
struct compressor {
    int level = LEVEL_DEFAULT;
    unsigned piece_threads = 1;   // threads that deflate one member's pieces (of a streamed one: besides the reader)
    std::unique_ptr<compressor_state> state;
    compressor();
    ~compressor();
    compressor(const compressor&) = delete;
    compressor& operator=(const compressor&) = delete;
};

struct member_data {
    uint16_t method = METHOD_STORED;
    uint16_t flags = 0;        // deflate's level bits
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t size = 0;
};

// Progress: called with the member's bytes made so far.
struct progress_hook {
    void (*report)(void* context, uint64_t done, uint64_t total) = nullptr;
    void* context = nullptr;
};

// Writes the member's data at the output's end. `expected_size` is the size
// found when the run was planned; a member that turns out to be another
// size has changed while being read (pack_status::INPUT_ERROR with `problem`).
// Returns pack_status::OK, a producer's status, pack_status::NO_MEMORY, or pack_status::WRITE_ERROR
// / pack_status::DISK_FULL when the archive could not be written (`write_errno`).
pack_status write_member_data(compressor& c, archive_output& out, uint64_t expected_size, const member_producer& producer,
                      const progress_hook& progress, member_data& data, std::string& problem);

// A member of at most WHOLE_MEMBER_LIMIT bytes made and deflated in memory:
// `bytes` gets what the archive holds, the deflated stream or the member
// itself when that is not larger. Statuses as write_member_data's, without
// the write errors. Compressors in other threads may run at the same time.
pack_status prepare_whole_member(compressor& c, uint64_t expected_size, const member_producer& producer,
                         member_data& data, std::vector<uint8_t>& bytes, std::string& problem);

// The compressor's buffers for the member in memory, for a caller that
// gives large ones back between members.
std::vector<uint8_t>& compressor_scratch_input(compressor& c);
std::vector<uint8_t>& compressor_scratch_output(compressor& c);

// Zopfli's deflate of `input` in parts of ZOPFLI_PART_BYTES: its size when
// smaller than the input, with the stream in `output`; else 0.
size_t zopfli_deflate(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);

// The general-purpose flag bits 1 and 2 that tell a deflated member's level.
uint16_t deflate_level_flags(int level);

// The ZIP CRC-32 of a buffer, through the project's CRC routine.
uint32_t crc32_of(uint32_t crc, const uint8_t* data, size_t size);

// pack_status::DISK_FULL for a full disk or quota, else pack_status::WRITE_ERROR.
pack_status write_error_status(int error);

}  // namespace qelpack
