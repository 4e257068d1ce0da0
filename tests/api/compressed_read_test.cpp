// Reads of an entry's stored bytes (UNQEL_READ_COMPRESSED): the bytes are
// those zipfile finds at the entry's local header, exactly compressed_size
// of them, through unqel_read, unqel_read_alloc and the pull read, from a
// path and from memory; inflated they give the entry's data and CRC. They
// are given for entries the decoding refuses or fails (method, encryption,
// CRC), and an archive that ends inside them is UNQEL_EARLY_EOF.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"
#include "unqel/unqel.h"
#include "unqel/unqel.hpp"

namespace {

using namespace test_support;

// What one read of an entry came to, whichever of the three helpers below made it, so that the
// tests can check each way of reading alike. Only push_read sets largest_piece; from the other two
// it stays 0.
struct read_result {
    int status = -1;
    std::string bytes;
    std::string message;
    size_t largest_piece = 0;
};

// Reads through the callback interface. The lambda captures nothing, so it can pass as a plain
// function pointer; it reaches the result through the context pointer, which is the address of r
// given as the last argument.
read_result push_read(unqel_archive* a, size_t index, int flags) {
    read_result r;
    r.status = unqel_read(
        a, index, flags,
        [](void* context, const void* bytes, size_t n) {
            read_result& into = *static_cast<read_result*>(context);
            into.bytes.append(static_cast<const char*>(bytes), n);
            if (n > into.largest_piece) into.largest_piece = n;
            // Zero lets the read go on. A sink that returns something else ends it, as the last
            // test shows with 5.
            return 0;
        },
        &r);
    r.message = unqel_error_message(a);
    return r;
}

read_result alloc_read(unqel_archive* a, size_t index, int flags) {
    read_result r;
    void* data = nullptr;
    size_t size = 0;
    r.status = unqel_read_alloc(a, index, flags, &data, &size);
    // The pointer starts as null and is only copied from when the call has set it. Passing the
    // size keeps zero bytes, which compressed data may well hold.
    if (data != nullptr) r.bytes.assign(static_cast<const char*>(data), size);
    unqel_free(data);
    r.message = unqel_error_message(a);
    return r;
}

// Reads through a stream, at most chunk bytes a call. A failed opening is explained by the
// archive's message, everything after it by the stream's own.
read_result pull_read(unqel_archive* a, size_t index, int flags, size_t chunk) {
    read_result r;
    unqel_stream* s = nullptr;
    r.status = unqel_entry_open(a, index, flags, &s);
    // A status up to UNQEL_WARNING still gives a stream to read from. That warning is not kept:
    // the status is set anew once the loop has ended.
    if (r.status > UNQEL_WARNING) {
        r.message = unqel_error_message(a);
        return r;
    }
    std::vector<char> buffer(chunk);
    // Holds a byte count when positive, the end of the data when 0, and a negated status when
    // below 0. Bytes gathered before a failure stay in the result, which the test of the cut
    // archive relies on.
    long got;
    while ((got = unqel_entry_read(s, buffer.data(), chunk)) > 0) r.bytes.append(buffer.data(), static_cast<size_t>(got));
    r.status = got < 0 ? static_cast<int>(-got) : UNQEL_OK;
    // The message belongs to the stream, so it is copied into the result before the stream is
    // closed.
    r.message = unqel_stream_error_message(s);
    unqel_entry_close(s);
    return r;
}

// zlib's raw inflate of a whole deflate stream; false when it is not one.
bool inflate_raw(const std::string& in, std::string& out) {
    // Zeroed, because inflateInit2 reads the allocator fields, and null there selects zlib's own
    // allocation.
    z_stream z{};
    // Negative window bits mean a bare deflate stream without zlib's header and checksum, the form
    // zip entries hold; 15 allows the full 32 KiB window.
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buffer[65536];
    int result;
    // Each turn offers the whole buffer again and appends only what was filled. Input that stops
    // short cannot loop for ever: inflate then makes no progress and returns Z_BUF_ERROR, which
    // ends the loop.
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (result == Z_OK);
    inflateEnd(&z);
    // Reaching the stream's end is not enough: a byte left over would mean that the library gave
    // more than the entry's compressed data. On false, out may already hold part of the output.
    return result == Z_STREAM_END && z.avail_in == 0;
}

uint32_t crc_of(const std::string& data) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Two archives made by zipfile, one written to a file and one to a stream
// that cannot seek (every entry then has a data descriptor); for each
// entry, the bytes zipfile's record locates (the local header at
// header_offset, its name and extra field stepped over, compress_size
// bytes) go to NAME.raw-INDEX, and the names to NAME.names.
const char* const MAKE_ARCHIVES = R"(import random, struct, sys, zipfile
random.seed(7)
noise = bytes(random.getrandbits(8) for _ in range(300000))
words = b''.join(b'line %d of the compressed read\n' % (i % 613) for i in range(20000))
class unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
def fill(z):
    z.writestr('noise.bin', noise, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('words.txt', words, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    z.writestr('stored.bin', noise[:70000], compress_type=zipfile.ZIP_STORED)
    z.writestr('empty.txt', b'', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('not-a-picture.gif', words[:5000], compress_type=zipfile.ZIP_DEFLATED)
def dump(path):
    data = open(path, 'rb').read()
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    for i, info in enumerate(infos):
        at = info.header_offset
        assert data[at:at + 4] == b'PK\x03\x04'
        name_length, extra_length = struct.unpack('<HH', data[at + 26:at + 30])
        start = at + 30 + name_length + extra_length
        open('%s.raw-%d' % (path, i), 'wb').write(data[start:start + info.compress_size])
    open(path + '.names', 'w').write(''.join(info.filename + '\n' for info in infos))
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    fill(z)
with open(sys.argv[2], 'wb') as f:
    with zipfile.ZipFile(unseekable(f), 'w') as z:
        fill(z)
dump(sys.argv[1])
dump(sys.argv[2])
)";

// A newline at the very end adds no empty line: "a\nb\n" gives two lines. The list of names
// therefore has as many elements as the archive has entries.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs each check over two archives, each opened from its path and from memory. The expected bytes
// come from the script's own parsing of the local headers, not from the library under test.
TEST(CompressedRead, GivesTheBytesZipfileFindsAndTheyInflateToTheEntrysData) {
    temp_dir dir;
    write_file(dir / "make.py", MAKE_ARCHIVES);
    // The quotes keep each path one word for the shell. An assertion that fails in the script
    // makes its exit status nonzero and stops the test here.
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + (dir / "make.py") + "' '" + (dir / "plain.qel") + "' '" +
                           (dir / "streamed.qel") + "'")
                              .c_str()),
              0);
    for (const char* archive_name : {"plain.qel", "streamed.qel"}) {
        const std::string path = dir / archive_name;
        const std::vector<std::string> names = lines_of(read_file(path + ".names"));
        // Declared outside the loop over the ways of opening, so the buffer outlives the object
        // opened on it.
        const std::string archive_bytes = read_file(path);
        for (bool from_memory : {false, true}) {
            unqel_archive* a = nullptr;
            ASSERT_EQ(from_memory ? unqel_open_memory(archive_bytes.data(), archive_bytes.size(), &a)
                                  : unqel_open(path.c_str(), &a),
                      UNQEL_OK);
            // Must hold before the loop, which uses one index for the names, the entries and the
            // raw files.
            ASSERT_EQ(unqel_entry_count(a), names.size());
            size_t deflated = 0;
            for (size_t i = 0; i < names.size(); ++i) {
                const unqel_entry* e = unqel_entry_at(a, i);
                SCOPED_TRACE(testing::Message() << archive_name << (from_memory ? " in memory: " : ": ") << e->name);
                ASSERT_EQ(std::string(e->name), names[i]);
                // Bit 3 of the flags marks an entry whose CRC and sizes follow its data in a
                // descriptor, which zipfile writes when it cannot seek back to the local header.
                EXPECT_EQ((e->flags & 8) != 0, std::string(archive_name) == "streamed.qel");
                const std::string expected = read_file(path + ".raw-" + std::to_string(i));
                ASSERT_EQ(expected.size(), e->compressed_size);

                const read_result pushed = push_read(a, i, UNQEL_READ_COMPRESSED);
                EXPECT_EQ(pushed.status, UNQEL_OK) << pushed.message;
                EXPECT_EQ(pushed.message, "");
                EXPECT_TRUE(pushed.bytes == expected);
                EXPECT_LE(pushed.largest_piece, 32768u);
                // With both flags given the stored bytes still win: a deflated entry comes back
                // compressed, not decoded.
                const read_result alloced = alloc_read(a, i, UNQEL_READ_COMPRESSED | UNQEL_READ_RAW);
                EXPECT_EQ(alloced.status, UNQEL_OK);
                EXPECT_TRUE(alloced.bytes == expected);
                // The small size spreads the larger entries over many calls; the large one,
                // 1048576, exceeds every entry here, so the caller's buffer is never what limits a
                // read.
                for (size_t chunk : {size_t{1000}, size_t{1} << 20}) {
                    const read_result pulled = pull_read(a, i, UNQEL_READ_COMPRESSED, chunk);
                    EXPECT_EQ(pulled.status, UNQEL_OK) << pulled.message;
                    EXPECT_TRUE(pulled.bytes == expected) << "reads of " << chunk;
                }

                // The stored bytes decoded by zlib are what the library decodes.
                const read_result decoded = alloc_read(a, i, UNQEL_READ_RAW);
                ASSERT_EQ(decoded.status, UNQEL_OK) << decoded.message;
                std::string inflated;
                if (e->method == 8) {
                    ++deflated;
                    ASSERT_TRUE(inflate_raw(pushed.bytes, inflated));
                } else {
                    inflated = pushed.bytes;
                }
                EXPECT_EQ(inflated.size(), e->uncompressed_size);
                EXPECT_TRUE(inflated == decoded.bytes);
                EXPECT_EQ(crc_of(inflated), e->crc32);
            }
            // Of the five entries only stored.bin is not deflated. The count shows that the zlib
            // comparison really ran, the empty entry included.
            EXPECT_EQ(deflated, 4u);
            unqel_close(a);
        }
    }
}

