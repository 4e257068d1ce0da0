#pragma once
// Test plumbing for the GIF writer: the program's current output stream as
// a memory stream, or as one that fails after a given number of bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "extract/output_sink.h"

namespace gif_check {

// output_stream collects into memory until taken.
struct memory_output {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* stream = nullptr;
    memory_output() {
        stream = open_memstream(&data, &size);
        unqel::output_stream = stream;
    }
    std::string take() {
        if (stream != nullptr) std::fclose(stream);
        stream = nullptr;
        unqel::output_stream = nullptr;
        return std::string(data, size);
    }
    ~memory_output() {
        if (stream != nullptr) std::fclose(stream);
        if (unqel::output_stream == stream) unqel::output_stream = nullptr;
        std::free(data);
    }
    memory_output(const memory_output&) = delete;
    memory_output& operator=(const memory_output&) = delete;
};

// Unbuffered output_stream that accepts `capacity` bytes, then fails every
// write, the way a full disk does.
struct failing_output {
    std::string written;
    size_t capacity = 0;
    int refused_writes = 0;
    std::FILE* stream = nullptr;
    static ssize_t write_bytes(void* cookie, const char* bytes, size_t n) {
        auto* self = static_cast<failing_output*>(cookie);
        if (self->written.size() + n > self->capacity) {
            ++self->refused_writes;
            return -1;
        }
        self->written.append(bytes, n);
        return static_cast<ssize_t>(n);
    }
    explicit failing_output(size_t accepted) : capacity(accepted) {
        cookie_io_functions_t io{};
        io.write = &failing_output::write_bytes;
        stream = fopencookie(this, "wb", io);
        std::setvbuf(stream, nullptr, _IONBF, 0);
        unqel::output_stream = stream;
    }
    ~failing_output() {
        std::fclose(stream);
        if (unqel::output_stream == stream) unqel::output_stream = nullptr;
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
