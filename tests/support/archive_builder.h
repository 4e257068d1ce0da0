#pragma once
// Builds archives for tests with every record field under the test's
// control. Fields left unset get the values a careful archiver would write
// (sizes, CRC and offsets computed, version 2.0, MS-DOS host); any field can
// be overridden to make a damaged or unusual archive.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/raw_deflate.h"

namespace test_support {

constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;

// A DOS date and time word from calendar values.
uint16_t dos_date(int year, int month, int day);
uint16_t dos_time(int hour, int minute, int second);

struct member_spec {
    std::string name;
    std::string data;                        // the member's uncompressed bytes
    uint16_t method = METHOD_STORED;
    int level = 6;                           // zlib level for METHOD_DEFLATED
    std::optional<std::string> compressed;   // raw member data as stored, instead of compressing `data`

    uint8_t version_made_by = 20;
    uint8_t host_system = 0;
    uint8_t version_needed = 20;
    uint8_t version_needed_host = 0;
    uint16_t flags = 0;
    uint16_t mod_time = 0x4800;              // 09:00:00
    uint16_t mod_date = 0x1E6E;              // 1995-03-14
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0x20;
    uint16_t disk_start = 0;
    std::string central_extra;
    std::string local_extra;
    std::string comment;                     // the entry's file comment

    // Central directory overrides.
    std::optional<uint32_t> crc32;
    std::optional<uint32_t> compressed_size;
    std::optional<uint32_t> uncompressed_size;
    std::optional<uint32_t> local_header_offset;
    std::optional<uint16_t> name_length;     // as recorded, whatever the name's real length

    // Local header overrides (unset: the same as the central entry).
    std::optional<std::string> local_name;
    std::optional<uint16_t> local_flags;
    std::optional<uint16_t> local_method;
    std::optional<uint16_t> local_mod_time;
    std::optional<uint16_t> local_mod_date;
    std::optional<uint32_t> local_crc32;
    std::optional<uint32_t> local_compressed_size;
    std::optional<uint32_t> local_uncompressed_size;
    std::optional<std::string> local_signature;   // 4 bytes
    std::optional<std::string> central_signature; // 4 bytes
    bool data_descriptor = false;            // write a descriptor after the data (set flags bit 3 yourself)
};

struct archive_spec {
    std::vector<member_spec> members;
    std::string prefix;                      // bytes in front of the archive (a stub)
    bool offsets_count_prefix = false;       // recorded offsets include the prefix (as if made in place)
    std::string comment;                     // archive comment
    std::string before_end;                  // bytes between the central directory and the end record

    // End record overrides.
    std::optional<uint16_t> this_disk;
    std::optional<uint16_t> central_disk;
    std::optional<uint16_t> entries_this_disk;
    std::optional<uint16_t> total_entries;
    std::optional<uint32_t> central_size;
    std::optional<uint32_t> central_offset;
    std::optional<uint16_t> comment_length;
    bool omit_end_record = false;
    std::optional<size_t> truncate_at;       // cut the finished file to this many bytes
};

// The finished archive's bytes.
std::string build_archive(const archive_spec& spec);

// A member of these bytes under this name, every other field as made.
member_spec member_of(const std::string& name, const std::string& data, uint16_t method = METHOD_STORED);

// Helpers for member data.
uint32_t crc32_of(const std::string& data);

}  // namespace test_support
