#include "pack/archive_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qelpack {

namespace {

constexpr size_t OUTPUT_BUFFER_SIZE = 1 << 20;
constexpr uint8_t DOS_READ_ONLY = 0x01;
constexpr uint8_t DOS_DIRECTORY = 0x10;

// Signature bytes after 'P' 'K'.
constexpr uint8_t LOCAL_TAG[2] = {3, 4};
constexpr uint8_t CENTRAL_TAG[2] = {1, 2};
constexpr uint8_t END_TAG[2] = {5, 6};

void put16(uint8_t*& p, unsigned value) {
    *p++ = static_cast<uint8_t>(value & 0xFF);
    *p++ = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void put32(uint8_t*& p, uint32_t value) {
    put16(p, value & 0xFFFF);
    put16(p, value >> 16);
}

void put_signature(uint8_t*& p, const uint8_t* tag) {
    *p++ = 'P';
    *p++ = 'K';
    *p++ = tag[0];
    *p++ = tag[1];
}

int write_at(int fd, uint64_t offset, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return 0;
}

}  // namespace

void open_output(archive_output& out, int fd) {
    out.fd = fd;
    out.buffer.clear();
    out.buffer.reserve(OUTPUT_BUFFER_SIZE);
    out.buffer_start = 0;
    out.error = 0;
}

uint64_t output_position(const archive_output& out) { return out.buffer_start + out.buffer.size(); }

int output_flush(archive_output& out) {
    if (out.error != 0) return out.error;
    if (!out.buffer.empty()) {
        out.error = write_at(out.fd, out.buffer_start, out.buffer.data(), out.buffer.size());
        out.buffer_start += out.buffer.size();
        out.buffer.clear();
    }
    return out.error;
}

int output_put(archive_output& out, const uint8_t* data, size_t size) {
    if (out.error != 0) return out.error;
    while (size > 0) {
        size_t room = OUTPUT_BUFFER_SIZE - out.buffer.size();
        if (room == 0) {
            if (int error = output_flush(out); error != 0) return error;
            continue;
        }
        size_t piece = size < room ? size : room;
        out.buffer.insert(out.buffer.end(), data, data + piece);
        data += piece;
        size -= piece;
    }
    return 0;
}

int output_truncate(archive_output& out, uint64_t offset) {
    if (out.error != 0) return out.error;
    if (offset >= out.buffer_start) {
        out.buffer.resize(static_cast<size_t>(offset - out.buffer_start));
        return 0;
    }
    out.buffer.clear();
    out.buffer_start = offset;
    if (::ftruncate(out.fd, static_cast<off_t>(offset)) != 0) out.error = errno;
    return out.error;
}

int output_patch(archive_output& out, uint64_t offset, const uint8_t* data, size_t size) {
    if (out.error != 0) return out.error;
    // The part in front of the buffer is in the file already.
    if (offset < out.buffer_start) {
        size_t in_file = static_cast<size_t>(std::min<uint64_t>(size, out.buffer_start - offset));
        out.error = write_at(out.fd, offset, data, in_file);
        if (out.error != 0) return out.error;
        offset += in_file;
        data += in_file;
        size -= in_file;
    }
    if (size > 0) std::memcpy(out.buffer.data() + (offset - out.buffer_start), data, size);
    return 0;
}

// The fields a local and a central header hold alike, in the same order:
// version needed, flags, method, time, date, CRC-32, the two sizes, the
// name's length and the extra field's (none).
void put_shared_fields(uint8_t*& p, const entry_record& e) {
    put16(p, ZIP_VERSION);
    put16(p, e.flags);
    put16(p, e.method);
    put16(p, e.dos_time);
    put16(p, e.dos_date);
    put32(p, e.crc32);
    put32(p, e.compressed_size);
    put32(p, e.size);
    put16(p, static_cast<unsigned>(e.name.size()));
    put16(p, 0);   // no extra field
}

void encode_local_header(const entry_record& e, uint8_t* out) {
    uint8_t* p = out;
    put_signature(p, LOCAL_TAG);
    put_shared_fields(p, e);
}

void encode_central_header(const entry_record& e, uint8_t* out) {
    uint8_t* p = out;
    put_signature(p, CENTRAL_TAG);
    *p++ = ZIP_VERSION;
    *p++ = HOST_UNIX;
    put_shared_fields(p, e);
    put16(p, 0);   // comment
    put16(p, 0);   // disk
    put16(p, 0);   // internal attributes
    put32(p, e.external_attributes);
    put32(p, e.local_header_offset);
}

void encode_end_record(uint16_t entries, uint32_t central_size, uint32_t central_offset, uint16_t comment_length,
                       uint8_t* out) {
    uint8_t* p = out;
    put_signature(p, END_TAG);
    put16(p, 0);
    put16(p, 0);
    put16(p, entries);
    put16(p, entries);
    put32(p, central_size);
    put32(p, central_offset);
    put16(p, comment_length);
}

uint32_t external_attributes_for(uint32_t mode) {
    uint32_t dos = 0;
    if (S_ISDIR(mode)) dos |= DOS_DIRECTORY;
    if ((mode & S_IWUSR) == 0) dos |= DOS_READ_ONLY;
    return ((mode & 0xFFFF) << 16) | dos;
}

}  // namespace qelpack
