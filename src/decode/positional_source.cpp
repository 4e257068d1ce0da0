/*
 * Serves a bounded range of a file, or of an input in memory, as the runs of a byte_source.
 * Opening reads nothing: it records the range and installs the refill function, which then fetches
 * one run per call and moves offset and left together. A refill returning 0 means the range is
 * used up, unless read_failed is set.
 */
#include "decode/positional_source.h"

#include <cerrno>
#include <new>
#include <unistd.h>

namespace unqel {

namespace {

// The next run of an input in memory: up to a piece of the bytes where
// they stand; past their end, the end of the file.
int32_t refill_in_place(positional_source& p, int64_t wanted) {
    byte_source& source = p.source;
    // An offset outside the input gives 0 here, so a range that outruns the bytes counts as a
    // failed read with read_errno left at 0. With size 1000 and offset 900, the run is at most 100
    // bytes.
    const int64_t available = p.offset >= 0 && p.offset < p.input.size ? p.input.size - p.offset : 0;
    if (available <= 0) {
        p.read_failed = true;
        return 0;
    }
    const int64_t run = wanted < available ? wanted : available;
    source.next = p.input.bytes + p.offset;
    p.offset += run;
    p.left -= run;
    return source.count = static_cast<int32_t>(run);
}

int32_t refill_by_position(byte_source& source) {
    positional_source& p = *static_cast<positional_source*>(source.context);
    source.next = p.buffer.get();
    source.count = 0;
    // A failure is final: later refills return 0 without reading again.
    if (p.left <= 0 || p.read_failed) return 0;
    const int64_t wanted = p.left < POSITIONAL_PIECE_SIZE ? p.left : POSITIONAL_PIECE_SIZE;
    if (p.input.bytes != nullptr) return refill_in_place(p, wanted);
    ssize_t got;
    if (p.input.read_at != nullptr) {
        got = p.input.read_at(p.input.context, p.buffer.get(), static_cast<size_t>(wanted), p.offset);
    } else {
        do {
            got = ::pread(p.handle, p.buffer.get(), static_cast<size_t>(wanted), static_cast<off_t>(p.offset));
        } while (got < 0 && errno == EINTR);
    }
    if (got <= 0) {
        p.read_failed = true;
        // read_at hands back its error as a negated errno, while pread leaves it in errno. A got
        // of 0 with bytes still due keeps read_errno at 0.
        if (got < 0) p.read_errno = p.input.read_at != nullptr ? static_cast<int>(-got) : errno;
        return 0;
    }
    p.offset += got;
    p.left -= got;
    return source.count = static_cast<int32_t>(got);
}

}  // namespace

bool open_positional_source(positional_source& p, int handle, int64_t start, int64_t length) {
    p.handle = handle;
    p.input = positional_input{};
    p.offset = start;
    p.left = length > 0 ? length : 0;
    p.read_failed = false;
    p.read_errno = 0;
    p.buffer.reset(new (std::nothrow) uint8_t[POSITIONAL_PIECE_SIZE]);
    p.source = byte_source{};
    p.source.next = p.buffer.get();
    p.source.refill = refill_by_position;
    // The refill finds its state through this address, so `p` must stay where it is while the
    // source is in use.
    p.source.context = &p;
    return p.buffer != nullptr;
}

bool open_positional_source(positional_source& p, const positional_input& input, int64_t start, int64_t length) {
    if (input.bytes == nullptr) {
        const bool opened = open_positional_source(p, -1, start, length);
        // Set after the call, which clears p.input.
        p.input = input;
        return opened;
    }
    p.handle = -1;
    p.input = input;
    p.offset = start;
    p.left = length > 0 ? length : 0;
    p.read_failed = false;
    p.read_errno = 0;
    p.buffer.reset();
    p.source = byte_source{};
    p.source.next = input.bytes;
    p.source.refill = refill_by_position;
    p.source.context = &p;
    return true;
}

}  // namespace unqel
