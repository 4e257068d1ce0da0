/*
 * Turns an entry found by the walk into a stream of bytes, checking on the open descriptor that
 * the file is still the same one. Planning scans a GIF for its stream size, and producing later
 * opens the file afresh, so the identity check runs both times. Plain files are copied in chunks,
 * while GIFs go through the converter.
 */
#include "pack/member_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pack/gif_reader.h"
#include "pack/pack_status.h"

namespace qelpack {

namespace {

constexpr size_t READ_CHUNK = 1 << 16;

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

file_handle open_input(const pack_entry& entry, std::string& problem) {
    const int fd = open_member_file(entry, problem);
    if (fd < 0) return nullptr;
    file_handle file(::fdopen(fd, "rb"));
    if (!file) {
        // The stream did not take over the descriptor, so it is closed by hand here; errno is read
        // first, as close may change it.
        problem = std::string("cannot open it: ") + std::strerror(errno);
        ::close(fd);
    }
    return file;
}

}  // namespace

int open_member_file(const pack_entry& entry, std::string& problem) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (entry.through_link ? 0 : O_NOFOLLOW);
    const int fd = ::open(entry.path.c_str(), flags);
    if (fd < 0) {
        if (errno == ELOOP && !entry.through_link)
            problem = "changed while being read (now a symbolic link)";
        else
            problem = std::string("cannot open it: ") + std::strerror(errno);
        return -1;
    }
    // Checked through the descriptor, not the path, so renaming or replacing the name after the
    // open cannot affect the answer.
    struct stat st {};
    const char* changed = nullptr;
    if (::fstat(fd, &st) != 0) {
        problem = std::string("cannot open it: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        changed = "no longer a regular file";
    } else if (st.st_dev != entry.device || st.st_ino != entry.inode) {
        changed = "another file in its place";
    } else {
        // Only O_NONBLOCK is dropped; the other status flags are read first and written back.
        const int status_flags = ::fcntl(fd, F_GETFL);
        if (status_flags != -1 && ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != -1) return fd;
        problem = std::string("cannot open it: ") + std::strerror(errno);
    }
    if (changed != nullptr) problem = std::string("changed while being read (") + changed + ")";
    ::close(fd);
    return -1;
}

pack_status produce_member(const pack_entry& entry, const byte_sink& sink, std::string& problem) {
    file_handle file = open_input(entry, problem);
    if (!file) return pack_status::INPUT_ERROR;
    // store_unconverted clears this flag, which sends a bad GIF through the plain copy below.
    if (entry.gif) return convert_gif(file.get(), sink, problem);
    std::vector<uint8_t> chunk(READ_CHUNK);
    for (;;) {
        size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        // A file of 65536 bytes gives one full chunk, then a put of 0 bytes. Bytes read before an
        // error reach the sink too, so the caller must discard them on failure.
        if (pack_status status = sink_put(sink, chunk.data(), got); status != pack_status::OK) return status;
        if (got < chunk.size()) break;
    }
    // A short read means either end of file or an error; only ferror tells them apart.
    if (std::ferror(file.get())) {
        problem = std::string("read error: ") + std::strerror(errno != 0 ? errno : EIO);
        return pack_status::INPUT_ERROR;
    }
    return pack_status::OK;
}

pack_status plan_gif_member(pack_entry& entry, std::string& problem) {
    file_handle file = open_input(entry, problem);
    if (!file) return pack_status::INPUT_ERROR;
    gif_scan scan;
    pack_status status = scan_gif(file.get(), scan, problem);
    // On failure the size keeps its former value.
    if (status == pack_status::OK) entry.member_size = scan.stream_size;
    return status;
}

}  // namespace qelpack
