/*
 * Passes decoded pieces on to a descriptor, a callback or a string, and turns each one's failure
 * into a stop, with the reason left in the sink's fields.
 */
#include "decode/sinks.h"

#include <cerrno>
#include <new>
#include <unistd.h>

namespace unqel {

bool write_all(int handle, const uint8_t* bytes, uint32_t n, uint64_t& position) {
    while (n > 0) {
        ssize_t written = ::write(handle, bytes, n);
        if (written < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, since repeating it could loop forever. `position`
        // still counts what went before.
        if (written <= 0) return false;
        bytes += written;
        n -= static_cast<uint32_t>(written);
        position += static_cast<uint64_t>(written);
    }
    return true;
}

sink_step descriptor_sink::write(const uint8_t* bytes, uint32_t n) {
    if (write_all(handle, bytes, n, position)) return sink_step::go_on;
    failed = true;
    return sink_step::stop;
}

sink_step callback_sink::write(const uint8_t* bytes, uint32_t n) {
    returned = take(context, bytes, n);
    return returned == 0 ? sink_step::go_on : sink_step::stop;
}

sink_step memory_sink::write(const uint8_t* piece, uint32_t n) {
    // Bytes already in the string count against the limit: with limit 100 and 90 held, a piece of
    // 11 is refused whole.
    if (n > limit - bytes.size()) {
        overflowed = true;
        return sink_step::stop;
    }
    try {
        bytes.append(reinterpret_cast<const char*>(piece), n);
    } catch (const std::bad_alloc&) {
        no_memory = true;
        return sink_step::stop;
    }
    return sink_step::go_on;
}

}  // namespace unqel
