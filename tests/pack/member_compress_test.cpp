// Member data: deflated or stored, whichever is smaller, in memory or
// streamed; the CRC-32; sizes that change while read; the archive output's
// going back and patching; the records' bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "pack/archive_writer.h"
#include "pack/member_compress.h"
#include "pack/pack_status.h"
#include "support/e2e_runner.h"

namespace {

using namespace qelpack;

// What a test wants a member to read as. pack() passes a pointer to one of these as the context of
// produce_bytes, which hands the bytes on to write_member_data through a sink. Since the size told
// to write_member_data is a separate argument, source and promise can be made to differ.
struct data_source {
    std::string bytes;
    size_t extra = 0;   // bytes made beyond `bytes` (a file that grew)
};

// Plays the part of a file reader. The context must be a live data_source, and the first status
// other than OK from the sink ends the run and is handed back unchanged.
pack_status produce_bytes(void* context, const byte_sink& sink, std::string&) {
    auto& source = *static_cast<data_source*>(context);
    // In uneven pieces, as a reader would hand them over.
    for (size_t at = 0; at < source.bytes.size();) {
        // The remainder shifts the cuts: the pieces start at 70000 bytes, then 70008, then 70011,
        // so the cuts do not fall on a regular grid. A member of 100000 bytes comes as 70000 and
        // 30000.
        size_t piece = std::min<size_t>(source.bytes.size() - at, 70000 + at % 13);
        if (pack_status status = sink_put(sink, reinterpret_cast<const uint8_t*>(source.bytes.data() + at), piece);
            status != pack_status::OK)
            return status;
        at += piece;
    }
    // The surplus follows in a put of its own. With extra at 0 this is a put of no bytes, made for
    // an empty source too.
    std::string more(source.extra, 'm');
    return sink_put(sink, reinterpret_cast<const uint8_t*>(more.data()), more.size());
}

struct packed {
    pack_status status = pack_status::BAD_OPTIONS;   // not set yet
    member_data data;
    std::string archive;   // the bytes written
    std::string problem;
};

// Runs one member through a real file and gives back what landed there. `expected` is the size
// promised to write_member_data; it matches the bytes produced unless a test wants a file that
// changed.
packed pack(const std::string& bytes, int level, uint64_t expected, size_t extra = 0, unsigned piece_threads = 1) {
    test_support::temp_dir dir;
    int fd = ::open((dir / "a").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    archive_output out;
    open_output(out, fd);
    // With four bytes in front the member begins at offset 4, so going back to the file's start
    // instead of the member's start would spoil the bytes compared.
    const std::string lead = "lead";   // the member starts after other bytes
    output_put(out, reinterpret_cast<const uint8_t*>(lead.data()), lead.size());
    compressor c;
    c.level = level;
    c.piece_threads = piece_threads;
    data_source source{bytes, extra};
    packed p;
    // The status is kept rather than acted on: flushing, cutting and reading back happen after a
    // failure too, and the caller judges p.status.
    p.status = write_member_data(c, out, expected, {produce_bytes, &source}, {}, p.data, p.problem);
    // The file is read back by its path below, so whatever is still in the output's buffer has to
    // reach it first.
    output_flush(out);
    ::ftruncate(fd, static_cast<off_t>(output_position(out)));
    ::close(fd);
    p.archive = test_support::read_file(dir / "a").substr(lead.size());
    return p;
}

// Inflates a whole member in one call and demands that it be exactly one stream. `size` must be
// the true size: a longer result does not fit and gives the error text, a shorter one leaves zeros
// at the end, and both then fail the caller's comparison. Input left after the stream's end is
// refused too.
std::string inflate_raw(const std::string& data, size_t size) {
    std::string out(size, '\0');
    z_stream z{};
    // Negative window bits mean raw deflate, with no zlib header or checksum, as ZIP members hold
    // it; 15 allows the full 32 KiB window.
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return result == Z_STREAM_END && z.avail_in == 0 ? out : "(bad stream)";
}

// Seven words in random order deflate well. The seed is fixed, so each run gets the same text, and
// the last word is cut to meet the size exactly.
std::string text_like(size_t size) {
    std::string s;
    std::mt19937 random(5);
    const char* words[] = {"member ", "archive ", "picture ", "stored ", "pixels ", "the ", "of "};
    while (s.size() < size) s += words[random() % 7];
    s.resize(size);
    return s;
}

// Keeps the low byte of each draw, which leaves deflate nothing to gain. The fixed seed makes a
// shorter noise the beginning of a longer one.
std::string noise(size_t size) {
    std::string s(size, '\0');
    std::mt19937 random(9);
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

TEST(MemberData, Crc32IsTheZipOne) {
    const std::string check = "123456789";
    // The published check value of CRC-32 for these nine digits.
    EXPECT_EQ(crc32_of(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    std::string big = noise(100000);
    uint32_t whole = crc32_of(0, reinterpret_cast<const uint8_t*>(big.data()), big.size());
    // The first part's result is the starting value for the rest, which is how a sum is carried
    // over data that comes in pieces.
    uint32_t split = crc32_of(crc32_of(0, reinterpret_cast<const uint8_t*>(big.data()), 333),
                              reinterpret_cast<const uint8_t*>(big.data()) + 333, big.size() - 333);
    EXPECT_EQ(whole, split);
    EXPECT_EQ(whole, static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(big.data()), big.size())));
}

TEST(MemberData, DeflatedOrStoredWhicheverIsSmaller) {
    const size_t big = WHOLE_MEMBER_LIMIT + 123457;   // streamed
    struct data_case {
        const char* what;
        std::string bytes;
        int level;
        uint16_t method;
    };
    // The smallest cases are stored because deflate has a fixed cost: an empty stream takes 10
    // bits, so 2 bytes against 0, and a lone "x" takes 3 + 8 + 7 = 18 bits, so 3 bytes against 1.
    const data_case cases[] = {
        {"text in memory", text_like(100000), LEVEL_DEFAULT, METHOD_DEFLATED},
        {"text at the maximum", text_like(100000), LEVEL_MAXIMUM, METHOD_DEFLATED},
        {"noise at the maximum", noise(100000), LEVEL_MAXIMUM, METHOD_STORED},
        {"text streamed", text_like(big), 1, METHOD_DEFLATED},
        {"noise in memory", noise(100000), LEVEL_DEFAULT, METHOD_STORED},
        {"noise streamed", noise(big), LEVEL_DEFAULT, METHOD_STORED},
        {"text, store only", text_like(1000), LEVEL_STORE, METHOD_STORED},
        {"empty", "", LEVEL_DEFAULT, METHOD_STORED},
        {"one byte", "x", LEVEL_DEFAULT, METHOD_STORED},
    };
    for (const data_case& c : cases) {
        SCOPED_TRACE(c.what);
        packed p = pack(c.bytes, c.level, c.bytes.size());
        ASSERT_EQ(p.status, pack_status::OK) << p.problem;
        EXPECT_EQ(p.data.method, c.method);
        EXPECT_EQ(p.data.size, c.bytes.size());
        EXPECT_EQ(p.data.compressed_size, p.archive.size());
        // The sum is over the bytes before compression, whichever method was chosen.
        EXPECT_EQ(p.data.crc32, static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(c.bytes.data()),
                                                              c.bytes.size())));
        if (c.method == METHOD_STORED) {
            EXPECT_TRUE(p.archive == c.bytes);
            // The flags tell of a deflate level, so a stored member has none, whatever level was
            // asked for.
            EXPECT_EQ(p.data.flags, 0);
        } else {
            EXPECT_LT(p.archive.size(), c.bytes.size());
            EXPECT_TRUE(inflate_raw(p.archive, c.bytes.size()) == c.bytes);
            EXPECT_EQ(p.data.flags, deflate_level_flags(c.level));
        }
    }
}

// A short block of noise over and over: each piece finds all of it in the
// 32 KiB before it, and would hold a copy of it as literals without them.
std::string repeated_noise(size_t size) {
    // 20000 bytes is less than deflate's window of 32768, so each repeat can be copied from the
    // one before it. A block longer than the window would be out of reach.
    const std::string block = noise(20000);
    std::string s;
    s.reserve(size + block.size());
    while (s.size() < size) s += block;
    s.resize(size);
    return s;
}

TEST(MemberData, LargeMembersAreDeflatedInPiecesTheSameWhateverTheThreads) {
    struct size_case {
        const char* what;
        size_t size;
    };
    // The sizes sit on both sides of a piece's end, so the last piece may be full, a single byte,
    // or one byte short.
    const size_case cases[] = {
        {"one byte past the threshold", static_cast<size_t>(PIECEWISE_THRESHOLD) + 1},
        {"whole pieces", 9 * PIECE_SIZE},
        {"one byte into a piece more", 9 * PIECE_SIZE + 1},
        {"one byte short of whole pieces", 11 * PIECE_SIZE - 1},
        {"the largest member in memory", static_cast<size_t>(WHOLE_MEMBER_LIMIT)},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Makes sure the case really takes the path in pieces; otherwise changed constants could
        // let it pass by another one.
        ASSERT_TRUE(is_piecewise(LEVEL_DEFAULT, c.size));
        const std::string bytes = repeated_noise(c.size);
        packed one = pack(bytes, LEVEL_DEFAULT, bytes.size(), 0, 1);
        packed eight = pack(bytes, LEVEL_DEFAULT, bytes.size(), 0, 8);
        ASSERT_EQ(one.status, pack_status::OK) << one.problem;
        ASSERT_EQ(eight.status, pack_status::OK) << eight.problem;
        EXPECT_EQ(one.data.method, METHOD_DEFLATED);
        EXPECT_TRUE(one.archive == eight.archive);
        EXPECT_EQ(one.data.compressed_size, one.archive.size());
        EXPECT_EQ(one.data.crc32, eight.data.crc32);
        EXPECT_EQ(one.data.crc32,
                  static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size())));
        // The joined pieces must read as a single stream: an end marked too early would leave
        // input over, and inflate_raw refuses that.
        EXPECT_TRUE(inflate_raw(one.archive, bytes.size()) == bytes);
        // The pieces after the first start from the bytes before them: alone,
        // each would cost the block's 20000 bytes of literals again.
        EXPECT_LT(one.archive.size(), 20000 + 6000 * (bytes.size() / PIECE_SIZE + 1));
    }
}

