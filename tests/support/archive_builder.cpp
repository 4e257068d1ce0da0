/*
 * Serialises an archive_spec into the bytes of a zip file held in one string. build_archive makes
 * two passes over the members: the first writes local headers and data while noting each offset
 * and the stored bytes, the second writes the central directory from those notes, and the end
 * record follows. An override replaces only the number or bytes recorded in its field, so the real
 * layout stays intact while the records may disagree with it. The prefix is joined on near the
 * end, and truncation is the last step.
 */
#include "support/archive_builder.h"

#include <zlib.h>

namespace test_support {

namespace {

// Little-endian, low byte first. Only the low 16 bits of v are kept: 0x12345 goes out as 45 23.
void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

// The year counts from 1980 in the top seven bits: 1995-03-14 gives 15 << 9 | 3 << 5 | 14 =
// 0x1E6E. Callers keep each part in its calendar range, as a larger one would spill into its
// neighbour's bits.
uint16_t dos_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are held in units of two, so an odd second rounds down: 31 is stored as 15.
uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

uint32_t crc32_of(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string build_archive(const archive_spec& spec) {
    std::string body;   // the archive proper, from its own offset 0
    std::vector<uint32_t> offsets;
    std::vector<std::string> stored;
    // With a 100-byte prefix, the first local header is recorded at 100 if offsets count the
    // prefix, otherwise at 0.
    const uint32_t shift = spec.offsets_count_prefix ? static_cast<uint32_t>(spec.prefix.size()) : 0;

    for (const member_spec& m : spec.members) {
        // Ready-made bytes win over the method. Without them only METHOD_DEFLATED compresses; for
        // every other method number the data goes in unchanged.
        std::string data = m.compressed ? *m.compressed
                                        : (m.method == METHOD_DEFLATED ? raw_deflate(m.data, m.level) : m.data);
        // Kept so that the second pass can take the compressed size without compressing again.
        stored.push_back(data);
        // The CRC and the uncompressed size come from m.data even when m.compressed is given, so
        // data must still hold the unpacked bytes for the defaults to match.
        uint32_t crc = m.crc32.value_or(crc32_of(m.data));
        uint32_t csize = m.compressed_size.value_or(static_cast<uint32_t>(data.size()));
        uint32_t usize = m.uncompressed_size.value_or(static_cast<uint32_t>(m.data.size()));
        offsets.push_back(static_cast<uint32_t>(body.size()) + shift);

        const std::string& lname = m.local_name ? *m.local_name : m.name;
        body += m.local_signature.value_or(std::string("PK\x03\x04", 4));
        body.push_back(static_cast<char>(m.version_needed));
        body.push_back(static_cast<char>(m.version_needed_host));
        // Local fields fall back to the values the central entry uses: setting crc32 changes both
        // records, setting local_crc32 changes this header alone.
        put16(body, m.local_flags.value_or(m.flags));
        put16(body, m.local_method.value_or(m.method));
        put16(body, m.local_mod_time.value_or(m.mod_time));
        put16(body, m.local_mod_date.value_or(m.mod_date));
        put32(body, m.local_crc32.value_or(crc));
        put32(body, m.local_compressed_size.value_or(csize));
        put32(body, m.local_uncompressed_size.value_or(usize));
        put16(body, static_cast<uint32_t>(lname.size()));
        put16(body, static_cast<uint32_t>(m.local_extra.size()));
        body += lname;
        body += m.local_extra;
        body += data;
        // The descriptor takes the central values, not the local overrides, so a test can zero the
        // local header's sizes and still have the computed ones follow the data.
        if (m.data_descriptor) {
            body += std::string("PK\x07\x08", 4);
            put32(body, crc);
            put32(body, csize);
            put32(body, usize);
        }
    }

    uint32_t central_start = static_cast<uint32_t>(body.size()) + shift;
    std::string central;
    for (size_t i = 0; i < spec.members.size(); ++i) {
        const member_spec& m = spec.members[i];
        uint32_t crc = m.crc32.value_or(crc32_of(m.data));
        uint32_t csize = m.compressed_size.value_or(static_cast<uint32_t>(stored[i].size()));
        uint32_t usize = m.uncompressed_size.value_or(static_cast<uint32_t>(m.data.size()));
        central += m.central_signature.value_or(std::string("PK\x01\x02", 4));
        central.push_back(static_cast<char>(m.version_made_by));
        central.push_back(static_cast<char>(m.host_system));
        central.push_back(static_cast<char>(m.version_needed));
        central.push_back(static_cast<char>(m.version_needed_host));
        put16(central, m.flags);
        put16(central, m.method);
        put16(central, m.mod_time);
        put16(central, m.mod_date);
        put32(central, crc);
        put32(central, csize);
        put32(central, usize);
        // The whole name is written below whatever length is recorded here, so an override shifts
        // where a reader expects the extra field to begin.
        put16(central, m.name_length.value_or(static_cast<uint16_t>(m.name.size())));
        put16(central, static_cast<uint32_t>(m.central_extra.size()));
        put16(central, static_cast<uint32_t>(m.comment.size()));
        put16(central, m.disk_start);
        put16(central, m.internal_attributes);
        put32(central, m.external_attributes);
        put32(central, m.local_header_offset.value_or(offsets[i]));
        central += m.name;
        central += m.central_extra;
        central += m.comment;
    }
    body += central;
    // These bytes are not counted in central_size, and central_offset still points at the
    // directory's start.
    body += spec.before_end;

    if (!spec.omit_end_record) {
        uint16_t count = static_cast<uint16_t>(spec.members.size());
        body += std::string("PK\x05\x06", 4);
        put16(body, spec.this_disk.value_or(0));
        put16(body, spec.central_disk.value_or(0));
        put16(body, spec.entries_this_disk.value_or(count));
        put16(body, spec.total_entries.value_or(count));
        put32(body, spec.central_size.value_or(static_cast<uint32_t>(central.size())));
        put32(body, spec.central_offset.value_or(central_start));
        put16(body, spec.comment_length.value_or(static_cast<uint16_t>(spec.comment.size())));
        body += spec.comment;
    }

    std::string file = spec.prefix + body;
    // The cut counts prefix bytes too; a limit at or beyond the file's size changes nothing.
    if (spec.truncate_at && *spec.truncate_at < file.size()) file.resize(*spec.truncate_at);
    return file;
}

member_spec member_of(const std::string& name, const std::string& data, uint16_t method) {
    member_spec m;
    m.name = name;
    m.data = data;
    m.method = method;
    return m;
}

}  // namespace test_support
