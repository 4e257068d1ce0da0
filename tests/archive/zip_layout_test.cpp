// The ZIP records through the one layout both programs use: each record of
// an archive written by the tests' own builder decodes to the values the
// builder was given, and encoding those values gives the builder's bytes
// again, so that every field's place is pinned.
#include "archive/zip_layout.h"

#include <string>

#include <gtest/gtest.h>

#include "support/archive_builder.h"

namespace {

const uint8_t* at(const std::string& bytes, size_t offset) {
    return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
}

std::string bytes_of(const uint8_t* bytes, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// One member whose fields all differ from one another, and an end record
// likewise, so that two fields that changed places would show.
test_support::archive_spec distinct_archive() {
    test_support::member_spec m;
    m.name = "abc";
    m.data = "";
    m.method = 0x2122;   // not one to compress: the raw data below is stored as it is
    m.compressed = "";
    // Name, local extra, central extra and comment have the lengths 3, 1, 2 and 7, so a length
    // read from the wrong field cannot pass as the right one.
    m.local_extra = "L";
    m.central_extra = "CC";
    m.comment = "comment";
    m.version_made_by = 0x3F;
    m.host_system = 0x0B;
    m.version_needed = 0x14;
    m.version_needed_host = 0x02;
    m.flags = 0x0406;
    m.mod_time = 0x5B81;
    m.mod_date = 0x53C0;
    // No two bytes of the value are alike, so a wrong byte order shows: little-endian storage is
    // 44 33 22 11.
    m.crc32 = 0x11223344;
    m.compressed_size = 0;
    m.uncompressed_size = 0x55667788;
    m.local_uncompressed_size = 0x55667788;
    m.internal_attributes = 0x0101;
    m.external_attributes = 0x81A40020;
    m.disk_start = 0x0203;
    // Not the real place of the local header, which is 0. The tests only decode this value and
    // never follow it.
    m.local_header_offset = 0x0A0B0C0D;
    test_support::archive_spec spec;
    spec.members.push_back(m);
    // The numbers in the end record describe no real archive: total_entries is 0x1718 beside a
    // single member. The tests therefore work out where the records lie from their sizes, through
    // central_at and end_at, not from central_offset.
    spec.this_disk = 0x1112;
    spec.central_disk = 0x1314;
    spec.entries_this_disk = 0x1516;
    spec.total_entries = 0x1718;
    spec.central_size = 0x191A1B1C;
    spec.central_offset = 0x1D1E1F20;
    spec.comment = "archive comment";
    return spec;
}

// Where the central header and the end record of the archive start.
size_t central_at(const test_support::member_spec& m) {
    // Counts no bytes for file data, so it holds only while the member's compressed data is empty.
    // With a fixed header of 30 bytes, a name of 3 and an extra field of 1, the central header
    // starts at 34.
    return unqel::LOCAL_HEADER_SIZE + m.name.size() + m.local_extra.size();
}
size_t end_at(const test_support::archive_spec& spec, const std::string& archive) {
    // Works back from the end, as the archive comment comes last: 22 bytes of record and 15 of
    // comment put the record 37 bytes before the end.
    return archive.size() - spec.comment.size() - unqel::END_RECORD_SIZE;
}

TEST(ZipLayout, SignaturesAreTheRecordsFirstBytes) {
    const test_support::archive_spec spec = distinct_archive();
    const std::string archive = test_support::build_archive(spec);
    const size_t central = central_at(spec.members[0]);
    const size_t end = end_at(spec, archive);
    EXPECT_TRUE(unqel::signature_is(at(archive, 0), unqel::LOCAL_SIGNATURE));
    EXPECT_TRUE(unqel::signature_is(at(archive, central), unqel::CENTRAL_SIGNATURE));
    EXPECT_TRUE(unqel::signature_is(at(archive, end), unqel::END_SIGNATURE));
    EXPECT_FALSE(unqel::signature_is(at(archive, 0), unqel::CENTRAL_SIGNATURE));
    EXPECT_FALSE(unqel::signature_is(at(archive, end), unqel::LOCAL_SIGNATURE));
    // Differs from the local signature 50 4B 03 04 in the last byte alone, so a comparison of
    // fewer than four bytes would fail here.
    const uint8_t almost[] = {0x50, 0x4B, 0x03, 0x05};
    EXPECT_FALSE(unqel::signature_is(almost, unqel::LOCAL_SIGNATURE));
}

TEST(ZipLayout, EachRecordDecodesToItsValuesAndEncodesBackToItsBytes) {
    const test_support::archive_spec spec = distinct_archive();
    const test_support::member_spec& m = spec.members[0];
    const std::string archive = test_support::build_archive(spec);
    const size_t central = central_at(m);
    const size_t end = end_at(spec, archive);
    // Reaches the end record from the front as well as from the back: 34 + 46 + 3 + 2 + 7 = 92. It
    // is an ASSERT because the reads below rely on both offsets.
    ASSERT_EQ(end, central + unqel::CENTRAL_HEADER_SIZE + m.name.size() + m.central_extra.size() + m.comment.size());

    // Local header.
    const unqel::zip_entry_fields local = unqel::decode_entry_fields(at(archive, unqel::SIGNATURE_SIZE));
    EXPECT_EQ(local.version_needed, m.version_needed);
    EXPECT_EQ(local.version_needed_host, m.version_needed_host);
    EXPECT_EQ(local.flags, m.flags);
    EXPECT_EQ(local.method, m.method);
    EXPECT_EQ(local.mod_time, m.mod_time);
    EXPECT_EQ(local.mod_date, m.mod_date);
    EXPECT_EQ(local.crc32, *m.crc32);
    EXPECT_EQ(local.compressed_size, *m.compressed_size);
    EXPECT_EQ(local.uncompressed_size, *m.uncompressed_size);
    EXPECT_EQ(local.name_length, m.name.size());
    EXPECT_EQ(local.extra_length, m.local_extra.size());
    uint8_t local_bytes[unqel::ENTRY_FIELDS_SIZE];
    unqel::encode_entry_fields(local, local_bytes);
    // The round trip alone would pass if decoding and encoding swapped the same two fields of one
    // size; the value checks above catch that. The signature is not among the encoded bytes, so
    // the comparison starts after it.
    EXPECT_EQ(bytes_of(local_bytes, sizeof local_bytes), archive.substr(unqel::SIGNATURE_SIZE, sizeof local_bytes));

    // Central header.
    const unqel::zip_central_fields c = unqel::decode_central_fields(at(archive, central + unqel::SIGNATURE_SIZE));
    EXPECT_EQ(c.version_made_by, m.version_made_by);
    EXPECT_EQ(c.host_system, m.host_system);
    EXPECT_EQ(c.entry.version_needed, m.version_needed);
    EXPECT_EQ(c.entry.flags, m.flags);
    EXPECT_EQ(c.entry.method, m.method);
    EXPECT_EQ(c.entry.crc32, *m.crc32);
    EXPECT_EQ(c.entry.uncompressed_size, *m.uncompressed_size);
    EXPECT_EQ(c.entry.name_length, m.name.size());
    EXPECT_EQ(c.entry.extra_length, m.central_extra.size());
    EXPECT_EQ(c.comment_length, m.comment.size());
    EXPECT_EQ(c.disk_start, m.disk_start);
    EXPECT_EQ(c.internal_attributes, m.internal_attributes);
    EXPECT_EQ(c.external_attributes, m.external_attributes);
    EXPECT_EQ(c.local_header_offset, *m.local_header_offset);
    uint8_t central_bytes[unqel::CENTRAL_HEADER_SIZE - unqel::SIGNATURE_SIZE];
    unqel::encode_central_fields(c, central_bytes);
    // Fields with no check of their own above, such as the entry's mod_time and compressed_size,
    // are still compared here as bytes.
    EXPECT_EQ(bytes_of(central_bytes, sizeof central_bytes),
              archive.substr(central + unqel::SIGNATURE_SIZE, sizeof central_bytes));

    // End record.
    const unqel::zip_end_fields e = unqel::decode_end_fields(at(archive, end + unqel::SIGNATURE_SIZE));
    EXPECT_EQ(e.this_disk, *spec.this_disk);
    EXPECT_EQ(e.central_disk, *spec.central_disk);
    EXPECT_EQ(e.entries_this_disk, *spec.entries_this_disk);
    EXPECT_EQ(e.total_entries, *spec.total_entries);
    EXPECT_EQ(e.central_size, *spec.central_size);
    EXPECT_EQ(e.central_offset, *spec.central_offset);
    EXPECT_EQ(e.comment_length, spec.comment.size());
    uint8_t end_bytes[unqel::END_RECORD_SIZE - unqel::SIGNATURE_SIZE];
    unqel::encode_end_fields(e, end_bytes);
    // Covers the 18 fixed bytes after the signature; the archive comment that follows them is
    // outside the comparison.
    EXPECT_EQ(bytes_of(end_bytes, sizeof end_bytes), archive.substr(end + unqel::SIGNATURE_SIZE, sizeof end_bytes));
}

}  // namespace