TEST(MemberData, ZopfliPartsJoinIntoOneStream) {
    // Two full parts and a short third one. The limit below is thus 29000 bytes, against about
    // 60000 for three parts that each held the block again.
    const std::string text = repeated_noise(2 * ZOPFLI_PART_BYTES + 30000);
    std::vector<uint8_t> stream;
    ASSERT_GT(zopfli_deflate(std::vector<uint8_t>(text.begin(), text.end()), stream), 0u);
    EXPECT_TRUE(inflate_raw(std::string(stream.begin(), stream.end()), text.size()) == text);
    // The parts after the first start from the bytes before them: alone,
    // each would cost the block's 20000 bytes of literals again.
    EXPECT_LT(stream.size(), 20000 + 3 * 3000);

    // Noise gains nothing, and the function tells that by returning 0 instead of a stream's size.
    const std::string random = noise(ZOPFLI_PART_BYTES + 5);
    EXPECT_EQ(zopfli_deflate(std::vector<uint8_t>(random.begin(), random.end()), stream), 0u);
}

// The range is open below and closed above: PIECEWISE_THRESHOLD itself is still done whole, and
// WHOLE_MEMBER_LIMIT itself is still done in pieces.
TEST(MemberData, WhichMembersAreDeflatedInPieces) {
    EXPECT_FALSE(is_piecewise(LEVEL_DEFAULT, PIECEWISE_THRESHOLD));
    EXPECT_TRUE(is_piecewise(1, PIECEWISE_THRESHOLD + 1));
    EXPECT_TRUE(is_piecewise(9, WHOLE_MEMBER_LIMIT));
    EXPECT_FALSE(is_piecewise(LEVEL_DEFAULT, WHOLE_MEMBER_LIMIT + 1));   // streamed
    EXPECT_FALSE(is_piecewise(LEVEL_MAXIMUM, PIECEWISE_THRESHOLD + 1));  // libdeflate's smallest, whole
    EXPECT_FALSE(is_piecewise(LEVEL_STORE, PIECEWISE_THRESHOLD + 1));

    // Noise in pieces is stored.
    const std::string bytes = noise(static_cast<size_t>(PIECEWISE_THRESHOLD) + 3);
    packed p = pack(bytes, LEVEL_DEFAULT, bytes.size(), 0, 4);
    ASSERT_EQ(p.status, pack_status::OK) << p.problem;
    EXPECT_EQ(p.data.method, METHOD_STORED);
    EXPECT_TRUE(p.archive == bytes);
}

