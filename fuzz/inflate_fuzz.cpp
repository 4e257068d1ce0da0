// Feeds one input to inflate as one member's deflated bytes, straight from
// memory through the decoder's byte source and window sink. Whatever the
// bytes, the decoder must end with one of its results, stay inside its
// buffers and hand over only whole windows (but for a good member's last
// piece). The input is decoded twice, in runs that meet it at different
// places (first runs like the archive reader's 2048-byte blocks at a phase
// that moves with the input's size, then runs of 7 bytes): both must give
// the same result, output and window left behind, and for a good member
// the same bytes taken. (A member found bad has taken the bytes its bit
// buffer read ahead, which depend on where the runs end: whole words where
// a run has eight bytes left, single bytes near its end. Nothing reads
// past a bad member: the next one is found by its recorded offset.) Every run
// has an inflater of its own, made for it, and a cleared window, so no input
// depends on the one before it.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/byte_source.h"
#include "core/window_sink.h"
#include "inflate/inflate.h"

namespace {

struct memory_input {
    unqel::byte_source source;
    const uint8_t* end = nullptr;
    size_t piece = 0;
};

int32_t next_piece(unqel::byte_source& source) {
    const memory_input& m = *static_cast<const memory_input*>(source.context);
    size_t left = static_cast<size_t>(m.end - source.next);
    source.count = static_cast<int32_t>(left < m.piece ? left : m.piece);
    return source.count;
}

struct output_seen {
    uint64_t hash = 14695981039346656037u;   // FNV-1a of every byte flushed
    uint64_t bytes = 0;
    bool short_piece = false;                // a piece of less than a window was flushed
    bool misfit = false;                     // a piece after a short one, or a piece too big
};

int take_window(void* context, const uint8_t* bytes, uint32_t n) {
    output_seen& seen = *static_cast<output_seen*>(context);
    if (seen.short_piece || n > unqel::WINDOW_SIZE) seen.misfit = true;
    if (n < unqel::WINDOW_SIZE) seen.short_piece = true;
    for (uint32_t i = 0; i < n; ++i) seen.hash = (seen.hash ^ bytes[i]) * 1099511628211u;
    seen.bytes += n;
    return 0;
}

struct decoded {
    unqel::inflate_result result = unqel::inflate_result::OK;
    output_seen seen;
    size_t taken = 0;
    std::array<uint8_t, unqel::WINDOW_SIZE> window{};
};

void decode(const uint8_t* data, size_t size, size_t first, size_t piece, decoded& d) {
    auto decoder = std::make_unique<unqel::inflater>();
    d.seen = output_seen{};
    d.window.fill(0);
    memory_input m;
    m.end = data + size;
    m.piece = piece;
    m.source.next = data;
    m.source.count = static_cast<int32_t>(first < size ? first : size);
    m.source.refill = next_piece;
    m.source.context = &m;
    const unqel::window_sink sink{d.window.data(), take_window, &d.seen};
    d.result = unqel::inflate(*decoder, m.source, sink, unqel::inflate_hooks{});
    d.taken = static_cast<size_t>(m.source.next - data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static decoded blocks;
    static decoded sevens;
    decode(data, size, 2048 - size % 2053 % 2048, 2048, blocks);
    decode(data, size, 7, 7, sevens);
    if (blocks.result < unqel::inflate_result::OK || blocks.result > unqel::inflate_result::BAD_BLOCK) __builtin_trap();
    if (blocks.seen.misfit || (blocks.result != unqel::inflate_result::OK && blocks.seen.short_piece)) __builtin_trap();
    if (blocks.taken > size) __builtin_trap();
    if (sevens.result != blocks.result || sevens.seen.hash != blocks.seen.hash ||
        sevens.seen.bytes != blocks.seen.bytes || sevens.window != blocks.window)
        __builtin_trap();
    if (blocks.result == unqel::inflate_result::OK && sevens.taken != blocks.taken)
        __builtin_trap();
    return 0;
}
