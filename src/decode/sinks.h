#pragma once
// The sinks of the decode stage's own floor: nothing (a test), a descriptor
// (a pipe), a caller's function (the library's readers) and memory. The
// sinks that make files live with the extraction.
#include <cstdint>
#include <string>

#include "decode/member_sink.h"

namespace unqel {

// Takes everything and keeps nothing.
struct null_sink final : member_sink {
    uint64_t taken = 0;
    sink_step write(const uint8_t*, uint32_t n) override {
        taken += n;
        return sink_step::go_on;
    }
};

// Writes every piece whole to a descriptor (continuing after a partial
// write that made progress); a failed write stops, with `failed` set.
struct descriptor_sink final : member_sink {
    int handle = -1;
    uint64_t position = 0;   // bytes that went
    bool failed = false;
    explicit descriptor_sink(int h) : handle(h) {}
    sink_step write(const uint8_t* bytes, uint32_t n) override;
};

// A caller's function: 0 to go on, anything else to stop (kept in
// `returned`).
struct callback_sink final : member_sink {
    int (*take)(void* context, const void* bytes, size_t size) = nullptr;
    void* context = nullptr;
    int returned = 0;
    callback_sink(int (*t)(void*, const void*, size_t), void* c) : take(t), context(c) {}
    sink_step write(const uint8_t* bytes, uint32_t n) override;
};

// Appends to a string of the caller's, up to `limit` bytes in all: a piece
// that would go beyond stops, with `overflowed` set (and memory that runs
// out stops too, with `no_memory`).
struct memory_sink final : member_sink {
    std::string& bytes;
    uint64_t limit;
    bool overflowed = false;
    bool no_memory = false;
    explicit memory_sink(std::string& into, uint64_t most = UINT64_MAX) : bytes(into), limit(most) {}
    sink_step write(const uint8_t* piece, uint32_t n) override;
};

// One write call for the n bytes, continued after a partial write that made
// progress (a signal, a pipe), not after a failed or empty one; `position`
// counts the bytes that went. True when all went.
bool write_all(int handle, const uint8_t* bytes, uint32_t n, uint64_t& position);

}  // namespace unqel
