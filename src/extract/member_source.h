#pragma once
// The current member's compressed bytes as a byte_source over the archive
// reader: first what is left of the reader's 2048-byte block, then the
// reader's large pieces, never more than the member's compressed_left in
// all. Closing it leaves the reader and compressed_left as taking the same
// bytes through the reader's block, a block at a time, would have.
#include <cstdint>

#include "core/byte_source.h"

namespace unqel {

struct archive_reader;

struct member_source {
    byte_source source;
    archive_reader* reader = nullptr;
    int64_t* compressed_left = nullptr;
    const uint8_t* run_start = nullptr;   // where the current run began
    bool in_pieces = false;               // the run is in the reader's large pieces, not its block
    int64_t taken_from_pieces = 0;
    int64_t taken = 0;                    // bytes of the member taken, the block's included
    bool file_ended = false;              // the archive file ended before the member's count did
};

// Binds `m` to the reader's position and the member's compressed_left.
void open_member_source(member_source& m, archive_reader& reader, int64_t& compressed_left);
// Brings the reader and compressed_left up to m.source.next: what was
// taken is consumed from the reader and counted off.
void close_member_source(member_source& m);

}  // namespace unqel
