// The QEL archive reader for C++: the C interface of unqel.h with the
// archive's lifetime held by an owning handle, entries as a span, and reads
// into std::string. Errors are statuses (unqel::library::status) with the
// extractor's message beside them; nothing throws.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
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
    const int code = unqel_open(path.c_str(), &a);
    why = {code, code <= UNQEL_WARNING ? std::string() : std::string("cannot open ") + path};
    return archive(a);
}

inline std::span<const entry> entries(const archive& a) {
    const size_t n = unqel_entry_count(a.get());
    return n == 0 ? std::span<const entry>() : std::span<const entry>(unqel_entry_at(a.get(), 0), n);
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

inline status test(const archive& a, size_t index) { return status_of(a.get(), unqel_test(a.get(), index)); }

inline status extract(const archive& a, size_t index, const std::string& directory, bool overwrite = false) {
    return status_of(a.get(), unqel_extract(a.get(), index, directory.c_str(), overwrite ? 1 : 0));
}

inline status extract_all(const archive& a, const std::string& directory, bool overwrite = false) {
    return status_of(a.get(), unqel_extract_all(a.get(), directory.c_str(), overwrite ? 1 : 0));
}

}  // namespace unqel::library
