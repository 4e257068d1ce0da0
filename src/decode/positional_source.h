#pragma once
// A member's compressed bytes read by position (pread) from a descriptor
// into a buffer of the source's own: nothing about the descriptor changes
// (its offset included), so that any number of these read one file at once,
// on one thread (a sink that reads another member of the same archive) or
// on several. An input whose bytes stand in memory is not copied: its runs
// are the bytes where they stand, of the sizes the reads would have had.
#include <cstdint>
#include <memory>

#include "archive/archive_reader.h"
#include "core/byte_source.h"

namespace unqel {

// Bytes read by one pread: the size of the archive reader's large pieces.
constexpr int32_t POSITIONAL_PIECE_SIZE = 256 * 1024;

struct positional_source {
    byte_source source;
    int handle = -1;
    positional_input input;   // read through this instead, when it has a function
    int64_t offset = 0;     // file offset of the next byte to read
    int64_t left = 0;       // bytes of the member not yet read
    bool read_failed = false;   // a read failed or the file ended before `left` did
    int read_errno = 0;         // the failed read's errno (0: the file ended)
    std::unique_ptr<uint8_t[]> buffer;   // null for an input in memory
};

// Binds `p` to `length` bytes at `start` in the file; false when its buffer
// cannot be had (an input in memory needs none).
bool open_positional_source(positional_source& p, int handle, int64_t start, int64_t length);
// The same through `input`.
bool open_positional_source(positional_source& p, const positional_input& input, int64_t start, int64_t length);

}  // namespace unqel