// Entries whose decoding is refused or fails give their stored bytes all
// the same, without a message.
TEST(CompressedRead, IsGivenWhateverTheDecodingWouldMakeOfTheEntry) {
    struct refused_case {
        const char* what;
        member_spec member;
        int decoded_status;   // what a plain read of the entry returns
    };
    member_spec bad_crc = member_of("bad_crc.txt", "its bytes are not the ones the CRC was taken of", METHOD_STORED);
    // Flipping one bit makes the CRC certain to differ from the true one. The local header gets
    // the same value, so the two headers agree and only the data contradicts them.
    bad_crc.crc32 = crc32_of(bad_crc.data) ^ 0x10;
    bad_crc.local_crc32 = bad_crc.crc32;
    // The first string is exactly 12 characters long, the length of the header that traditional
    // zip encryption puts before the data.
    member_spec encrypted = member_of("encrypted.txt", std::string("twelve bytes") + "and the encrypted data");
    encrypted.flags = 1;
    member_spec unknown = member_of("imploded.txt", "what another method made of it");
    unknown.method = 6;
    member_spec newer = member_of("newer.txt", "made for version 9.0", METHOD_DEFLATED);
    newer.version_needed = 90;
    member_spec broken = member_of("broken.txt", "a deflate stream that is none");
    broken.method = METHOD_DEFLATED;
    broken.compressed = std::string("\xff\xff\xff\xff", 4);
    const std::vector<refused_case> cases = {
        {"a bad CRC", bad_crc, UNQEL_FORMAT_ERROR},
        {"encryption", encrypted, UNQEL_NOTHING_DONE},
        {"an unknown method", unknown, UNQEL_NOTHING_DONE},
        {"a newer version needed", newer, UNQEL_NOTHING_DONE},
        {"bad compressed data", broken, UNQEL_FORMAT_ERROR},
    };
    archive_spec spec;
    // Members go in by the order of the cases, so index i means the same entry in both.
    for (const refused_case& c : cases) spec.members.push_back(c.member);
    const std::string bytes = build_archive(spec);
    unqel_archive* a = nullptr;
    ASSERT_EQ(unqel_open_memory(bytes.data(), bytes.size(), &a), UNQEL_OK);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const member_spec& m = cases[i].member;
        // Works out what the archive holds for the member: the given stream if there is one
        // (broken.txt), a fresh deflate for newer.txt, and the plain data for the other three.
        const std::string stored =
            m.compressed ? *m.compressed : m.method == METHOD_DEFLATED ? raw_deflate(m.data, m.level) : m.data;
        // Comes first on purpose: it proves that decoding fails, and the empty message expected
        // below then also shows that nothing of this failure lingers on the same object.
        EXPECT_EQ(alloc_read(a, i, 0).status, cases[i].decoded_status);
        const read_result pushed = push_read(a, i, UNQEL_READ_COMPRESSED);
        EXPECT_EQ(pushed.status, UNQEL_OK) << pushed.message;
        EXPECT_EQ(pushed.message, "");
        EXPECT_TRUE(pushed.bytes == stored);
        // Seven bytes a call: the 4-byte broken stream fits into a single short read, while the
        // others need several.
        const read_result pulled = pull_read(a, i, UNQEL_READ_COMPRESSED, 7);
        EXPECT_EQ(pulled.status, UNQEL_OK) << pulled.message;
        EXPECT_TRUE(pulled.bytes == stored);
    }
    unqel_close(a);
}

