#pragma once
// A decoder's output: whole 32 KiB windows handed to the owner as they are
// completed, and the window that carries the dictionary from one member to
// the next.
#include <cstdint>

namespace unqel {

constexpr uint32_t WINDOW_SIZE = 32768;

struct window_sink {
    // WINDOW_SIZE bytes: what the member before left (the dictionary a
    // distance reaching before the member's first byte copies from); at
    // the member's end its last WINDOW_SIZE bytes in their circular places
    // (the byte at output offset o at o mod WINDOW_SIZE).
    uint8_t* window = nullptr;
    // Takes n bytes of output (WINDOW_SIZE, but for the member's last
    // piece): 0, or a nonzero status that stops the decoder. Once per
    // window, never per byte.
    int (*flush)(void* context, const uint8_t* bytes, uint32_t n) = nullptr;
    void* context = nullptr;
};

}  // namespace unqel
