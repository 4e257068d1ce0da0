#pragma once
// inflate driven straight through its seam, from memory: a byte source over
// a copy of the stream (on the heap, exactly as long as the stream, so that
// a read past it is caught under AddressSanitizer) handing it out in runs of
// chosen sizes, and a window sink that keeps what it is given in a string,
// with the size of every piece, and that can refuse a window.
//
// A member_sequence is one inflater and the window it carries from member
// to member, placed in the inflater's dictionary area (as the program places
// it) or apart from it.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_source.h"
#include "core/window_sink.h"
#include "inflate/inflate.h"

namespace memory_seam {

using window_bytes = std::array<uint8_t, unqel::WINDOW_SIZE>;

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
    bool pause_every_piece = false;   // every flush returns nonzero (the resumable decoding's pause)
};

inline int keep_piece(void* context, const uint8_t* bytes, uint32_t n) {
    memory_output& out = *static_cast<memory_output*>(context);
    out.bytes.append(reinterpret_cast<const char*>(bytes), n);
    out.pieces.push_back(n);
    if (out.pause_every_piece) return 5;
    return out.pieces.size() - 1 == out.refuse_at ? 7 : 0;
}

// How a member is fed and heard.
struct feed {
    size_t piece = SIZE_MAX;   // the runs after the first
    size_t first = 0;          // the first run; 0: a piece
    unqel::inflate_hooks hooks{};
    size_t refuse_at = SIZE_MAX;
    // Through inflate_begin and inflate_resume, pausing at every window and
    // going on (until the piece refuse_at, after which it gives up).
    bool resumed = false;
};

struct decode_result {
    unqel::inflate_result result = unqel::inflate_result::OK;
    memory_output output;
    size_t taken = 0;   // bytes of the stream behind the source's next
    int refills = 0;
    window_bytes window{};   // the window as the member left it
    int resumes = 0;         // inflate_resume calls (resumed feeds)
};

// Decodes `stream` with `decoder` into `window` (WINDOW_SIZE bytes: the
// dictionary, and at the end the window the member leaves).
inline decode_result decode_with(unqel::inflater& decoder, uint8_t* window, const std::string& stream,
                                 const feed& f) {
    decode_result d;
    d.output.refuse_at = f.refuse_at;
    const size_t size = stream.size();
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size > 0 ? size : 1]);
    if (size > 0) std::memcpy(copy.get(), stream.data(), size);
    const uint8_t* data = copy.get();
    memory_input m;
    m.end = data + size;
    m.piece = f.piece;
    const size_t first = f.first == 0 ? f.piece : f.first;
    m.source.next = data;
    m.source.count = static_cast<int32_t>(first < size ? first : size);
    m.source.refill = next_piece;
    m.source.context = &m;
    const unqel::window_sink sink{window, keep_piece, &d.output};
    if (!f.resumed) {
        d.result = unqel::inflate(decoder, m.source, sink, f.hooks);
    } else {
        d.output.pause_every_piece = true;
        unqel::inflate_begin(decoder, m.source, sink, f.hooks);
        do {
            d.result = unqel::inflate_resume(decoder);
            ++d.resumes;
        } while (d.result == unqel::inflate_result::OUTPUT_STOPPED && d.output.pieces.size() - 1 != f.refuse_at);
    }
    d.taken = static_cast<size_t>(m.source.next - data);
    d.refills = m.refills;
    std::memcpy(d.window.data(), window, unqel::WINDOW_SIZE);
    return d;
}

// Decodes `stream` in runs of `piece` bytes with a new inflater over
// `dictionary` (the window a member before left), kept apart from the
// inflater.
inline decode_result decode(const std::string& stream, size_t piece, const window_bytes& dictionary = {},
                            const unqel::inflate_hooks& hooks = {}, size_t refuse_at = SIZE_MAX,
                            bool resumed = false) {
    auto decoder = std::make_unique<unqel::inflater>();
    window_bytes window = dictionary;
    feed f;
    f.resumed = resumed;
    f.piece = piece;
    f.hooks = hooks;
    f.refuse_at = refuse_at;
    return decode_with(*decoder, window.data(), stream, f);
}

// Where a member_sequence keeps its window.
enum window_place { WINDOW_IN_DICTIONARY_AREA, WINDOW_APART };

struct member_sequence {
    std::unique_ptr<unqel::inflater> decoder = std::make_unique<unqel::inflater>();
    window_bytes apart{};
    uint8_t* window;

    explicit member_sequence(window_place place)
        : window(place == WINDOW_APART ? apart.data() : unqel::inflater_dictionary_area(*decoder)) {}

    // The next member: the window as the members before left it is its
    // dictionary.
    decode_result decode(const std::string& stream, const feed& f = {}) {
        return decode_with(*decoder, window, stream, f);
    }
};

inline const char* place_name(window_place place) {
    return place == WINDOW_APART ? "window apart" : "window in the dictionary area";
}

}  // namespace memory_seam