TEST(MemberData, AFileThatChangedWhileReadIsAnInputError) {
    // The second size is just large enough for pieces and the third just too large for memory, so
    // the change has to be noticed on those paths as well.
    for (size_t size : {size_t{5000}, static_cast<size_t>(PIECEWISE_THRESHOLD) + 10,
                        static_cast<size_t>(WHOLE_MEMBER_LIMIT) + 10}) {
        std::string bytes = text_like(size);
        // One byte more than promised is made here; further down the promise is one byte more than
        // what is made, for example 5001 against 5000.
        packed grew = pack(bytes, LEVEL_DEFAULT, size, 1, 4);
        EXPECT_EQ(grew.status, pack_status::INPUT_ERROR);
        EXPECT_NE(grew.problem.find("changed while being read"), std::string::npos);
        packed shrank = pack(bytes, LEVEL_DEFAULT, size + 1, 0, 4);
        EXPECT_EQ(shrank.status, pack_status::INPUT_ERROR);
    }
}

// The values are bits 1 and 2 of a ZIP entry's flags, already in place: 6 sets both, 4 the upper
// one, 2 the lower one.
TEST(MemberData, LevelFlags) {
    EXPECT_EQ(deflate_level_flags(1), 6);
    EXPECT_EQ(deflate_level_flags(2), 4);
    EXPECT_EQ(deflate_level_flags(6), 0);
    EXPECT_EQ(deflate_level_flags(9), 2);
    EXPECT_EQ(deflate_level_flags(LEVEL_MAXIMUM), 2);
}

