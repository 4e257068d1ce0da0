#include "extract/output_file.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace unqel {

namespace {

bool look_up(name_finding& found, const char* name) {
    struct stat status;
    found.name = name;
    found.exists = ::lstat(name, &status) == 0;
    found.mode = found.exists ? status.st_mode : 0;
    return found.exists;
}

// An existing file (or directory, or device) of the name, truncated where
// it stands. The look-up said it is no link; O_NOFOLLOW holds to that.
std::FILE* truncate_existing(const char* name, mode_t mode) {
    if (S_ISREG(mode) && (mode & S_IWUSR) == 0)
        ::fchmodat(AT_FDCWD, name, (mode & 07777) | S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW);
    int handle = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (handle < 0) return nullptr;
    std::FILE* stream = ::fdopen(handle, "w+b");
    if (stream == nullptr) ::close(handle);
    return stream;
}

}  // namespace

bool output_name_exists(name_finding& found, const char* name) { return look_up(found, name); }

std::FILE* create_output_file(name_finding& found, const char* name) {
    if (found.name != name) look_up(found, name);
    const name_finding here = found;
    found.name.clear();
    if (here.exists && !S_ISLNK(here.mode)) return truncate_existing(name, here.mode);
    // The link goes, not what it points to.
    if (here.exists && ::unlink(name) != 0) return nullptr;
    // Nothing there: an exclusive create, which goes through no link either.
    return std::fopen(name, "w+bx");
}

}  // namespace unqel
