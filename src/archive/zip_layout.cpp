/*
 * Converts the ZIP records between their bytes in the file and plain structs, one field at a time
 * at named offsets. Each decoder has an encoder that uses the same offsets, so a layout change
 * made in the constants reaches both directions. The central header embeds the entry fields of the
 * local header, and both go through the same pair of functions. Signatures are left to the
 * callers, and every pointer passed in must point just past one, or at the embedded entry fields.
 */
#include "archive/zip_layout.h"

#include "core/byte_order.h"

namespace unqel {

namespace {

// Offsets in the entry fields.
constexpr int VERSION_NEEDED_AT = 0;
// The 16-bit "version needed" is handled as two separate bytes: the version in the low one, the
// host in the high one.
constexpr int VERSION_NEEDED_HOST_AT = 1;
constexpr int FLAGS_AT = 2;
constexpr int METHOD_AT = 4;
constexpr int MOD_TIME_AT = 6;
constexpr int MOD_DATE_AT = 8;
// This 4-byte number starts at 10, which is not a multiple of 4. A struct normally gets padding
// there, so the records can't be copied over the structs whole.
constexpr int CRC32_AT = 10;
constexpr int COMPRESSED_SIZE_AT = 14;
constexpr int UNCOMPRESSED_SIZE_AT = 18;
constexpr int NAME_LENGTH_AT = 22;
constexpr int EXTRA_LENGTH_AT = 24;
// The last field starts at 24 and takes 2 bytes, which gives the 26 of ENTRY_FIELDS_SIZE; a
// shifted offset at the end stops the build.
static_assert(EXTRA_LENGTH_AT + 2 == ENTRY_FIELDS_SIZE);

// Offsets in the central header after its signature.
constexpr int VERSION_MADE_BY_AT = 0;
constexpr int HOST_SYSTEM_AT = 1;
constexpr int ENTRY_FIELDS_AT = 2;
// From here each offset builds on the one before: 2 + 26 = 28 for the comment length, then 30, 32,
// 34 and 38.
constexpr int COMMENT_LENGTH_AT = ENTRY_FIELDS_AT + ENTRY_FIELDS_SIZE;
constexpr int DISK_START_AT = COMMENT_LENGTH_AT + 2;
constexpr int INTERNAL_ATTRIBUTES_AT = DISK_START_AT + 2;
constexpr int EXTERNAL_ATTRIBUTES_AT = INTERNAL_ATTRIBUTES_AT + 2;
constexpr int LOCAL_HEADER_OFFSET_AT = EXTERNAL_ATTRIBUTES_AT + 4;
// Checks the whole chain: 4 + 38 + 4 = 46.
static_assert(SIGNATURE_SIZE + LOCAL_HEADER_OFFSET_AT + 4 == CENTRAL_HEADER_SIZE);

// Offsets in the end record after its signature.
constexpr int THIS_DISK_AT = 0;
constexpr int CENTRAL_DISK_AT = 2;
constexpr int ENTRIES_THIS_DISK_AT = 4;
constexpr int TOTAL_ENTRIES_AT = 6;
constexpr int CENTRAL_SIZE_AT = 8;
constexpr int CENTRAL_OFFSET_AT = 12;
constexpr int END_COMMENT_LENGTH_AT = 16;
// 4 + 16 + 2 = 22, the end record without its comment.
static_assert(SIGNATURE_SIZE + END_COMMENT_LENGTH_AT + 2 == END_RECORD_SIZE);

}  // namespace

// Needs 26 readable bytes and checks no values: methods, flags and lengths come back as stored,
// for the caller to judge.
zip_entry_fields decode_entry_fields(const uint8_t* bytes) {
    zip_entry_fields f;
    f.version_needed = bytes[VERSION_NEEDED_AT];
    f.version_needed_host = bytes[VERSION_NEEDED_HOST_AT];
    f.flags = get_le16(bytes + FLAGS_AT);
    f.method = get_le16(bytes + METHOD_AT);
    f.mod_time = get_le16(bytes + MOD_TIME_AT);
    f.mod_date = get_le16(bytes + MOD_DATE_AT);
    f.crc32 = get_le32(bytes + CRC32_AT);
    f.compressed_size = get_le32(bytes + COMPRESSED_SIZE_AT);
    f.uncompressed_size = get_le32(bytes + UNCOMPRESSED_SIZE_AT);
    f.name_length = get_le16(bytes + NAME_LENGTH_AT);
    f.extra_length = get_le16(bytes + EXTRA_LENGTH_AT);
    return f;
}

// Writes all 26 bytes, so the buffer needs no clearing first. The name and extra field must follow
// with exactly the lengths stored here.
void encode_entry_fields(const zip_entry_fields& f, uint8_t* bytes) {
    bytes[VERSION_NEEDED_AT] = f.version_needed;
    bytes[VERSION_NEEDED_HOST_AT] = f.version_needed_host;
    put_le16(bytes + FLAGS_AT, f.flags);
    put_le16(bytes + METHOD_AT, f.method);
    put_le16(bytes + MOD_TIME_AT, f.mod_time);
    put_le16(bytes + MOD_DATE_AT, f.mod_date);
    put_le32(bytes + CRC32_AT, f.crc32);
    put_le32(bytes + COMPRESSED_SIZE_AT, f.compressed_size);
    put_le32(bytes + UNCOMPRESSED_SIZE_AT, f.uncompressed_size);
    put_le16(bytes + NAME_LENGTH_AT, f.name_length);
    put_le16(bytes + EXTRA_LENGTH_AT, f.extra_length);
}

// Needs 42 readable bytes, the header's 46 less its signature.
zip_central_fields decode_central_fields(const uint8_t* bytes) {
    zip_central_fields f;
    f.version_made_by = bytes[VERSION_MADE_BY_AT];
    f.host_system = bytes[HOST_SYSTEM_AT];
    // The shared fields begin 2 bytes in, after the version and host that a local header lacks;
    // the CRC is thus at 2 + 10 = 12 here.
    f.entry = decode_entry_fields(bytes + ENTRY_FIELDS_AT);
    f.comment_length = get_le16(bytes + COMMENT_LENGTH_AT);
    f.disk_start = get_le16(bytes + DISK_START_AT);
    f.internal_attributes = get_le16(bytes + INTERNAL_ATTRIBUTES_AT);
    f.external_attributes = get_le32(bytes + EXTERNAL_ATTRIBUTES_AT);
    f.local_header_offset = get_le32(bytes + LOCAL_HEADER_OFFSET_AT);
    return f;
}

void encode_central_fields(const zip_central_fields& f, uint8_t* bytes) {
    bytes[VERSION_MADE_BY_AT] = f.version_made_by;
    bytes[HOST_SYSTEM_AT] = f.host_system;
    encode_entry_fields(f.entry, bytes + ENTRY_FIELDS_AT);
    put_le16(bytes + COMMENT_LENGTH_AT, f.comment_length);
    put_le16(bytes + DISK_START_AT, f.disk_start);
    put_le16(bytes + INTERNAL_ATTRIBUTES_AT, f.internal_attributes);
    put_le32(bytes + EXTERNAL_ATTRIBUTES_AT, f.external_attributes);
    put_le32(bytes + LOCAL_HEADER_OFFSET_AT, f.local_header_offset);
}

// Needs 18 readable bytes. The sizes and offsets are not compared with each other or with the
// archive.
zip_end_fields decode_end_fields(const uint8_t* bytes) {
    zip_end_fields f;
    f.this_disk = get_le16(bytes + THIS_DISK_AT);
    f.central_disk = get_le16(bytes + CENTRAL_DISK_AT);
    f.entries_this_disk = get_le16(bytes + ENTRIES_THIS_DISK_AT);
    f.total_entries = get_le16(bytes + TOTAL_ENTRIES_AT);
    f.central_size = get_le32(bytes + CENTRAL_SIZE_AT);
    f.central_offset = get_le32(bytes + CENTRAL_OFFSET_AT);
    f.comment_length = get_le16(bytes + END_COMMENT_LENGTH_AT);
    return f;
}

// Fills 18 bytes; the caller puts the signature before them and comment_length bytes of comment
// after them.
void encode_end_fields(const zip_end_fields& f, uint8_t* bytes) {
    put_le16(bytes + THIS_DISK_AT, f.this_disk);
    put_le16(bytes + CENTRAL_DISK_AT, f.central_disk);
    put_le16(bytes + ENTRIES_THIS_DISK_AT, f.entries_this_disk);
    put_le16(bytes + TOTAL_ENTRIES_AT, f.total_entries);
    put_le32(bytes + CENTRAL_SIZE_AT, f.central_size);
    put_le32(bytes + CENTRAL_OFFSET_AT, f.central_offset);
    put_le16(bytes + END_COMMENT_LENGTH_AT, f.comment_length);
}

}  // namespace unqel
