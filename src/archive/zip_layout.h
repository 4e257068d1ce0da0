#pragma once
// The ZIP records of a QEL archive as they lie in the file, for the reader
// and the packer alike: signatures, sizes, the order of the fields, the
// methods, flags, hosts and DOS attribute bits. Numbers are little-endian.
//
//   local header    signature, entry fields (26 bytes), name, extra field
//   central header  signature, version made by, host, entry fields,
//                   comment length, disk, internal and external attributes,
//                   local header offset; name, extra field, comment
//   end record      signature, this disk, the central directory's disk,
//                   entries on this disk, entries, the directory's size and
//                   offset, comment length; comment
#include <cstdint>

namespace unqel {

// Record signatures: 'P' 'K' and two bytes that tell the record.
constexpr int SIGNATURE_SIZE = 4;
inline constexpr uint8_t LOCAL_SIGNATURE[SIGNATURE_SIZE] = {0x50, 0x4B, 0x03, 0x04};
inline constexpr uint8_t CENTRAL_SIGNATURE[SIGNATURE_SIZE] = {0x50, 0x4B, 0x01, 0x02};
inline constexpr uint8_t END_SIGNATURE[SIGNATURE_SIZE] = {0x50, 0x4B, 0x05, 0x06};

// Whether the SIGNATURE_SIZE bytes at `bytes` are `signature`.
constexpr bool signature_is(const uint8_t* bytes, const uint8_t* signature) {
    for (int i = 0; i < SIGNATURE_SIZE; ++i)
        if (bytes[i] != signature[i]) return false;
    return true;
}

// Record sizes, signature included, without the variable-length fields.
constexpr int LOCAL_HEADER_SIZE = 30;
constexpr int CENTRAL_HEADER_SIZE = 46;
constexpr int END_RECORD_SIZE = 22;

// Compression methods this program decodes (and the packer writes).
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

// Format version 2.0 (deflate and directories), ten times the version as
// "version made by" and "version needed" hold it.
constexpr uint8_t VERSION_2_0 = 20;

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

// DOS attribute bits of the external attributes' low byte. A Unix host
// keeps the file's mode in the high 16 bits.
constexpr uint32_t ATTRIBUTE_READ_ONLY = 0x01;
constexpr uint32_t ATTRIBUTE_VOLUME_LABEL = 0x08;
constexpr uint32_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t ATTRIBUTE_ARCHIVE = 0x20;
constexpr int UNIX_MODE_SHIFT = 16;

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

// The fields a local header (from its byte 4 on) and a central header (from
// its byte 6 on) hold alike, in this order.
struct zip_entry_fields {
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
constexpr int ENTRY_FIELDS_SIZE = 26;
static_assert(LOCAL_HEADER_SIZE == SIGNATURE_SIZE + ENTRY_FIELDS_SIZE);

// The central header's fields after its signature: the entry fields and
// the ones only the central directory has.
struct zip_central_fields {
    uint8_t version_made_by = 0;
    uint8_t host_system = 0;
    zip_entry_fields entry;
    uint16_t comment_length = 0;
    uint16_t disk_start = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;
    uint32_t local_header_offset = 0;
};

// The end record's fields after its signature.
struct zip_end_fields {
    uint16_t this_disk = 0;
    uint16_t central_disk = 0;
    uint16_t entries_this_disk = 0;
    uint16_t total_entries = 0;
    uint32_t central_size = 0;
    uint32_t central_offset = 0;
    uint16_t comment_length = 0;
};

// Where the central directory ends by the end record's own fields (its
// offset plus its size, in 64 bits): where the end record should begin.
constexpr int64_t central_end_offset(const zip_end_fields& f) {
    return static_cast<int64_t>(f.central_offset) + f.central_size;
}

// Each reads or writes exactly its part: ENTRY_FIELDS_SIZE bytes, or the
// record's size less the signature's.
zip_entry_fields decode_entry_fields(const uint8_t* bytes);
void encode_entry_fields(const zip_entry_fields& fields, uint8_t* bytes);
zip_central_fields decode_central_fields(const uint8_t* bytes);
void encode_central_fields(const zip_central_fields& fields, uint8_t* bytes);
zip_end_fields decode_end_fields(const uint8_t* bytes);
void encode_end_fields(const zip_end_fields& fields, uint8_t* bytes);

}  // namespace unqel
