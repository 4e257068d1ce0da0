#pragma once
// Test plumbing for the GIF writers: buffered sinks that collect into memory,
// or that accept a given number of bytes and then fail, as a full disk does.
#include <cstdint>
#include <string>

#include "gif/buffered_sink.h"

namespace gif_check {

// Collects into memory until taken, through a small buffer so that the
// writers fill it many times over.
struct memory_output {
    std::string collected;
    uint8_t buffer[61] = {};
    unqel::buffered_sink sink;
    static unqel::gif_write overflow(unqel::buffered_sink& sink, uint8_t byte) {
        auto* self = static_cast<memory_output*>(sink.context);
        self->collected.append(reinterpret_cast<const char*>(self->buffer), static_cast<size_t>(sink.next - self->buffer));
        sink.next = self->buffer;
        *sink.next++ = byte;
        return unqel::gif_write::OK;
    }
    memory_output() {
        sink.next = buffer;
        sink.end = buffer + sizeof buffer;
        sink.overflow = &memory_output::overflow;
        sink.context = this;
    }
    std::string take() {
        collected.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(sink.next - buffer));
        sink.next = buffer;
        std::string all;
        all.swap(collected);
        return all;
    }
    memory_output(const memory_output&) = delete;
    memory_output& operator=(const memory_output&) = delete;
};

// A sink without a buffer that accepts `capacity` bytes, then fails every
// write.
struct failing_output {
    std::string written;
    size_t capacity = 0;
    int refused_writes = 0;
    unqel::buffered_sink sink;
    static unqel::gif_write write_byte(unqel::buffered_sink& sink, uint8_t byte) {
        auto* self = static_cast<failing_output*>(sink.context);
        if (self->written.size() + 1 > self->capacity) {
            ++self->refused_writes;
            return unqel::gif_write::FAILED;
        }
        self->written += static_cast<char>(byte);
        return unqel::gif_write::OK;
    }
    explicit failing_output(size_t accepted) : capacity(accepted) {
        sink.overflow = &failing_output::write_byte;
        sink.context = this;
    }
    failing_output(const failing_output&) = delete;
    failing_output& operator=(const failing_output&) = delete;
};

inline std::string hex_bytes(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string from_hex(const std::string& text) {
    std::string out;
    int high = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        if (high < 0) high = v;
        else { out += static_cast<char>(high * 16 + v); high = -1; }
    }
    return out;
}

}  // namespace gif_check
