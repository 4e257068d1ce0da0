#include "extract/root_directory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace unqel {

namespace {

constexpr int DIRECTORY_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

// A descriptor that must name a directory: one that does not (O_PATH with
// O_NOFOLLOW opens a link itself) is closed and refused.
directory_ref hold_directory(int descriptor, int& error) {
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
        ::close(descriptor);
        return nullptr;
    }
    directory_ref held(new (std::nothrow) directory_handle(descriptor));
    if (held == nullptr) {
        ::close(descriptor);
        error = ENOMEM;
    }
    return held;
}

// One call for the whole path, or -1 with errno; `walk.no_openat2` set
// when the kernel lacks the call or refuses it (a filter returning EPERM
// or ENOSYS), so that it is not tried again. The kernel answers EAGAIN
// when a rename anywhere on the system raced the look-up: tried again a
// few times, then left to the walk a component at a time.
constexpr int OPENAT2_ATTEMPTS = 4;

int open_beneath(int parent, const char* relative, walk_state& walk) {
#ifdef SYS_openat2
    struct open_how how {};
    how.flags = DIRECTORY_FLAGS | O_NOFOLLOW;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long descriptor = -1;
    for (int attempt = 0; attempt < OPENAT2_ATTEMPTS; ++attempt) {
        descriptor = ::syscall(SYS_openat2, parent, relative, &how, sizeof how);
        if (descriptor >= 0 || errno != EAGAIN) break;
    }
    if (descriptor >= 0) return static_cast<int>(descriptor);
    if (errno == EAGAIN) return -1;
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG && errno != EINVAL) return -1;
#else
    (void)parent;
    (void)relative;
#endif
    walk.no_openat2 = true;
    errno = ENOSYS;
    return -1;
}

// The same, a component at a time: each opened from the one before without
// following a link, ".." refused as climbing out (an empty component, from
// a "//", names nothing and is not found).
int open_component_wise(int parent, const char* relative) {
    if (*relative == '/') {
        errno = EXDEV;
        return -1;
    }
    std::string component;
    int at = parent;
    const char* p = relative;
    for (;;) {
        const char* slash = std::strchr(p, '/');
        component.assign(p, slash != nullptr ? static_cast<size_t>(slash - p) : std::strlen(p));
        int next = -1;
        if (component == "..") {
            errno = EXDEV;
        } else {
            next = ::openat(at, component.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW);
            // A link opens as itself with O_PATH | O_NOFOLLOW on some kernels.
            struct stat status;
            if (next >= 0 && (::fstat(next, &status) != 0 || !S_ISDIR(status.st_mode))) {
                ::close(next);
                next = -1;
                errno = ELOOP;
            }
        }
        const int saved = errno;
        if (at != parent) ::close(at);
        errno = saved;
        if (next < 0) return -1;
        at = next;
        if (slash == nullptr) return at;
        p = slash + 1;
    }
}

}  // namespace

directory_handle::~directory_handle() {
    if (descriptor >= 0) ::close(descriptor);
}

directory_ref open_directory_path(const char* path, int& error) {
    return hold_directory(::open(*path != 0 ? path : ".", DIRECTORY_FLAGS), error);
}

directory_ref open_directory_below(const directory_handle& parent, const char* relative, walk_state& walk,
                                   int& error) {
    int descriptor = -1;
    if (!walk.no_openat2) descriptor = open_beneath(parent.descriptor, relative, walk);
    if (descriptor < 0 && (walk.no_openat2 || errno == EAGAIN))
        descriptor = open_component_wise(parent.descriptor, relative);
    return hold_directory(descriptor, error);
}

const char* leaf_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace unqel
