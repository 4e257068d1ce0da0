/*
 * Fills the record behind current_member from central_entry in two steps and decides whether the
 * entry can be extracted. The first step reads the entry and settles host, name case and volume
 * label; the second relies on that entry still being in central_entry, and returns 1 to take it or
 * 0 to skip it.
 */
#include "extract/member_info.h"

#include <cstdio>

#include "archive/records.h"
#include "cli/run_options.h"
#include "extract/output_sink.h"

namespace unqel {

// Starts null and is written through unchecked by both functions, so it must point at a record
// before either is called.
member_info* current_member = nullptr;

int collect_member_facts() {
    int status = read_central_entry();
    if (status) return status;
    uint16_t host = central_entry.host_system;
    if (host >= HOST_UNKNOWN) host = HOST_UNKNOWN;
    current_member->host = host;

    // Hosts that keep upper-case names only.
    current_member->lowercase_name = false;
    if (run_options.lowercase_names &&
        (host == 0 || host == 2 || host == 4 || host == 5 || host == 9 || host == 10))
        current_member->lowercase_name = true;

    // Hosts with DOS attributes, where bit 3 marks a volume label.
    if ((central_entry.external_attributes & 0x08) && (host == 0 || host == 5 || host == 6 || host == 11)) {
        // A label keeps its case: host 0 with attributes 0x08 ends with lowercase_name false even
        // when the option had just set it.
        current_member->volume_label = true;
        current_member->lowercase_name = false;
    } else {
        current_member->volume_label = false;
    }
    return 0;
}

// A skipped entry still leaves its encryption flag, CRC and compressed size in the record, but not
// its attributes or header offset.
int vet_entry() {
    bool quiet = run_options.quiet_level != 0;
    current_member->encrypted = (central_entry.flags & 0x0001) != 0;
    current_member->crc32 = central_entry.crc32;
    current_member->compressed_size = central_entry.compressed_size;

    unsigned v = central_entry.version_needed;
    if (central_entry.version_needed_host == 2) {
        if (v > MAX_VMS_VERSION) {
            if (!quiet)
                std::fprintf(stderr, "   skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n", member_name,
                             "VMS", v / 10, v % 10, 4u, 2u);
            return 0;
        }
        // Asked even when quiet; any answer not starting with y or Y skips the entry.
        if (!run_options.test_only && run_options.assume_yes_level == 0) {
            std::fprintf(stderr, "\n%s:  stored in VMS format.  Extract anyway? (y/n) ", member_name);
            std::fflush(stderr);
            read_answer_line();
            if (answer_buffer[0] != 'y' && answer_buffer[0] != 'Y') return 0;
        }
    } else if (v > MAX_PK_VERSION) {
        if (!quiet)
            std::fprintf(stderr, "   skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n", member_name, "PK",
                         v / 10, v % 10, 2u, 0u);
        return 0;
    }

    // Methods 0 to 6 and 8 pass; 7 and everything from 9 up is skipped.
    if (central_entry.method > 6 && central_entry.method != 8) {
        if (!quiet) std::fprintf(stderr, "   skipping: %-22s  compression method %d\n", member_name, central_entry.method);
        return 0;
    }
    if (current_member->encrypted) {
        if (!quiet) std::fprintf(stderr, "   skipping: %-22s  encrypted (not supported)\n", member_name);
        return 0;
    }
    // Keeps the low DOS attribute byte and forces the archive bit, so 0x01 becomes 0x21.
    current_member->attributes = static_cast<uint16_t>((central_entry.external_attributes & 0xFF) | 0x20);
    current_member->local_header_offset = central_entry.local_header_offset;
    return 1;
}

}  // namespace unqel
