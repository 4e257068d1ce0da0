#pragma once
// The current member's compressed bytes as a byte_source over the archive
// reader: the runs are what is left of the reader's 2048-byte input block,
// never more than compressed_left, and a refill reads the next block just
// as the reader's own byte-at-a-time refill would.
#include "core/byte_source.h"

namespace unqel {

struct member_source {
    byte_source source;
    bool file_ended = false;   // the archive file ended before the member's count did
};

// Binds `m` to the reader's position and compressed_left.
void open_member_source(member_source& m);
// Brings archive_input and compressed_left up to m.source.next: what the
// decoder took is consumed from the block and counted off.
void close_member_source(member_source& m);

}  // namespace unqel
