#pragma once
// The archive file being written: a buffered writer over the temporary file
// that can go back (to leave a member out, or to store it after a deflate
// that did not pay) and patch bytes already written (a local header once
// its member's sizes are known), and the three ZIP records.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip_layout.h"

namespace qelpack {

// The record sizes under the names the run uses.
constexpr uint32_t LOCAL_HEADER_BYTES = unqel::LOCAL_HEADER_SIZE;
constexpr uint32_t CENTRAL_HEADER_BYTES = unqel::CENTRAL_HEADER_SIZE;
constexpr uint32_t END_RECORD_BYTES = unqel::END_RECORD_SIZE;
constexpr uint64_t ARCHIVE_OFFSET_LIMIT = 0xFFFFFFFFu;   // offsets and sizes are 32-bit
constexpr uint32_t ENTRY_COUNT_LIMIT = 0xFFFF;
constexpr uint32_t MEMBER_SIZE_LIMIT = 0xFFFFFFFFu;

using unqel::METHOD_DEFLATED;
using unqel::METHOD_STORED;

struct archive_output {
    int fd = -1;
    std::vector<uint8_t> buffer;   // bytes from buffer_start not yet in the file
    uint64_t buffer_start = 0;
    int error = 0;                 // errno of the first failed write, then nothing more is written
};

// What the local and central headers of one entry carry.
struct entry_record {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = METHOD_STORED;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t size = 0;
    uint32_t external_attributes = 0;
    uint32_t local_header_offset = 0;
};

void open_output(archive_output& out, int fd);
uint64_t output_position(const archive_output& out);
// 0, or the errno of a failed write (this one or an earlier one).
int output_put(archive_output& out, const uint8_t* data, size_t size);
int output_flush(archive_output& out);
// Moves the end of the archive back to `offset`; what lay behind goes.
int output_truncate(archive_output& out, uint64_t offset);
// Overwrites bytes already written, in the file or still in the buffer.
int output_patch(archive_output& out, uint64_t offset, const uint8_t* data, size_t size);

void encode_local_header(const entry_record& entry, uint8_t* out);    // LOCAL_HEADER_BYTES
void encode_central_header(const entry_record& entry, uint8_t* out);  // CENTRAL_HEADER_BYTES
void encode_end_record(uint16_t entries, uint32_t central_size, uint32_t central_offset,
                       uint16_t comment_length, uint8_t* out);        // END_RECORD_BYTES

// External attributes: the Unix mode in the high half, the DOS read-only
// and directory bits in the low byte. The entries are made by a Unix host
// (version made by 2.0) and need version 2.0.
uint32_t external_attributes_for(uint32_t mode);

}  // namespace qelpack
