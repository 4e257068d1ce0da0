#include "extract/entry_vetting.h"

#include "archive/member_info.h"
#include "archive/records.h"
#include "extract/extraction_run.h"

namespace unqel {

int vet_entry(archive_pass& pass, const zip_central_fields& central_entry, member_info& member) {
    const run_options& options = pass.options;
    const char* const member_name = pass.member.name;
    reporter& events = pass.events;
    bool quiet = options.quiet_level != 0;
    member.encrypted = (central_entry.entry.flags & FLAG_ENCRYPTED) != 0;
    member.crc32 = central_entry.entry.crc32;
    member.compressed_size = central_entry.entry.compressed_size;

    unsigned v = central_entry.entry.version_needed;
    if (central_entry.entry.version_needed_host == HOST_VMS) {
        if (v > MAX_VMS_VERSION) {
            if (!quiet) say(events, event_code::NEEDS_NEWER_VERSION, member_name, "VMS", v, 42);
            return 0;
        }
        if (options.mode != run_mode::test && pass.run.answers.assume_yes_level == 0) {
            char answer[ANSWER_SIZE];
            events.ask(question_code::VMS_FORMAT, member_name, answer, sizeof answer);
            if (answer[0] != 'y' && answer[0] != 'Y') return 0;
        }
    } else if (v > MAX_PK_VERSION) {
        if (!quiet) say(events, event_code::NEEDS_NEWER_VERSION, member_name, "PK", v, 20);
        return 0;
    }

    if (central_entry.entry.method > LAST_OLD_METHOD && central_entry.entry.method != METHOD_DEFLATED) {
        if (!quiet) say(events, event_code::UNKNOWN_METHOD_SKIPPED, member_name, nullptr, central_entry.entry.method);
        return 0;
    }
    if (member.encrypted) {
        if (!quiet) say(events, event_code::ENCRYPTED_SKIPPED, member_name);
        return 0;
    }
    member.attributes = static_cast<uint16_t>((central_entry.external_attributes & 0xFF) | ATTRIBUTE_ARCHIVE);
    member.local_header_offset = central_entry.local_header_offset;
    return 1;
}

}  // namespace unqel
