#include "archive/records.h"

#include <cstring>
#include <new>

#include "archive/member_info.h"
#include "core/status.h"

namespace unqel {

static_assert(MEMBER_NAME_MAX <= FINDING_TEXT_MAX, "a name as read fits a finding's text");

int read_end_record(archive_reader& reader, zip_end_fields& end_central_record) {
    uint8_t r[END_RECORD_SIZE - SIGNATURE_SIZE] = {};
    uint8_t signature[SIGNATURE_SIZE];
    if (read_block(reader, signature, SIGNATURE_SIZE) == 0) return STATUS_EARLY_EOF;
    if (read_block(reader, r, sizeof r) == 0) return STATUS_EARLY_EOF;
    end_central_record = decode_end_fields(r);
    return 0;
}

int read_central_entry(archive_reader& reader, zip_central_fields& e) {
    uint8_t r[CENTRAL_HEADER_SIZE - SIGNATURE_SIZE] = {};
    if (read_block(reader, r, sizeof r) == 0) return STATUS_EARLY_EOF;
    e = decode_central_fields(r);
    return 0;
}

int read_local_header(archive_reader& reader, local_entry_header_t& h) {
    uint8_t r[LOCAL_HEADER_SIZE - SIGNATURE_SIZE] = {};
    if (read_block(reader, r, sizeof r) == 0) return STATUS_EARLY_EOF;
    h = decode_entry_fields(r);
    return 0;
}

int skip_field(archive_reader& reader, uint32_t length) {
    if (length == 0) return 0;
    // The new position may lie inside the block held: the seek reuses it.
    int64_t here = reader_position(reader);
    seek_result outcome = seek_archive(reader, here + length - reader.extra_bytes);
    return outcome == seek_result::OK ? 0 : STATUS_EARLY_EOF;
}

int read_comment(archive_reader& reader, uint16_t length, reporter& to) {
    if (length == 0) return 0;
    std::unique_ptr<char[]> piece(new (std::nothrow) char[TEXT_PIECE_SIZE + 1]);
    if (piece == nullptr) return STATUS_NO_MEMORY;
    // A comment of 65535 bytes goes out as pieces of 65408 and 127 bytes when the reads are full;
    // a shorter read just means another round.
    uint32_t remaining = length;
    while (remaining > 0) {
        uint16_t wanted = remaining < TEXT_PIECE_SIZE ? static_cast<uint16_t>(remaining)
                                                      : static_cast<uint16_t>(TEXT_PIECE_SIZE);
        uint16_t got = read_block(reader, reinterpret_cast<uint8_t*>(piece.get()), wanted);
        if (got == 0) return STATUS_EARLY_EOF;
        remaining -= got;
        // The buffer has one byte more than a full piece, so this terminator fits even when got is
        // TEXT_PIECE_SIZE.
        piece[got] = 0;
        say(to, event_code::COMMENT_TEXT, piece.get());
    }
    say(to, event_code::COMMENT_END);
    return 0;
}

int read_member_name(archive_reader& reader, uint16_t length, const member_info* facts, char* member_name) {
    if (length == 0) {
        // A nameless entry never keeps the name of the entry before it.
        member_name[0] = 0;
        return 0;
    }
    int status = 0;
    uint16_t kept = length;
    uint16_t excess = 0;
    if (length > MEMBER_NAME_MAX) {
        note_finding(reader, event_code::NAME_TOO_LONG);
        kept = MEMBER_NAME_MAX;
        excess = static_cast<uint16_t>(length - MEMBER_NAME_MAX);
        status = 1;
    }
    uint16_t got = read_block(reader, reinterpret_cast<uint8_t*>(member_name), kept);
    if (got == 0) {
        member_name[0] = 0;
        return STATUS_EARLY_EOF;
    }
    member_name[got] = 0;
    if (facts && facts->lowercase_name) {
        for (char* p = member_name; *p; ++p)
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    }
    if (facts && facts->volume_label && kept > 8 && member_name[8] == '.') {
        std::memmove(member_name + 8, member_name + 9, kept - 8);
    }
    if (facts && facts->directory_entry) {
        // Read as the directory it is, as if its name ended in '/'.
        size_t n = std::strlen(member_name);
        if (n > 0 && n < MEMBER_NAME_MAX && member_name[n - 1] != '/') {
            member_name[n] = '/';
            member_name[n + 1] = 0;
        }
    }
    if (excess) {
        note_finding(reader, event_code::NAME_TOO_LONG_SHOWN, 0, member_name);
        if (skip_field(reader, excess) != 0) return STATUS_EARLY_EOF;
    }
    return status;
}

int read_extra_field(archive_reader& reader, uint16_t length, std::unique_ptr<uint8_t[]>& field) {
    field.reset();
    if (length == 0) return 0;
    field.reset(new (std::nothrow) uint8_t[length]);
    if (field) {
        if (read_block(reader, field.get(), length) == 0) return STATUS_EARLY_EOF;
        return 0;
    }
    note_finding(reader, event_code::EXTRA_FIELD_TOO_LONG, length);
    return skip_field(reader, length);
}

uint32_t compressed_data_size(const zip_central_fields& entry) {
    return entry.entry.compressed_size - ((entry.entry.flags & FLAG_ENCRYPTED) ? ENCRYPTION_HEADER_SIZE : 0u);
}

bool is_volume_label(const zip_central_fields& entry) {
    uint16_t host = entry.host_system >= HOST_UNKNOWN ? HOST_UNKNOWN : entry.host_system;
    // The attribute bit counts only for hosts that use it for labels; host 13 is not among them,
    // though is_dos_directory accepts it.
    return (entry.external_attributes & ATTRIBUTE_VOLUME_LABEL) != 0 && host_marks_volume_labels(host);
}

bool is_dos_directory(const zip_central_fields& entry) {
    uint16_t host = entry.host_system >= HOST_UNKNOWN ? HOST_UNKNOWN : entry.host_system;
    return entry.entry.uncompressed_size == 0 && (entry.external_attributes & ATTRIBUTE_DIRECTORY) != 0 &&
           host_uses_dos_attributes(host);
}

namespace {

constexpr int SIGNATURE_FOUND = 0;
constexpr int SIGNATURE_OTHER = 1;    // four bytes read, another signature
constexpr int SIGNATURE_UNREAD = 2;   // the archive ended first

int read_signature(archive_reader& reader, const uint8_t* signature, bool whole) {
    uint8_t bytes[4] = {};
    uint16_t got = read_block(reader, bytes, 4);
    // If only 'P' 'K' 1 is left, whole gives SIGNATURE_UNREAD; otherwise the zeroed fourth byte
    // makes it SIGNATURE_OTHER.
    if (got == 0 || (whole && got != 4)) return SIGNATURE_UNREAD;
    return signature_is(bytes, signature) ? SIGNATURE_FOUND : SIGNATURE_OTHER;
}

}  // namespace

int read_central_signature(archive_reader& reader, unsigned file_number, bool whole) {
    switch (read_signature(reader, CENTRAL_SIGNATURE, whole)) {
    case SIGNATURE_FOUND: return STATUS_OK;
    case SIGNATURE_UNREAD: return STATUS_EARLY_EOF;
    default:
        note_finding(reader, event_code::CENTRAL_SIGNATURE_MISSING, file_number);
        return STATUS_SEVERE_ERROR;
    }
}

int read_end_signature(archive_reader& reader, bool whole) {
    switch (read_signature(reader, END_SIGNATURE, whole)) {
    case SIGNATURE_FOUND: return STATUS_OK;
    case SIGNATURE_UNREAD: return STATUS_EARLY_EOF;
    default:
        note_finding(reader, event_code::END_SIGNATURE_MISSING);
        return STATUS_WARNING;
    }
}

}  // namespace unqel
