#pragma once
#include <cstdint>

namespace unqel {

// Record signatures, assembled at run time from 'P' and three stored bytes
// (assemble_signatures, called once before the first archive).
extern uint8_t LOCAL_SIGNATURE[4];
extern uint8_t CENTRAL_SIGNATURE[4];
extern uint8_t END_SIGNATURE[4];
void assemble_signatures();
bool signature_is(const uint8_t* bytes, const uint8_t* signature);

constexpr int END_RECORD_SIZE = 22;
constexpr int CENTRAL_HEADER_SIZE = 46;
constexpr int LOCAL_HEADER_SIZE = 30;

struct end_central_record_t {
    uint16_t this_disk = 0;
    uint16_t central_disk = 0;
    uint16_t entries_this_disk = 0;
    uint16_t total_entries = 0;
    uint32_t central_size = 0;
    uint32_t central_offset = 0;
    uint16_t comment_length = 0;
    int32_t end_record_offset = 0;     // file offset where the search found it
    int32_t expected_end_offset = 0;   // central_offset + central_size
};

struct central_entry_t {
    uint8_t version_made_by = 0;
    uint8_t host_system = 0;
    uint8_t version_needed = 0;
    uint8_t version_needed_host = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t mod_time = 0;
    uint16_t mod_date = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t name_length = 0;
    uint16_t extra_length = 0;
    uint16_t comment_length = 0;
    uint16_t disk_start = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;
    uint32_t local_header_offset = 0;
};

struct local_entry_header_t {
    uint8_t version_needed = 0;
    uint8_t version_needed_host = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t mod_time = 0;
    uint16_t mod_date = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t name_length = 0;
    uint16_t extra_length = 0;
};

extern end_central_record_t end_central_record;
extern central_entry_t central_entry;
extern local_entry_header_t local_entry_header;

// Per-member counters for the decoders.
extern int32_t compressed_left;    // compressed bytes not yet consumed
extern uint32_t expected_size;     // uncompressed size, for the progress figures

// Variable-length field buffers.
constexpr int MEMBER_NAME_MAX = 1024;
extern char member_name[MEMBER_NAME_MAX + 1];
extern uint8_t* extra_field;       // heap copy of the entry's extra field, or null

constexpr int STRING_SKIP = 0;
constexpr int STRING_SHOW = 1;
constexpr int STRING_NAME = 2;
constexpr int STRING_EXTRA = 3;

int read_end_record();             // 22 bytes at the reader's position; 0 or 51
int read_central_entry();          // 42 bytes after a checked signature; 0 or 51
int read_local_header();           // 26 bytes after a checked signature; 0 or 51
int read_string(uint16_t length, int mode);
void release_extra_field();

}  // namespace unqel
