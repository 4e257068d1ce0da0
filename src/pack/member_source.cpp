#include "pack/member_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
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
    file_handle file(std::fopen(entry.path.c_str(), "rb"));
    if (!file) problem = std::string("cannot open it: ") + std::strerror(errno);
    return file;
}

}  // namespace

int produce_member(const pack_entry& entry, const byte_sink& sink, std::string& problem) {
    file_handle file = open_input(entry, problem);
    if (!file) return PACK_INPUT_ERROR;
    if (entry.gif) return convert_gif(file.get(), sink, problem);
    std::vector<uint8_t> chunk(READ_CHUNK);
    for (;;) {
        size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (int status = sink_put(sink, chunk.data(), got); status != 0) return status;
        if (got < chunk.size()) break;
    }
    if (std::ferror(file.get())) {
        problem = std::string("read error: ") + std::strerror(errno != 0 ? errno : EIO);
        return PACK_INPUT_ERROR;
    }
    return PACK_OK;
}

int plan_gif_member(pack_entry& entry, std::string& problem) {
    file_handle file = open_input(entry, problem);
    if (!file) return PACK_INPUT_ERROR;
    gif_scan scan;
    int status = scan_gif(file.get(), scan, problem);
    if (status == PACK_OK) entry.member_size = scan.stream_size;
    return status;
}

}  // namespace qelpack
