// The QEL archive reader for C++ (C++17 or later): the C interface of
// unqel.h with the archive's and a stream's lifetimes held by owning
// handles, entries as a range, and reads into std::string. Errors are
// statuses (unqel::library::status) with the library's message beside them;
// nothing throws.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "unqel/unqel.h"

namespace unqel::library {

using entry = unqel_entry;

struct status {
    int code = UNQEL_OK;
    std::string message;   // the extractor's texts, when code is not UNQEL_OK
    bool ok() const { return code <= UNQEL_WARNING; }
};

struct archive_closer {
    void operator()(unqel_archive* a) const { unqel_close(a); }
};
using archive = std::unique_ptr<unqel_archive, archive_closer>;

inline status status_of(const unqel_archive* a, int code) {
    return {code, code == UNQEL_OK || a == nullptr ? std::string() : std::string(unqel_error_message(a))};
}

// Opens `path`: the archive, or null with the status in `why`.
inline archive open(const std::string& path, status& why) {
    unqel_archive* a = nullptr;
    char* message = nullptr;
    const int code = unqel_open_with_message(path.c_str(), -1, &a, &message);
    why = {code, code <= UNQEL_WARNING || message == nullptr ? std::string() : std::string(message)};
    unqel_free(message);
    return archive(a);
}

// The archive's entries, each got through unqel_entry_at() (the library's
// struct may be longer than this header's: it is never stepped over by
// sizeof).
struct entry_range {
    const unqel_archive* a = nullptr;
    struct iterator {
        using iterator_category = std::forward_iterator_tag;
        using value_type = entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const entry*;
        using reference = const entry&;
        const unqel_archive* a = nullptr;
        size_t index = 0;
        const entry& operator*() const { return *unqel_entry_at(a, index); }
        const entry* operator->() const { return unqel_entry_at(a, index); }
        iterator& operator++() {
            ++index;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++index;
            return before;
        }
        bool operator==(const iterator& other) const { return index == other.index; }
        bool operator!=(const iterator& other) const { return index != other.index; }
    };
    size_t size() const { return unqel_entry_count(a); }
    bool empty() const { return size() == 0; }
    const entry& operator[](size_t index) const { return *unqel_entry_at(a, index); }
    iterator begin() const { return {a, 0}; }
    iterator end() const { return {a, size()}; }
};

inline entry_range entries(const archive& a) { return {a.get()}; }

// The index of the entry stored under exactly `name`, or false.
inline bool find(const archive& a, std::string_view name, size_t& index) {
    return unqel_find_entry(a.get(), name.data(), name.size(), &index) == UNQEL_OK;
}

struct stream_closer {
    void operator()(unqel_stream* s) const { unqel_entry_close(s); }
};
using stream = std::unique_ptr<unqel_stream, stream_closer>;

// The entry opened for pull reads (unqel_entry_read), or null with the
// status in `why`.
inline stream open_entry(const archive& a, size_t index, status& why, bool raw = false) {
    unqel_stream* s = nullptr;
    const int code = unqel_entry_open(a.get(), index, raw ? UNQEL_READ_RAW : 0, &s);
    why = status_of(a.get(), code);
    return stream(s);
}

// Up to `n` bytes: the count, 0 at the end; a failure sets `why`.
inline size_t read_some(const stream& s, void* buffer, size_t n, status& why) {
    const long got = unqel_entry_read(s.get(), buffer, n);
    if (got >= 0) return static_cast<size_t>(got);
    why = {static_cast<int>(-got), unqel_stream_error_message(s.get())};
    return 0;
}

inline std::string_view name_of(const entry& e) { return {e.name, e.name_length}; }

inline std::string_view comment(const archive& a) {
    size_t length = 0;
    const char* text = unqel_archive_comment(a.get(), &length);
    return {text, length};
}

// The entry's data (for a .gif entry the GIF89a file, or with `raw` its
// stored bytes), appended to `into`.
inline status read(const archive& a, size_t index, std::string& into, bool raw = false) {
    const int code = unqel_read(
        a.get(), index, raw ? UNQEL_READ_RAW : 0,
        [](void* context, const void* bytes, size_t n) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), n);
            return 0;
        },
        &into);
    return status_of(a.get(), code);
}

// The entry's bytes as they stand in the archive (UNQEL_READ_COMPRESSED),
// appended to `into`.
inline status read_compressed(const archive& a, size_t index, std::string& into) {
    const int code = unqel_read(
        a.get(), index, UNQEL_READ_COMPRESSED,
        [](void* context, const void* bytes, size_t n) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), n);
            return 0;
        },
        &into);
    return status_of(a.get(), code);
}

inline status test(const archive& a, size_t index) { return status_of(a.get(), unqel_test(a.get(), index)); }

inline status extract(const archive& a, size_t index, const std::string& directory, bool overwrite = false) {
    return status_of(a.get(), unqel_extract(a.get(), index, directory.c_str(), overwrite ? 1 : 0));
}

inline status extract_all(const archive& a, const std::string& directory, bool overwrite = false) {
    return status_of(a.get(), unqel_extract_all(a.get(), directory.c_str(), overwrite ? 1 : 0));
}

}  // namespace unqel::library
