#pragma once
#include <cstdint>

namespace unqel {

// What the extraction pass keeps of a selected central entry once it has
// left the central directory for the member's local header.
struct member_info {
    uint32_t local_header_offset = 0;   // before the extra_bytes correction
    uint32_t compressed_size = 0;
    uint32_t crc32 = 0;
    uint16_t host = 0;                  // host_system, values above 13 folded to HOST_UNKNOWN
    uint16_t attributes = 0;            // DOS attribute byte to give the file (archive bit added)
    bool encrypted = false;
    bool lowercase_name = false;        // fold the name to lower case when it is read
    bool volume_label = false;          // the entry is a DOS volume label
    bool directory_entry = false;       // a DOS directory entry: its name is read ending in '/'
};

constexpr int CENTRAL_BATCH_SIZE = 64;
constexpr int MAX_PK_VERSION = 20;      // 2.0: deflate, no newer features
constexpr int MAX_VMS_VERSION = 42;

struct zip_central_fields;

// What reading an entry's name and extracting it need to know of its
// central entry: the host, the name's case folding (asked for with
// `lowercase_names`, for hosts that keep upper-case names only), whether it
// is a volume label or a DOS directory. The vetting fills in the rest.
void collect_member_facts(const zip_central_fields& entry, bool lowercase_names, member_info& facts);

}  // namespace unqel
