/*
 * Turns a central entry's host number and attributes into the flags that read_member_name applies
 * to the entry's name.
 */
#include "archive/member_info.h"

#include "archive/records.h"

namespace unqel {

void collect_member_facts(const zip_central_fields& entry, bool lowercase_names, member_info& facts) {
    uint16_t host = entry.host_system;
    // Folding keeps later comparisons to known hosts: 13 stays 13, 200 becomes 14.
    if (host >= HOST_UNKNOWN) host = HOST_UNKNOWN;
    facts.host = host;

    // Hosts that keep upper-case names only.
    facts.lowercase_name = lowercase_names && (host == HOST_FAT || host == HOST_VMS || host == HOST_VM_CMS ||
                                               host == HOST_ATARI || host == HOST_CPM || host == HOST_TOPS20);
    facts.volume_label = is_volume_label(entry);
    // A label keeps its case and, below, never counts as a directory.
    if (facts.volume_label) facts.lowercase_name = false;
    facts.directory_entry = !facts.volume_label && is_dos_directory(entry);
}

}  // namespace unqel
