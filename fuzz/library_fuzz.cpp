// Feeds one input as an archive to the library's C interface, as a program
// of its own would call it: opened by path (the input written to a file),
// from a descriptor of an in-memory file, with the opening's messages, and
// as a second object over the same file; on each, every entry walked,
// read (as the extractor writes it and raw), read into memory, tested and
// extracted, then the whole archive extracted twice over the first
// extraction (keeping and replacing the files). Every call must end with
// one of the exit statuses, hand back the same bytes for the same read,
// keep every entry's pointers valid, close what it opened and leave
// nothing behind but the extracted files, which go after each input.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness_support.h"
#include "unqel/unqel.h"

namespace fs = std::filesystem;

namespace {

// A read stops here: a small input may still inflate a thousandfold.
constexpr size_t READ_LIMIT = 64u << 20;

struct scratch_paths {
    std::string base;      // holds the two below and, during a call, the library's own scratch files
    std::string archive;   // the input as a file
    std::string out;       // the extraction root
};

const scratch_paths& scratch() {
    static const fuzz_support::scratch_directory directory("unqel-library-fuzz");
    static const scratch_paths paths = [] {
        if (directory.path.empty()) {
            std::perror("scratch directory");
            std::abort();
        }
        // The library's own scratch files (a GIF entry is read through
        // one) go below the harness's directory, where the check after
        // each input sees whether they were removed.
        ::setenv("TMPDIR", directory.path.c_str(), 1);
        return scratch_paths{directory.path, directory.path + "/archive.qel", directory.path + "/out"};
    }();
    return paths;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "library_fuzz: %s\n", what);
    std::fflush(stderr);
    __builtin_trap();
}

bool known_status(int status) {
    switch (status) {
    case UNQEL_OK:
    case UNQEL_WARNING:
    case UNQEL_FORMAT_ERROR:
    case UNQEL_SEVERE_ERROR:
    case UNQEL_NO_MEMORY:
    case 5:   // out of memory in the extraction pass, the extractor's own status
    case UNQEL_NO_ARCHIVE:
    case UNQEL_BAD_ARGUMENT:
    case UNQEL_NOTHING_DONE:
    case UNQEL_WRITE_FAILED:
    case UNQEL_EARLY_EOF: return true;
    default: return false;
    }
}

void check_status(int status, const char* call) {
    if (!known_status(status)) {
        std::fprintf(stderr, "library_fuzz: %s returned %d\n", call, status);
        fail("a status that is no exit status");
    }
}

struct collected {
    std::string bytes;
    bool stopped = false;
};

int collect(void* context, const void* bytes, size_t size) {
    collected& c = *static_cast<collected*>(context);
    if (bytes == nullptr && size > 0) fail("a sink piece without bytes");
    if (c.bytes.size() + size > READ_LIMIT) {
        c.stopped = true;
        return 1;
    }
    c.bytes.append(static_cast<const char*>(bytes), size);
    return 0;
}

// The entry's facts as the walk gives them: the pointers the header
// promises, each text ending where its length says.
void check_entry(const unqel_entry* e) {
    if (e == nullptr) fail("no entry within the count");
    if (e->name == nullptr || e->name[e->name_length] != 0) fail("an entry's name not as long as it says");
    if (e->comment == nullptr || e->comment[e->comment_length] != 0) fail("an entry's comment not as long as it says");
    if (e->extra == nullptr && e->extra_length > 0) fail("an entry's extra field missing");
    volatile unsigned char last = 0;
    for (size_t i = 0; i < e->extra_length; ++i) last = static_cast<unsigned char>(last ^ e->extra[i]);
    if (e->is_directory != 0 && e->is_gif != 0) fail("an entry both a directory and a GIF");
}

// One read of an entry, through a sink and into memory: the same bytes
// both ways when both succeed.
void read_entry(unqel_archive* archive, size_t index, int flags) {
    collected through_sink;
    const int status = unqel_read(archive, index, flags, collect, &through_sink);
    check_status(status, "unqel_read");
    if (unqel_error_message(archive) == nullptr) fail("no message text");
    if (through_sink.stopped) {
        if (status <= UNQEL_WARNING) fail("a read that the sink stopped reported success");
        return;
    }
    void* data = nullptr;
    size_t size = 0;
    const int again = unqel_read_alloc(archive, index, flags, &data, &size);
    check_status(again, "unqel_read_alloc");
    if (again <= UNQEL_WARNING) {
        if (data == nullptr) fail("a read into memory without its buffer");
        if (status <= UNQEL_WARNING &&
            (size != through_sink.bytes.size() || std::memcmp(data, through_sink.bytes.data(), size) != 0))
            fail("a read into memory gave other bytes than the read through a sink");
    } else if (data != nullptr) {
        fail("a failed read into memory handed back a buffer");
    }
    // Each read starts from the object as it was opened: a correction one
    // read found (bytes in front, re-compensated) is not kept for the next.
    if (again != status) fail("the same read twice gave two statuses");
    unqel_free(data);
}

