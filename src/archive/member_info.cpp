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
    if (run_options.lowercase_names && (host == HOST_FAT || host == HOST_VMS || host == HOST_VM_CMS ||
                                        host == HOST_ATARI || host == HOST_CPM || host == HOST_TOPS20))
        current_member->lowercase_name = true;

    if (is_volume_label(central_entry)) {
        current_member->volume_label = true;
        current_member->lowercase_name = false;
    } else {
        current_member->volume_label = false;
    }
    current_member->directory_entry = !current_member->volume_label && is_dos_directory(central_entry);
    return 0;
}

}  // namespace unqel