TEST(ArchiveOutput, GoesBackAndPatchesInTheFileAndInTheBuffer) {
    test_support::temp_dir dir;
    int fd = ::open((dir / "a").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    archive_output out;
    open_output(out, fd);
    std::string first(1 << 20, 'a');   // exactly one buffer: it goes to the file
    std::string second(100, 'b');
    output_put(out, reinterpret_cast<const uint8_t*>(first.data()), first.size());
    output_put(out, reinterpret_cast<const uint8_t*>(second.data()), second.size());
    // A patch that straddles the file and the buffer.
    const std::string patch = "0123456789";
    // The patch begins at 1048571, so "01234" falls in the part already in the file and "56789" in
    // the part still buffered.
    EXPECT_EQ(output_patch(out, first.size() - 5, reinterpret_cast<const uint8_t*>(patch.data()), patch.size()), 0);
    // This cut stays within the buffer and drops the last 50 of its 100 bytes.
    EXPECT_EQ(output_truncate(out, first.size() + 50), 0);
    EXPECT_EQ(output_position(out), first.size() + 50);
    EXPECT_EQ(output_truncate(out, 10), 0);   // back into the file
    output_put(out, reinterpret_cast<const uint8_t*>("end"), 3);
    EXPECT_EQ(output_flush(out), 0);
    ::close(fd);
    // A mebibyte had reached the file and 13 bytes are left, though the test itself never shortens
    // it: going back must cut the file too.
    EXPECT_EQ(test_support::read_file(dir / "a"), std::string(10, 'a') + "end");
}

TEST(ArchiveOutput, AFullDiskIsTold) {
    // This Linux device opens normally and fails writes with ENOSPC. A single byte only fills the
    // buffer, so the error is looked for at the flush.
    int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    archive_output out;
    open_output(out, fd);
    output_put(out, reinterpret_cast<const uint8_t*>("x"), 1);
    int error = output_flush(out);
    ::close(fd);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(write_error_status(error), pack_status::DISK_FULL);
    EXPECT_EQ(write_error_status(EIO), pack_status::WRITE_ERROR);
    // Nothing more is written after a failure.
    EXPECT_EQ(output_put(out, reinterpret_cast<const uint8_t*>("y"), 1), ENOSPC);
}

// Nearly every byte of the values differs, so a swapped field or a wrong byte order shows. Numbers
// are little-endian: 0x1234 is written as 34 12.
TEST(ArchiveRecords, HeaderBytes) {
    entry_record e;
    e.name = "dir/x.gif";
    e.flags = 2;
    e.method = METHOD_DEFLATED;
    e.dos_time = 0x1234;
    e.dos_date = 0x5678;
    e.crc32 = 0xA1B2C3D4;
    e.compressed_size = 0x01020304;
    e.size = 0x05060708;
    // The Unix mode goes in the upper 16 bits: S_IFREG | 0444 is 0x8124. Without a write
    // permission the DOS read-only bit 0x01 is set as well, which gives 0x81240001.
    e.external_attributes = external_attributes_for(S_IFREG | 0444);
    e.local_header_offset = 0x0A0B0C0D;
    uint8_t local[LOCAL_HEADER_BYTES];
    encode_local_header(e, local);
    // The 9 is the length of "dir/x.gif". The name itself is not part of the encoded bytes, only
    // its length is.
    const uint8_t want_local[] = {'P', 'K', 3, 4, 20, 0, 2, 0, 8, 0, 0x34, 0x12, 0x78, 0x56, 0xD4, 0xC3,
                                  0xB2, 0xA1, 4, 3, 2, 1, 8, 7, 6, 5, 9, 0, 0, 0};
    EXPECT_EQ(std::memcmp(local, want_local, sizeof local), 0);
    uint8_t central[CENTRAL_HEADER_BYTES];
    encode_central_header(e, central);
    // The 3 in the sixth byte names Unix as the maker, which is what tells readers to take the
    // upper half of the attributes as a mode.
    const uint8_t want_central[] = {'P', 'K', 1, 2, 20, 3, 20, 0, 2, 0, 8, 0, 0x34, 0x12, 0x78, 0x56,
                                    0xD4, 0xC3, 0xB2, 0xA1, 4, 3, 2, 1, 8, 7, 6, 5, 9, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0x01, 0, 0x24, 0x81, 0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(std::memcmp(central, want_central, sizeof central), 0);
    uint8_t end[END_RECORD_BYTES];
    encode_end_record(3, 0x100, 0x2000, 5, end);
    // The count of 3 appears twice, for this disk and for the whole archive; then come the
    // directory's size 0x100, its offset 0x2000 and the comment's length 5.
    const uint8_t want_end[] = {'P', 'K', 5, 6, 0, 0, 0, 0, 3, 0, 3, 0, 0, 1, 0, 0, 0, 0x20, 0, 0, 5, 0};
    EXPECT_EQ(std::memcmp(end, want_end, sizeof end), 0);
    EXPECT_EQ(external_attributes_for(S_IFDIR | 0755), (static_cast<uint32_t>(S_IFDIR | 0755) << 16) | 0x10);
    EXPECT_EQ(external_attributes_for(S_IFREG | 0644), static_cast<uint32_t>(S_IFREG | 0644) << 16);
}

}  // namespace