void walk(unqel_archive* archive, bool extract) {
    const scratch_paths& p = scratch();
    size_t length = 0;
    const char* comment = unqel_archive_comment(archive, &length);
    if (comment == nullptr || comment[length] != 0) fail("the archive comment not as long as it says");
    (void)unqel_bytes_in_front(archive);
    const size_t count = unqel_entry_count(archive);
    if (unqel_entry_at(archive, count) != nullptr) fail("an entry past the count");
    for (size_t i = 0; i < count; ++i) {
        check_entry(unqel_entry_at(archive, i));
        check_status(unqel_entry_supported(archive, i), "unqel_entry_supported");
        read_entry(archive, i, 0);
        read_entry(archive, i, UNQEL_READ_RAW);
        check_status(unqel_test(archive, i), "unqel_test");
        if (extract) check_status(unqel_extract(archive, i, p.out.c_str(), 1), "unqel_extract");
    }
    if (extract) {
        check_status(unqel_extract_all(archive, p.out.c_str(), 0), "unqel_extract_all");
        check_status(unqel_extract_all(archive, p.out.c_str(), 1), "unqel_extract_all");
    }
    // The calls leave the entries as the walk found them.
    for (size_t i = 0; i < count; ++i) check_entry(unqel_entry_at(archive, i));
}

// The input in a file of memory's own, for the descriptor opening.
int memory_file(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("library-fuzz", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return fd;
}

// Nothing but the archive file and the extraction root stays in the
// scratch directory after the calls (the library removed its own files).
void check_nothing_left(const scratch_paths& p) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(p.base, ignored)) {
        const std::string path = entry.path().string();
        if (path != p.archive && path != p.out) {
            std::fprintf(stderr, "library_fuzz: left behind: %s\n", path.c_str());
            fail("a call left a file of its own behind");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const scratch_paths& p = scratch();
    std::FILE* f = std::fopen(p.archive.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0 && std::fwrite(data, 1, size, f) != size) {
        std::fclose(f);
        return 0;
    }
    std::fclose(f);
    const int descriptors_before = fuzz_support::open_descriptor_count();

    // By path: every call, the extractions too.
    unqel_archive* by_path = nullptr;
    const int opened = unqel_open(p.archive.c_str(), &by_path);
    check_status(opened, "unqel_open");
    if ((by_path != nullptr) != (opened <= UNQEL_WARNING)) fail("an opening's object and status disagree");
    if (by_path != nullptr) {
        walk(by_path, true);
        // A second object over the same file reads as the first.
        unqel_archive* copy = nullptr;
        check_status(unqel_reopen(by_path, &copy), "unqel_reopen");
        if (copy != nullptr) {
            if (unqel_entry_count(copy) != unqel_entry_count(by_path)) fail("a second object with other entries");
            walk(copy, false);
            unqel_close(copy);
        }
        unqel_close(by_path);
    }

    // From a descriptor of a file in memory, with the opening's messages.
    const int fd = memory_file(data, size);
    if (fd >= 0) {
        unqel_archive* by_descriptor = nullptr;
        char* message = nullptr;
        const int status = unqel_open_with_message(nullptr, fd, &by_descriptor, &message);
        check_status(status, "unqel_open_with_message");
        if ((by_descriptor != nullptr) != (status <= UNQEL_WARNING)) fail("an opening's object and status disagree");
        if (status != opened) fail("the same bytes opened otherwise by path and by descriptor");
        unqel_free(message);
        if (by_descriptor != nullptr) {
            walk(by_descriptor, false);
            unqel_close(by_descriptor);
        }
        // The descriptor is still the caller's.
        struct stat still;
        if (::fstat(fd, &still) != 0) fail("the library closed the caller's descriptor");
        ::close(fd);
    }

    if (fuzz_support::open_descriptor_count() != descriptors_before) fail("a call left a descriptor open");
    check_nothing_left(p);
    fuzz_support::remove_below(p.out, false);
    return 0;
}
