#pragma once
// Where the GIF's bytes go: a buffer that the writers fill through an inline
// put, and a function of the buffer's owner that takes the buffer once it is
// full. It behaves as a byte-at-a-time stream does: a byte that finds the
// buffer full has the buffer written out first, so a full disk shows at the
// byte after the last one that fits. A sink without room (next == end from
// the start) hands every byte to its overflow function on its own.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace unqel {

// Whether bytes went: FAILED, the sink's owner could not write them.
enum class gif_write : uint8_t { OK, FAILED };

struct buffered_sink {
    uint8_t* next = nullptr;   // where the next byte goes
    uint8_t* end = nullptr;    // end of the room
    // Called with the byte that found no room: writes out what the buffer
    // holds, makes room again and takes the byte (or, when that write failed,
    // drops both).
    gif_write (*overflow)(buffered_sink& sink, uint8_t byte) = nullptr;
    void* context = nullptr;   // the owner's record, for the overflow function
};

// One byte.
inline gif_write put_gif_byte(buffered_sink& sink, int byte) {
    if (sink.next != sink.end) {
        *sink.next++ = static_cast<uint8_t>(byte);
        return gif_write::OK;
    }
    return sink.overflow(sink, static_cast<uint8_t>(byte));
}

// `count` bytes, the same as one put_gif_byte each, in pieces as large as the
// room allows; stops at the first failure.
inline gif_write put_gif_bytes(buffered_sink& sink, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        size_t room = static_cast<size_t>(sink.end - sink.next);
        if (room == 0) {
            if (const gif_write status = sink.overflow(sink, *bytes); status != gif_write::OK) return status;
            ++bytes;
            --count;
            continue;
        }
        size_t piece = count < room ? count : room;
        std::memcpy(sink.next, bytes, piece);
        sink.next += piece;
        bytes += piece;
        count -= piece;
    }
    return gif_write::OK;
}

}  // namespace unqel