// An entry whose recorded size runs past the archive's end: what is there
// is given, then UNQEL_EARLY_EOF saying how far it got; a sink that stops
// ends the read with UNQEL_WRITE_FAILED.
TEST(CompressedRead, AnArchiveThatEndsInsideTheBytesAndASinkThatStops) {
    archive_spec spec;
    member_spec whole = member_of("whole.bin", std::string(100000, 'w'));
    // Has to be the last member, so that only the archive's closing records follow its 26 bytes.
    member_spec past_end = member_of("past_end.bin", "only these bytes are there");
    past_end.compressed_size = 1000000;
    past_end.local_compressed_size = 1000000;
    spec.members = {whole, past_end};
    temp_dir dir;
    const std::string bytes = build_archive(spec);
    write_file(dir / "a.qel", bytes);
    unqel_archive* a = nullptr;
    ASSERT_EQ(unqel_open((dir / "a.qel").c_str(), &a), UNQEL_OK);
    // Counts from the entry's first byte to the end of the archive, so the central directory and
    // end record are included: the read trusts the recorded size and runs on through them. The
    // search cannot hit earlier, as whole.bin holds nothing but the letter w.
    const size_t there = bytes.size() - (bytes.find("only these bytes") - 0);
    for (const read_result& r : {push_read(a, 1, UNQEL_READ_COMPRESSED), pull_read(a, 1, UNQEL_READ_COMPRESSED, 100)}) {
        EXPECT_EQ(r.status, UNQEL_EARLY_EOF);
        EXPECT_EQ(r.bytes.size(), there);
        EXPECT_EQ(r.bytes.substr(0, 26), "only these bytes are there");
        EXPECT_EQ(r.message, "past_end.bin:  the archive ends after " + std::to_string(there) +
                                 " of its 1000000 compressed bytes\n");
    }
    std::string got;
    const int stopped = unqel_read(
        a, 0, UNQEL_READ_COMPRESSED,
        [](void* context, const void* piece, size_t n) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(piece), n);
            // The piece is appended before the refusal, so the 32768 bytes expected below are
            // exactly one piece of the 100000, and show that the sink was not called again.
            return 5;
        },
        &got);
    EXPECT_EQ(stopped, UNQEL_WRITE_FAILED);
    EXPECT_EQ(got.size(), 32768u);
    EXPECT_EQ(std::string(unqel_error_message(a)), "whole.bin:  the sink stopped the read (it returned 5) after 32768 bytes\n");
    unqel_close(a);

    // The C++ interface's read of the same.
    unqel::library::status why;
    const unqel::library::archive held = unqel::library::open(dir / "a.qel", why);
    ASSERT_TRUE(held != nullptr) << why.message;
    std::string whole_bytes;
    EXPECT_TRUE(unqel::library::read_compressed(held, 0, whole_bytes).ok());
    EXPECT_EQ(whole_bytes, whole.data);
    std::string cut;
    const unqel::library::status cut_status = unqel::library::read_compressed(held, 1, cut);
    EXPECT_EQ(cut_status.code, UNQEL_EARLY_EOF);
    EXPECT_NE(cut_status.message.find("past_end.bin"), std::string::npos);
}

}  // namespace
