#pragma once
#include <cstdint>

#include <memory>

#include "archive/archive_reader.h"
#include "core/reporter.h"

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

// The name of the entry in hand, as read (and, once mapped, its output
// path): MEMBER_NAME_MAX bytes and a terminator.
constexpr int MEMBER_NAME_MAX = 1024;
using member_name_buffer = char[MEMBER_NAME_MAX + 1];

struct member_info;

// The fixed parts of the records, at the reader's position: 0, or
// STATUS_EARLY_EOF when the archive ends first.
int read_end_record(archive_reader& reader, end_central_record_t& end);           // 22 bytes
int read_central_entry(archive_reader& reader, central_entry_t& entry);           // 42 bytes after a checked signature
int read_local_header(archive_reader& reader, local_entry_header_t& header);      // 26 bytes after a checked signature

// The variable-length fields behind them.
// `length` bytes passed over: 0, or STATUS_EARLY_EOF.
int skip_field(archive_reader& reader, uint32_t length);
// The entry's name into `name`, cut at MEMBER_NAME_MAX (a warning, status 1,
// the rest passed over), with the reading rules of `facts` when given: names
// of hosts that keep upper case only folded to lower case, a volume label's
// eight characters and extension joined, a DOS directory's name ending in
// '/'. A nameless entry leaves `name` empty. 0, 1, or STATUS_EARLY_EOF.
int read_member_name(archive_reader& reader, uint16_t length, const member_info* facts, char* name);
// The entry's extra field into `field` (replacing what it held; released when
// `length` is 0). Without memory for it, a warning and the field passed over.
int read_extra_field(archive_reader& reader, uint16_t length, std::unique_ptr<uint8_t[]>& field);
// A comment of `length` bytes handed to `to` a piece at a time (COMMENT_TEXT
// events, each piece at most TEXT_PIECE_SIZE bytes and ended at its first
// NUL), then COMMENT_END: 0, or STATUS_EARLY_EOF.
constexpr int TEXT_PIECE_SIZE = 65408;   // 64 KiB less 128, with a terminator behind
int read_comment(archive_reader& reader, uint16_t length, reporter& to);

// The walk over the central directory. Each header begins with its
// signature; after the last one the end record's should follow. With
// `whole`, fewer than four bytes read count as the archive's end; without
// it, only none do (the rest of the four then compare as zero bytes).
//
// The next central header's signature: STATUS_OK; STATUS_EARLY_EOF when the
// archive ends first; STATUS_SEVERE_ERROR, after "Error:  expected central
// file header signature not found (file #%u).", for other bytes.
int read_central_signature(archive_reader& reader, unsigned file_number, bool whole);
// The end record's signature after the last header: STATUS_OK;
// STATUS_EARLY_EOF when the archive ends first (the caller says whether that
// is noted); STATUS_WARNING, after "note:  didn't find end-of-central-dir
// signature at end of central dir.", for other bytes.
int read_end_signature(archive_reader& reader, bool whole);

// A central entry's compressed size without an encryption header.
uint32_t compressed_data_size(const central_entry_t& entry);
// Whether the central entry is a DOS volume label.
bool is_volume_label(const central_entry_t& entry);
// Whether the central entry is a directory as MS-DOS archivers record one:
// size 0 and the directory attribute, from a host with DOS attributes,
// its name perhaps without the final '/'.
bool is_dos_directory(const central_entry_t& entry);

}  // namespace unqel
