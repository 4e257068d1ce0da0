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

// The record every name-reading and finishing step works on.
extern member_info* current_member;

// Reads the central entry whose signature was just checked and keeps in
// current_member what its extraction needs (host, name case, volume label):
// 0, or the status of a short read.
int collect_member_facts();

}  // namespace unqel
