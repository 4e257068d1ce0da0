#pragma once
// Where the bytes of a member go while they are made: a function and its
// context. The function returns 0, or a pack status that stops the maker.
#include <cstddef>
#include <cstdint>

#include "pack/pack_status.h"

namespace qelpack {

struct byte_sink {
    pack_status (*put)(void* context, const uint8_t* data, size_t size) = nullptr;
    void* context = nullptr;
};

inline pack_status sink_put(const byte_sink& sink, const uint8_t* data, size_t size) {
    return size == 0 ? pack_status::OK : sink.put(sink.context, data, size);
}

}  // namespace qelpack
