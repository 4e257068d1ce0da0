#include "archive/member_info.h"

#include "archive/records.h"
#include "core/run_state.h"

namespace unqel {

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
        current_member->volume_label = true;
        current_member->lowercase_name = false;
    } else {
        current_member->volume_label = false;
    }
    return 0;
}

}  // namespace unqel
