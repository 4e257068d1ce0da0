#include "archive/records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "archive/archive_input.h"
#include "archive/member_info.h"
#include "core/run_state.h"
#include "core/status.h"

namespace unqel {

uint8_t LOCAL_SIGNATURE[4];
uint8_t CENTRAL_SIGNATURE[4];
uint8_t END_SIGNATURE[4];

namespace {
// The three bytes after 'P' are kept apart, so that the program's own file
// holds no complete signature that a search could mistake for a record.
constexpr uint8_t LOCAL_TAIL[3] = {0x4B, 0x03, 0x04};
constexpr uint8_t CENTRAL_TAIL[3] = {0x4B, 0x01, 0x02};
constexpr uint8_t END_TAIL[3] = {0x4B, 0x05, 0x06};

void assemble(uint8_t* signature, const uint8_t* tail) {
    signature[0] = 'P';
    std::memcpy(signature + 1, tail, 3);
}
}  // namespace

void assemble_signatures() {
    assemble(LOCAL_SIGNATURE, LOCAL_TAIL);
    assemble(CENTRAL_SIGNATURE, CENTRAL_TAIL);
    assemble(END_SIGNATURE, END_TAIL);
}

bool signature_is(const uint8_t* bytes, const uint8_t* signature) {
    return std::memcmp(bytes, signature, 4) == 0;
}

end_central_record_t end_central_record;
central_entry_t central_entry;
local_entry_header_t local_entry_header;
int64_t compressed_left = 0;
uint32_t expected_size = 0;
char member_name[MEMBER_NAME_MAX + 1];
uint8_t* extra_field = nullptr;

int read_end_record() {
    uint8_t r[END_RECORD_SIZE - 4] = {};
    uint8_t signature[4];
    if (read_block(signature, 4) == 0) return STATUS_EARLY_EOF;
    if (read_block(r, sizeof r) == 0) return STATUS_EARLY_EOF;
    end_central_record.this_disk = get_le16(r + 0);
    end_central_record.central_disk = get_le16(r + 2);
    end_central_record.entries_this_disk = get_le16(r + 4);
    end_central_record.total_entries = get_le16(r + 6);
    end_central_record.central_size = get_le32(r + 8);
    end_central_record.central_offset = get_le32(r + 12);
    end_central_record.comment_length = get_le16(r + 16);
    end_central_record.expected_end_offset =
        static_cast<int64_t>(end_central_record.central_offset) + end_central_record.central_size;
    return 0;
}

namespace {

// The fields that a central header (from its byte 6 on) and a local header
// (from its byte 4 on) hold alike, in the same order: version needed, flags,
// method, time, date, CRC-32, the two sizes, the name and extra lengths.
constexpr int SHARED_FIELDS_SIZE = 26;

template <typename record>
void decode_shared_fields(const uint8_t* r, record& e) {
    e.version_needed = r[0];
    e.version_needed_host = r[1];
    e.flags = get_le16(r + 2);
    e.method = get_le16(r + 4);
    e.mod_time = get_le16(r + 6);
    e.mod_date = get_le16(r + 8);
    e.crc32 = get_le32(r + 10);
    e.compressed_size = get_le32(r + 14);
    e.uncompressed_size = get_le32(r + 18);
    e.name_length = get_le16(r + 22);
    e.extra_length = get_le16(r + 24);
}

static_assert(LOCAL_HEADER_SIZE - 4 == SHARED_FIELDS_SIZE);

}  // namespace

int read_central_entry() {
    uint8_t r[CENTRAL_HEADER_SIZE - 4] = {};
    if (read_block(r, sizeof r) == 0) return STATUS_EARLY_EOF;
    central_entry_t& e = central_entry;
    e.version_made_by = r[0];
    e.host_system = r[1];
    decode_shared_fields(r + 2, e);
    e.comment_length = get_le16(r + 28);
    e.disk_start = get_le16(r + 30);
    e.internal_attributes = get_le16(r + 32);
    e.external_attributes = get_le32(r + 34);
    e.local_header_offset = get_le32(r + 38);
    return 0;
}

int read_local_header() {
    uint8_t r[LOCAL_HEADER_SIZE - 4] = {};
    if (read_block(r, sizeof r) == 0) return STATUS_EARLY_EOF;
    local_entry_header_t& h = local_entry_header;
    decode_shared_fields(r, h);
    compressed_left = h.compressed_size;
    expected_size = h.uncompressed_size;
    if (h.flags & FLAG_DATA_DESCRIPTOR) {
        // Sizes and CRC follow the data: the central directory's values hold.
        h.crc32 = current_member->crc32;
        h.compressed_size = current_member->compressed_size;
        compressed_left = h.compressed_size;
    }
    return 0;
}

void release_extra_field() {
    std::free(extra_field);
    extra_field = nullptr;
}

namespace {

// Move the read position forward by `length` bytes, reusing the block when
// the new position lies inside it.
int skip_bytes(uint32_t length) {
    int64_t here = archive_input.block_start + (archive_input.next - archive_input.block);
    int outcome = seek_archive(here + length - archive_input.extra_bytes);
    return outcome == SEEK_OK ? 0 : 51;
}

// Print one piece of the archive comment, each byte as show_comment_byte
// shows it, staged through the window.
void show_comment_piece(const char* piece) {
    char* stage = reinterpret_cast<char*>(window);
    size_t staged = 0;
    for (const char* p = piece; *p; ++p) {
        staged += show_comment_byte(static_cast<unsigned char>(*p), stage + staged);
        if (staged >= WINDOW_SIZE - 2) {
            stage[staged] = 0;
            std::printf("%s", stage);
            staged = 0;
        }
    }
    stage[staged] = 0;
    if (staged) std::printf("%s", stage);
}

}  // namespace

int read_string(uint16_t length, int mode) {
    if (mode == STRING_NAME && length == 0) {
        // A nameless entry never keeps the name of the entry before it.
        member_name[0] = 0;
        return 0;
    }
    if (mode == STRING_EXTRA && length == 0) {
        release_extra_field();
        return 0;
    }
    if (length == 0 || mode > STRING_EXTRA || mode < 0) return 0;

    switch (mode) {
    case STRING_SKIP:
        return skip_bytes(length);

    case STRING_SHOW: {
        uint32_t remaining = length;
        while (remaining > 0) {
            uint16_t piece = remaining < TEXT_BUFFER_DATA ? static_cast<uint16_t>(remaining)
                                                          : static_cast<uint16_t>(TEXT_BUFFER_DATA);
            uint16_t got = read_block(reinterpret_cast<uint8_t*>(text_buffer), piece);
            if (got == 0) return STATUS_EARLY_EOF;
            remaining -= got;
            text_buffer[got] = 0;
            show_comment_piece(text_buffer);
        }
        std::printf("\n");
        return 0;
    }

    case STRING_NAME: {
        int status = 0;
        uint16_t kept = length;
        uint16_t excess = 0;
        if (length > MEMBER_NAME_MAX) {
            std::fprintf(stderr, "warning:  filename too long--truncating.\n");
            kept = MEMBER_NAME_MAX;
            excess = static_cast<uint16_t>(length - MEMBER_NAME_MAX);
            status = 1;
        }
        uint16_t got = read_block(reinterpret_cast<uint8_t*>(member_name), kept);
        if (got == 0) {
            member_name[0] = 0;
            return STATUS_EARLY_EOF;
        }
        member_name[got] = 0;
        if (current_member && current_member->lowercase_name) {
            for (char* p = member_name; *p; ++p)
                if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
        }
        if (current_member && current_member->volume_label && kept > 8 && member_name[8] == '.') {
            std::memmove(member_name + 8, member_name + 9, kept - 8);
        }
        if (current_member && current_member->directory_entry) {
            // Read as the directory it is, as if its name ended in '/'.
            size_t n = std::strlen(member_name);
            if (n > 0 && n < MEMBER_NAME_MAX && member_name[n - 1] != '/') {
                member_name[n] = '/';
                member_name[n + 1] = 0;
            }
        }
        if (excess) {
            std::fprintf(stderr, "[ %s ]\n", shown_name(member_name).c_str());
            if (skip_bytes(excess) != 0) return STATUS_EARLY_EOF;
        }
        return status;
    }

    case STRING_EXTRA: {
        release_extra_field();
        extra_field = static_cast<uint8_t*>(std::malloc(length));
        if (extra_field) {
            if (read_block(extra_field, length) == 0) return STATUS_EARLY_EOF;
            return 0;
        }
        std::fprintf(stderr, "warning:  extra field too long (%d).  Ignoring...\n", length);
        return skip_bytes(length);
    }
    }
    return 0;
}

uint32_t compressed_data_size(const central_entry_t& entry) {
    return entry.compressed_size - ((entry.flags & FLAG_ENCRYPTED) ? ENCRYPTION_HEADER_SIZE : 0u);
}

bool is_volume_label(const central_entry_t& entry) {
    uint16_t host = entry.host_system >= HOST_UNKNOWN ? HOST_UNKNOWN : entry.host_system;
    return (entry.external_attributes & ATTRIBUTE_VOLUME_LABEL) != 0 && host_marks_volume_labels(host);
}

bool is_dos_directory(const central_entry_t& entry) {
    uint16_t host = entry.host_system >= HOST_UNKNOWN ? HOST_UNKNOWN : entry.host_system;
    return entry.uncompressed_size == 0 && (entry.external_attributes & ATTRIBUTE_DIRECTORY) != 0 &&
           host_uses_dos_attributes(host);
}

namespace {

constexpr int SIGNATURE_FOUND = 0;
constexpr int SIGNATURE_OTHER = 1;    // four bytes read, another signature
constexpr int SIGNATURE_UNREAD = 2;   // the archive ended first

int read_signature(const uint8_t* signature, bool whole) {
    uint8_t bytes[4] = {};
    uint16_t got = read_block(bytes, 4);
    if (got == 0 || (whole && got != 4)) return SIGNATURE_UNREAD;
    return signature_is(bytes, signature) ? SIGNATURE_FOUND : SIGNATURE_OTHER;
}

}  // namespace

int read_central_signature(unsigned file_number, bool whole) {
    switch (read_signature(CENTRAL_SIGNATURE, whole)) {
    case SIGNATURE_FOUND: return STATUS_OK;
    case SIGNATURE_UNREAD: return STATUS_EARLY_EOF;
    default:
        std::fprintf(stderr, "Error:  expected central file header signature not found (file #%u).\n", file_number);
        return STATUS_SEVERE_ERROR;
    }
}

int read_end_signature(bool whole) {
    switch (read_signature(END_SIGNATURE, whole)) {
    case SIGNATURE_FOUND: return STATUS_OK;
    case SIGNATURE_UNREAD: return STATUS_EARLY_EOF;
    default:
        say_end_signature_missing();
        return STATUS_WARNING;
    }
}

void say_end_signature_missing() {
    std::fprintf(stderr, "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");
}

void reset_archive_records() {
    release_extra_field();
    end_central_record = end_central_record_t{};
    central_entry = central_entry_t{};
    local_entry_header = local_entry_header_t{};
    compressed_left = 0;
    expected_size = 0;
    member_name[0] = 0;
    archive_input = archive_input_record{};
    current_member = nullptr;
}

}  // namespace unqel
