#include "extract/entry_vetting.h"

#include <cstdio>

#include "archive/member_info.h"
#include "archive/records.h"
#include "core/run_state.h"
#include "extract/output_sink.h"

namespace unqel {

int vet_entry() {
    bool quiet = run_options.quiet_level != 0;
    current_member->encrypted = (central_entry.flags & FLAG_ENCRYPTED) != 0;
    current_member->crc32 = central_entry.crc32;
    current_member->compressed_size = central_entry.compressed_size;

    unsigned v = central_entry.version_needed;
    if (central_entry.version_needed_host == HOST_VMS) {
        if (v > MAX_VMS_VERSION) {
            if (!quiet)
                std::fprintf(stderr, "   skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n", shown_name(member_name).c_str(),
                             "VMS", v / 10, v % 10, 4u, 2u);
            return 0;
        }
        if (!run_options.test_only && run_options.assume_yes_level == 0) {
            std::fprintf(stderr, "\n%s:  stored in VMS format.  Extract anyway? (y/n) ", shown_name(member_name).c_str());
            std::fflush(stderr);
            read_answer_line();
            if (answer_buffer[0] != 'y' && answer_buffer[0] != 'Y') return 0;
        }
    } else if (v > MAX_PK_VERSION) {
        if (!quiet)
            std::fprintf(stderr, "   skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n", shown_name(member_name).c_str(), "PK",
                         v / 10, v % 10, 2u, 0u);
        return 0;
    }

    if (central_entry.method > LAST_OLD_METHOD && central_entry.method != METHOD_DEFLATED) {
        if (!quiet) std::fprintf(stderr, "   skipping: %-22s  compression method %d\n", shown_name(member_name).c_str(), central_entry.method);
        return 0;
    }
    if (current_member->encrypted) {
        if (!quiet) std::fprintf(stderr, "   skipping: %-22s  encrypted (not supported)\n", shown_name(member_name).c_str());
        return 0;
    }
    current_member->attributes = static_cast<uint16_t>((central_entry.external_attributes & 0xFF) | ATTRIBUTE_ARCHIVE);
    current_member->local_header_offset = central_entry.local_header_offset;
    return 1;
}

}  // namespace unqel
