#pragma once
// inflate driven straight through its seam, without the archive reader: a
// byte source over a string handing it out in runs of a chosen size, and a
// window sink that keeps what it is given in a string, with the size of
// every piece, and that can refuse a window.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_source.h"
#include "core/window_sink.h"
#include "inflate/inflate.h"

namespace memory_seam {

struct memory_input {
    unqel::byte_source source;
    const uint8_t* end = nullptr;
    size_t piece = 0;
    int refills = 0;   // refill calls, the one that found the end included
};

inline int32_t next_piece(unqel::byte_source& source) {
    memory_input& m = *static_cast<memory_input*>(source.context);
    ++m.refills;
    size_t left = static_cast<size_t>(m.end - source.next);
    source.count = static_cast<int32_t>(left < m.piece ? left : m.piece);
    return source.count;
}

struct memory_output {
    std::string bytes;
    std::vector<uint32_t> pieces;
    size_t refuse_at = SIZE_MAX;   // the piece (from 0) whose flush returns a nonzero status
};

inline int keep_piece(void* context, const uint8_t* bytes, uint32_t n) {
    memory_output& out = *static_cast<memory_output*>(context);
    out.bytes.append(reinterpret_cast<const char*>(bytes), n);
    out.pieces.push_back(n);
    return out.pieces.size() - 1 == out.refuse_at ? 7 : 0;
}

struct decode_result {
    int result = -1;
    memory_output output;
    size_t taken = 0;   // bytes of the stream behind the source's next
    int refills = 0;
    std::array<uint8_t, unqel::WINDOW_SIZE> window{};
};

// Decodes `stream` in runs of `piece` bytes over `dictionary` (the window
// a member before left).
inline decode_result decode(const std::string& stream, size_t piece,
                            const std::array<uint8_t, unqel::WINDOW_SIZE>& dictionary = {},
                            const unqel::inflate_hooks& hooks = {}, size_t refuse_at = SIZE_MAX) {
    decode_result d;
    d.window = dictionary;
    d.output.refuse_at = refuse_at;
    memory_input m;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(stream.data());
    m.end = data + stream.size();
    m.piece = piece;
    m.source.next = data;
    m.source.count = static_cast<int32_t>(piece < stream.size() ? piece : stream.size());
    m.source.refill = next_piece;
    m.source.context = &m;
    const unqel::window_sink sink{d.window.data(), keep_piece, &d.output};
    d.result = unqel::inflate(m.source, sink, hooks);
    d.taken = static_cast<size_t>(m.source.next - data);
    d.refills = m.refills;
    return d;
}

}  // namespace memory_seam
