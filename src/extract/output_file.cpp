#include "extract/output_file.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace unqel {

namespace {

bool look_up(name_finding& found, const directory_ref& directory, const char* name) {
    found.name = name;
    found.directory = directory;
    found.exists = ::fstatat(descriptor_of(directory), leaf_name(name), &found.status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found.exists) found.status = {};
    return found.exists;
}

std::FILE* stream_of(int handle) {
    if (handle < 0) return nullptr;
    std::FILE* stream = ::fdopen(handle, "w+b");
    if (stream == nullptr) ::close(handle);
    return stream;
}

// The permissions a file is written with: its own, with the owner's read
// and write added when it lacks the write permission (a read-only file that
// the user agreed to overwrite).
mode_t writable(mode_t mode) {
    mode &= 07777;
    return (mode & S_IWUSR) != 0 ? mode : mode | S_IRUSR | S_IWUSR;
}

// A regular file of one name, truncated where it stands. It is opened
// without following a link and without waiting, and kept only when it is
// still the single-named regular file that the look-up found: should
// something else have taken the name since, it is not written.
std::FILE* truncate_in_place(int directory, const char* leaf, const struct stat& was) {
    if ((was.st_mode & S_IWUSR) == 0) ::fchmodat(directory, leaf, writable(was.st_mode), AT_SYMLINK_NOFOLLOW);
    int handle = ::openat(directory, leaf, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) return nullptr;
    struct stat now;
    if (::fstat(handle, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != was.st_dev || now.st_ino != was.st_ino ||
        now.st_nlink != 1 || ::ftruncate(handle, 0) != 0) {
        ::close(handle);
        return nullptr;
    }
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) & ~O_NONBLOCK);
    return stream_of(handle);
}

// Nothing at the name: an exclusive creation, which goes through no link
// and opens nothing that is there already.
std::FILE* create_new(int directory, const char* leaf) {
    return stream_of(::openat(directory, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
}

}  // namespace

bool output_name_exists(name_finding& found, const directory_ref& directory, const char* name) {
    return look_up(found, directory, name);
}

std::FILE* create_new_output_file(const directory_ref& directory, const char* name) {
    return create_new(descriptor_of(directory), leaf_name(name));
}

std::FILE* create_output_file(name_finding& found, const directory_ref& directory, const char* name) {
    if (found.name != name || found.directory != directory) look_up(found, directory, name);
    const name_finding here = found;
    found.name.clear();
    const int at = descriptor_of(directory);
    const char* const leaf = leaf_name(name);
    if (!here.exists) return create_new(at, leaf);
    const struct stat& was = here.status;
    if (S_ISDIR(was.st_mode)) return nullptr;
    if (S_ISREG(was.st_mode) && was.st_nlink == 1) return truncate_in_place(at, leaf, was);
    // The name goes, not what it points to or shares its inode with: other
    // names of a regular file keep their bytes, and a FIFO or device is
    // never opened.
    if (::unlinkat(at, leaf, 0) != 0) return nullptr;
    std::FILE* stream = create_new(at, leaf);
    if (stream != nullptr && S_ISREG(was.st_mode)) ::fchmod(fileno(stream), writable(was.st_mode) & 0777);
    return stream;
}

}  // namespace unqel
