#pragma once
#include <cstdint>

#include "archive/zip_layout.h"
#include "core/shown_name.h"

namespace unqel {

struct end_central_record_t {
    uint16_t this_disk = 0;
    uint16_t central_disk = 0;
    uint16_t entries_this_disk = 0;
    uint16_t total_entries = 0;
    uint32_t central_size = 0;
    uint32_t central_offset = 0;
    uint16_t comment_length = 0;
    int64_t end_record_offset = 0;     // file offset where the search found it
    int64_t expected_end_offset = 0;   // central_offset + central_size, in 64 bits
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
extern int64_t compressed_left;    // compressed bytes not yet consumed (up to 4 GiB - 1)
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

// The walk over the central directory. Each header begins with its
// signature; after the last one the end record's should follow. With
// `whole`, fewer than four bytes read count as the archive's end; without
// it, only none do (the rest of the four then compare as zero bytes).
//
// The next central header's signature: STATUS_OK; STATUS_EARLY_EOF when the
// archive ends first; STATUS_SEVERE_ERROR, after "Error:  expected central
// file header signature not found (file #%u).", for other bytes.
int read_central_signature(unsigned file_number, bool whole);
// The end record's signature after the last header: STATUS_OK;
// STATUS_EARLY_EOF when the archive ends first (the caller says whether that
// is noted); STATUS_WARNING, after "note:  didn't find end-of-central-dir
// signature at end of central dir.", for other bytes.
int read_end_signature(bool whole);
void say_end_signature_missing();

// A central entry's compressed size without an encryption header.
uint32_t compressed_data_size(const central_entry_t& entry);
// Whether the central entry is a DOS volume label.
bool is_volume_label(const central_entry_t& entry);
// Whether the central entry is a directory as MS-DOS archivers record one:
// size 0 and the directory attribute, from a host with DOS attributes,
// its name perhaps without the final '/'.
bool is_dos_directory(const central_entry_t& entry);
void release_extra_field();

// Puts the archive reader's records back to their start state: the reader
// (its block, owned by the run, must have been released), the current
// records and counters, the member name, the extra field (released) and the
// current member record.
void reset_archive_records();

}  // namespace unqel
