#pragma once
#include <cstdint>

#include "core/shown_name.h"

namespace unqel {

// Record signatures, assembled at run time from 'P' and three stored bytes
// (assemble_signatures, called once before the first archive).
extern uint8_t LOCAL_SIGNATURE[4];
extern uint8_t CENTRAL_SIGNATURE[4];
extern uint8_t END_SIGNATURE[4];
void assemble_signatures();
bool signature_is(const uint8_t* bytes, const uint8_t* signature);

// Compression methods this program decodes.
constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;
// Methods 1 to 6 (shrink, reduce, implode) are known but not decoded;
// 7 and above 8 are unknown.
constexpr uint16_t LAST_OLD_METHOD = 6;

// General-purpose flag bits.
constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;   // sizes and CRC follow the data
// An encrypted member's data starts with this header, counted in its
// compressed size.
constexpr uint32_t ENCRYPTION_HEADER_SIZE = 12;

// Host systems of "version made by" (the ones the program treats apart).
constexpr uint16_t HOST_FAT = 0;      // MS-DOS and its FAT file system
constexpr uint16_t HOST_AMIGA = 1;
constexpr uint16_t HOST_VMS = 2;
constexpr uint16_t HOST_UNIX = 3;
constexpr uint16_t HOST_VM_CMS = 4;
constexpr uint16_t HOST_ATARI = 5;
constexpr uint16_t HOST_HPFS = 6;
constexpr uint16_t HOST_CPM = 9;
constexpr uint16_t HOST_TOPS20 = 10;
constexpr uint16_t HOST_NTFS = 11;
constexpr uint16_t HOST_ACORN = 13;
constexpr uint16_t HOST_UNKNOWN = 14;   // every number above 13

// DOS attribute bits of the external attributes' low byte.
constexpr uint32_t ATTRIBUTE_READ_ONLY = 0x01;
constexpr uint32_t ATTRIBUTE_VOLUME_LABEL = 0x08;
constexpr uint32_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t ATTRIBUTE_ARCHIVE = 0x20;

// Hosts whose external attributes hold a DOS attribute byte in which bit 3
// marks a volume label.
constexpr bool host_marks_volume_labels(uint16_t host) {
    return host == HOST_FAT || host == HOST_ATARI || host == HOST_HPFS || host == HOST_NTFS;
}

// Hosts whose external attributes' low byte is a DOS attribute byte: the
// ones whose entries the Vistrel line shows in DOS notation.
constexpr bool host_uses_dos_attributes(uint16_t host) {
    return host == HOST_FAT || host == HOST_ATARI || host == HOST_HPFS || host == HOST_NTFS || host == HOST_ACORN;
}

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
