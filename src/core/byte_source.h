#pragma once
// A decoder's input: a run of bytes it may take straight, and a way to get
// the run after it. The owner binds it to where the bytes come from (the
// archive reader, memory) and keeps the member's bounds: a run never holds
// a byte past the member. When the decoder is done, `next` stands behind
// the last byte it took, and the owner brings its own position up to it.
#include <cstdint>

namespace unqel {

struct byte_source {
    const uint8_t* next = nullptr;   // next byte to take
    int32_t count = 0;               // bytes from `next` on that may be taken straight
    // Called only once the run is used up (`next` at its end): sets the next
    // run in next/count and returns its count, or returns 0 at the end of
    // the input, after which it is not called again. Once per run, never
    // per byte.
    int32_t (*refill)(byte_source& source) = nullptr;
    void* context = nullptr;         // the owner's
};

}  // namespace unqel
