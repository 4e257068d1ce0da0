/*
 * Writes an archive through an in-memory tail of up to 1 MiB that starts at buffer_start;
 * everything before that offset has already gone to the file. Cutting back and patching choose
 * between memory and file by that boundary. The first failure stays in the error field, and later
 * writing calls return it at once. open_output comes first and output_flush last, since output_put
 * leaves its final bytes in memory. The encoders stand apart: they fill the caller's memory and
 * touch no output.
 */
#include "pack/archive_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qelpack {

namespace {

constexpr size_t OUTPUT_BUFFER_SIZE = 1 << 20;

// pwrite may write less than asked, so the loop goes on from where it stopped. A result of 0
// becomes EIO, as retrying it could spin forever.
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
        // The start advances even after a failed write, so output_position keeps its value; the
        // stored error stops further writing.
        out.buffer_start += out.buffer.size();
        out.buffer.clear();
    }
    return out.error;
}

int output_put(archive_output& out, const uint8_t* data, size_t size) {
    if (out.error != 0) return out.error;
    while (size > 0) {
        size_t room = OUTPUT_BUFFER_SIZE - out.buffer.size();
        // A full buffer is flushed only when another byte arrives. With 6 bytes of room, a put of
        // 10 stores 6, flushes, then stores 4.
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
    // The offset must not exceed output_position, or resize would append zero bytes.
    if (offset >= out.buffer_start) {
        out.buffer.resize(static_cast<size_t>(offset - out.buffer_start));
        return 0;
    }
    out.buffer.clear();
    out.buffer_start = offset;
    // Without this cut, old bytes would remain behind an archive that ends up shorter.
    if (::ftruncate(out.fd, static_cast<off_t>(offset)) != 0) out.error = errno;
    return out.error;
}

int output_patch(archive_output& out, uint64_t offset, const uint8_t* data, size_t size) {
    if (out.error != 0) return out.error;
    // The part in front of the buffer is in the file already.
    if (offset < out.buffer_start) {
        // With buffer_start 1000, a patch of 30 bytes at 990 puts 10 in the file and 20 at the
        // front of the buffer.
        size_t in_file = static_cast<size_t>(std::min<uint64_t>(size, out.buffer_start - offset));
        out.error = write_at(out.fd, offset, data, in_file);
        if (out.error != 0) return out.error;
        offset += in_file;
        data += in_file;
        size -= in_file;
    }
    // Nothing checks the end here: the patched range must lie wholly before output_position.
    if (size > 0) std::memcpy(out.buffer.data() + (offset - out.buffer_start), data, size);
    return 0;
}

namespace {

// The fields a local and a central header hold alike: version needed,
// flags, method, time, date, CRC-32, the two sizes, the name's length and
// the extra field's (none).
unqel::zip_entry_fields entry_fields(const entry_record& e) {
    unqel::zip_entry_fields f;
    f.version_needed = unqel::VERSION_2_0;
    f.version_needed_host = unqel::HOST_FAT;
    f.flags = e.flags;
    f.method = e.method;
    f.mod_time = e.dos_time;
    f.mod_date = e.dos_date;
    f.crc32 = e.crc32;
    f.compressed_size = e.compressed_size;
    f.uncompressed_size = e.size;
    // The field has 16 bits, so names must not exceed 65535 bytes.
    f.name_length = static_cast<uint16_t>(e.name.size());
    f.extra_length = 0;
    return f;
}

}  // namespace

// Fills the fixed part only; of the name, just its length goes in.
void encode_local_header(const entry_record& e, uint8_t* out) {
    std::memcpy(out, unqel::LOCAL_SIGNATURE, unqel::SIGNATURE_SIZE);
    unqel::encode_entry_fields(entry_fields(e), out + unqel::SIGNATURE_SIZE);
}

void encode_central_header(const entry_record& e, uint8_t* out) {
    std::memcpy(out, unqel::CENTRAL_SIGNATURE, unqel::SIGNATURE_SIZE);
    unqel::zip_central_fields f;
    f.version_made_by = unqel::VERSION_2_0;
    // Readers take the upper half of the external attributes as a Unix mode only when the host is
    // Unix.
    f.host_system = unqel::HOST_UNIX;
    f.entry = entry_fields(e);
    f.external_attributes = e.external_attributes;
    f.local_header_offset = e.local_header_offset;
    unqel::encode_central_fields(f, out + unqel::SIGNATURE_SIZE);
}

void encode_end_record(uint16_t entries, uint32_t central_size, uint32_t central_offset, uint16_t comment_length,
                       uint8_t* out) {
    std::memcpy(out, unqel::END_SIGNATURE, unqel::SIGNATURE_SIZE);
    unqel::zip_end_fields f;
    f.entries_this_disk = entries;
    f.total_entries = entries;
    f.central_size = central_size;
    f.central_offset = central_offset;
    f.comment_length = comment_length;
    unqel::encode_end_fields(f, out + unqel::SIGNATURE_SIZE);
}

// Only the owner's write bit decides read-only. Mode 040755 gives 0x41ED in the upper half plus
// the directory bit.
uint32_t external_attributes_for(uint32_t mode) {
    uint32_t dos = 0;
    if (S_ISDIR(mode)) dos |= unqel::ATTRIBUTE_DIRECTORY;
    if ((mode & S_IWUSR) == 0) dos |= unqel::ATTRIBUTE_READ_ONLY;
    return ((mode & 0xFFFF) << unqel::UNIX_MODE_SHIFT) | dos;
}

}  // namespace qelpack
