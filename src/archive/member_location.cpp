#include "archive/member_location.h"

#include "archive/zip_layout.h"
#include "core/status.h"

namespace unqel {

namespace {

struct search {
    archive_reader& reader;
    unsigned file_number;
    member_data_place place;
};

void note(search& s, event_code code, const char* what = nullptr, int64_t offset = 0, int status = -1) {
    data_finding& f = s.place.findings[s.place.finding_count++];
    f.has_event = true;
    f.event.code = code;
    if (code == event_code::SEEK_BEFORE_ARCHIVE) {
        f.event.text[0] = s.reader.name;
    } else if (code == event_code::BAD_MEMBER_OFFSET) {
        f.event.text[0] = what;
        f.event.number[0] = s.file_number;
        f.event.number[1] = offset;
    }
    f.status = status;
}

void note_status(search& s, int status) {
    data_finding& f = s.place.findings[s.place.finding_count++];
    f.status = status;
}

member_data_place ending(search& s, data_search result) {
    s.place.result = result;
    return s.place;
}

// The four signature bytes at the reader's position: 1 they are a local
// header's, 0 other bytes, -1 the file ended first.
int local_signature_here(archive_reader& reader) {
    uint8_t signature[SIGNATURE_SIZE] = {};
    if (read_block(reader, signature, SIGNATURE_SIZE) == 0) return -1;
    return signature_is(signature, LOCAL_SIGNATURE) ? 1 : 0;
}

}  // namespace

member_data_place locate_member_data(archive_reader& reader, uint32_t local_header_offset, unsigned file_number,
                                     correction_memory& correction) {
    search s{reader, file_number, {}};
    const int64_t offset = local_header_offset;
    seek_result outcome = seek_archive(reader, offset);
    if (outcome == seek_result::BEFORE_START) {
        note(s, event_code::SEEK_BEFORE_ARCHIVE);
        if (file_number != 0 || reader.extra_bytes == 0) {
            note_status(s, STATUS_SEVERE_ERROR);
            return ending(s, data_search::NEXT_MEMBER);
        }
        note(s, event_code::RECOMPENSATING, nullptr, 0, STATUS_FORMAT_ERROR);
        correction.saved = reader.extra_bytes;
        reader.extra_bytes = 0;
        outcome = seek_archive(reader, offset);
        if (outcome == seek_result::BEFORE_START) {
            note(s, event_code::SEEK_BEFORE_ARCHIVE, nullptr, 0, STATUS_SEVERE_ERROR);
            return ending(s, data_search::NEXT_MEMBER);
        }
    }
    // Named as the correction stood at the first try.
    const int64_t target = offset + reader.extra_bytes;
    if (outcome == seek_result::READ_FAILED) {
        note(s, event_code::BAD_MEMBER_OFFSET, "lseek", target - target % INPUT_BLOCK_SIZE, STATUS_SEVERE_ERROR);
        return ending(s, data_search::NEXT_MEMBER);
    }
    int found = local_signature_here(reader);
    if (found < 0) {
        note(s, event_code::BAD_MEMBER_OFFSET, "EOF", target, STATUS_SEVERE_ERROR);
        return ending(s, data_search::NEXT_MEMBER);
    }
    if (found > 0) return ending(s, data_search::FOUND);

    note(s, event_code::BAD_MEMBER_OFFSET, "local header sig", target, STATUS_FORMAT_ERROR);
    const bool first_with_correction = file_number == 0 && reader.extra_bytes != 0;
    const bool correction_dropped = reader.extra_bytes == 0 && correction.saved != 0;
    if (!first_with_correction && !correction_dropped) return ending(s, data_search::NEXT_MEMBER);

    note(s, event_code::RECOMPENSATING);
    if (reader.extra_bytes != 0) {
        correction.saved = reader.extra_bytes;
        reader.extra_bytes = 0;
    } else {
        reader.extra_bytes = correction.saved;
    }
    outcome = seek_archive(reader, offset);
    if (outcome == seek_result::BEFORE_START) {
        note(s, event_code::SEEK_BEFORE_ARCHIVE, nullptr, 0, STATUS_SEVERE_ERROR);
        return ending(s, data_search::END_PASS);
    }
    if (outcome == seek_result::READ_FAILED) {
        note_status(s, STATUS_EARLY_EOF);
        return ending(s, data_search::END_PASS);
    }
    found = local_signature_here(reader);
    if (found < 0) {
        note(s, event_code::BAD_MEMBER_OFFSET, "EOF", target, STATUS_SEVERE_ERROR);
        return ending(s, data_search::NEXT_MEMBER);
    }
    if (found == 0) {
        note(s, event_code::BAD_MEMBER_OFFSET, "local header sig", target, STATUS_SEVERE_ERROR);
        return ending(s, data_search::NEXT_MEMBER);
    }
    return ending(s, data_search::FOUND);
}

}  // namespace unqel
