// Archives past 2 GiB and past 4 GiB: file lengths, positions, the bytes in
// front and seeks are 64-bit, and the totals of the listing and the report
// are summed in 64 bits. The big archives are sparse files: the stored
// members of zeros are holes, so they take no room and write fast; only
// small members are decoded.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "e2e/extract_expect.h"

using namespace test_support;
using namespace extract_check;

namespace {

// The 64-bit type carries over to products such as 4 * GIB, which would overflow in 32 bits.
constexpr uint64_t GIB = uint64_t{1} << 30;
// The hour is in the top five bits: 9 << 11 is 0x4800, with minutes and seconds zero.
constexpr uint16_t DOS_TIME = 0x4800;   // 09:00
// From the top: seven bits of years since 1980, four of month, five of day. 0x1E6E splits into 15,
// 3 and 14.
constexpr uint16_t DOS_DATE = 0x1E6E;   // 1995-03-14

// A stored member: `zeros` zero bytes left as a hole, or `data`.
struct sparse_member {
    std::string name;
    uint32_t zeros = 0;
    std::string data;
    // A nonzero `zeros` takes precedence and `data` should then be empty, because
    // write_sparse_archive writes `data` in either case. The size is 32 bits wide, like the fields
    // of the records.
    uint32_t size() const { return zeros != 0 ? zeros : static_cast<uint32_t>(data.size()); }
};

// Gets the CRC of n zero bytes without going through them all: the CRC of one mebibyte is computed
// once and joined on as often as it fits. For 2,200,000,000 bytes that is 2098 joins and a rest of
// 87,552 bytes.
uint32_t crc_of_zeros(uint64_t n) {
    static const std::string MEBIBYTE(1 << 20, '\0');
    const uLong block = crc32(0L, reinterpret_cast<const Bytef*>(MEBIBYTE.data()), static_cast<uInt>(MEBIBYTE.size()));
    uLong crc = crc32(0L, Z_NULL, 0);
    for (; n >= MEBIBYTE.size(); n -= MEBIBYTE.size()) crc = crc32_combine64(crc, block, MEBIBYTE.size());
    // The loop leaves less than a mebibyte, so the rest fits in the buffer. When n is a whole
    // number of mebibytes the rest is empty and joining it changes nothing.
    uLong rest = crc32(0L, reinterpret_cast<const Bytef*>(MEBIBYTE.data()), static_cast<uInt>(n));
    return static_cast<uint32_t>(crc32_combine64(crc, rest, static_cast<z_off64_t>(n)));
}

uint32_t crc_of(const sparse_member& m) { return m.zeros != 0 ? crc_of_zeros(m.zeros) : crc32_of(m.data); }

// Writes the low byte first, as the archive's records need. Bits above the sixteenth are dropped
// without notice, so lengths and counts passed in have to be below 65536.
void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Writing at a given position leaves any gap before it as a hole that reads as zeros. A short
// write fails the test, but the ASSERT only leaves this function and the caller carries on.
void write_at(int handle, uint64_t at, const std::string& bytes) {
    ASSERT_EQ(::pwrite(handle, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
}

// `prefix` bytes (a hole) in front of an archive of the members; returns
// the file's length. Offsets in the records count from the archive's start.
uint64_t write_sparse_archive(const std::string& path, uint64_t prefix, const std::vector<sparse_member>& members) {
    int handle = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(handle, 0) << path;
    std::string central;
    // `at` leaves out the prefix: it goes into the records as it is, and the prefix is added only
    // where bytes are written to the file.
    uint64_t at = 0;
    for (const sparse_member& m : members) {
        const uint32_t crc = crc_of(m), size = m.size();
        std::string local("PK\x03\x04", 4);
        // Version 2.0, no flags and method 0 (stored), then time and date. As nothing is
        // compressed, the two sizes that follow the CRC are the same.
        put16(local, 20), put16(local, 0), put16(local, 0), put16(local, DOS_TIME), put16(local, DOS_DATE);
        put32(local, crc), put32(local, size), put32(local, size);
        put16(local, static_cast<uint32_t>(m.name.size())), put16(local, 0);
        // For a member of zeros this writes only the header and the name. The data becomes a hole
        // because the next write starts m.size() bytes further on, and the central directory is
        // always there to follow the last member.
        write_at(handle, prefix + at, local + m.name + m.data);
        central += std::string("PK\x01\x02", 4);
        put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0);
        put16(central, DOS_TIME), put16(central, DOS_DATE);
        put32(central, crc), put32(central, size), put32(central, size);
        put16(central, static_cast<uint32_t>(m.name.size())), put16(central, 0), put16(central, 0);
        // The internal attributes are 0, which the report shows as "b-", and 0x20 is the DOS
        // archive bit, its "a". The last field is where the local header starts, counted without
        // the prefix.
        put16(central, 0), put16(central, 0), put32(central, 0x20), put32(central, static_cast<uint32_t>(at));
        central += m.name;
        // 30 is the length of the fixed part of a local header: 4 for the signature, five 16-bit
        // fields, three 32-bit ones and two more of 16 bits.
        at += 30 + m.name.size() + size;
    }
    EXPECT_LT(at, uint64_t{1} << 32) << "the records hold 32-bit offsets";
    std::string end("PK\x05\x06", 4);
    put16(end, 0), put16(end, 0), put16(end, static_cast<uint32_t>(members.size()));
    put16(end, static_cast<uint32_t>(members.size()));
    put32(end, static_cast<uint32_t>(central.size())), put32(end, static_cast<uint32_t>(at)), put16(end, 0);
    write_at(handle, prefix + at, central + end);
    ::close(handle);
    // The length is added up from the parts and not asked of the file system, so tests can compare
    // it with what the program reports.
    return prefix + at + central.size() + end.size();
}

const std::string HEADER =
    " Length  Method    Size  Ratio   Date    Time   CRC-32     Name\n"
    " ------  ------    ----  -----   ----    ----   ------     ----\n";

std::string listing_line(const sparse_member& m) {
    // The widths are minimums: a size of ten digits such as 2200000000 pushes the rest of its line
    // to the right instead of being cut.
    return format("%7lu  %-7s %7lu %4s  03-14-95  09:00  %08lx   ", static_cast<unsigned long>(m.size()), "Stored",
                  static_cast<unsigned long>(m.size()), " 0%", static_cast<unsigned long>(crc_of(m))) +
           m.name + "\n";
}

std::string listing_totals(uint64_t size, uint64_t csize, const char* ratio, unsigned count) {
    // The ratio comes in as finished text, so the caller does the rounding and adds the percent
    // sign.
    return format(" ------           ------  ---                              -------\n"
                  "%7llu          %7llu %4s                              %-7u\n",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(csize), ratio, count);
}

run_result vistrel(const std::string& cwd, const std::vector<std::string>& args = {"x.qel"}) {
    run_request request;
    // The first argument is the name the program sees itself called by, and that name puts it into
    // the report mode.
    request.argv = {"vistrel"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.cwd = cwd;
    return run_program(request);
}

const sparse_member SMALL{"small.txt", 0, "a small member past the big one\n"};

TEST(LargeArchives, PastTwoGiB) {
    temp_dir dir;
    // 2,200,000,000 is above 2^31 = 2,147,483,648 but below 2^32, so it fits the record's field
    // and would turn negative in a signed 32-bit number.
    const sparse_member big{"big.bin", 2'200'000'000u, ""};
    const uint64_t length = write_sparse_archive(dir / "x.qel", 0, {big, SMALL});
    ASSERT_GT(length, uint64_t{1} << 31);

    run_result listed = run({"-v", "x.qel"}, dir.path);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.out, TITLE + archive_line("x.qel") + HEADER + listing_line(big) + listing_line(SMALL) +
                              listing_totals(big.size() + SMALL.size(), big.size() + SMALL.size(), " 0%", 2));
    EXPECT_EQ(listed.status, 0);

    run_result reported = vistrel(dir.path);
    EXPECT_EQ(reported.err, "");
    const std::string sizes = format("%lu", static_cast<unsigned long>(big.size() + SMALL.size()));
    EXPECT_EQ(reported.out,
              TITLE + format("Archive:  x.qel   %llu bytes   2 files\n", static_cast<unsigned long long>(length)) +
                  "-rw-a--     2.0 fat 2200000000 b- stor 14-Mar-95 09:00 big.bin\n" +
                  format("-rw-a--     2.0 fat %7lu b- stor 14-Mar-95 09:00 small.txt\n",
                         static_cast<unsigned long>(SMALL.size())) +
                  "2 files, " + sizes + " bytes uncompressed, " + sizes + " bytes compressed:  0.0%\n");
    EXPECT_EQ(reported.status, 0);

    // The small member is reached by a seek past 2 GiB.
    run_result tested = run({"-t", "x.qel", "small.txt"}, dir.path);
    EXPECT_EQ(tested.err, "");
    EXPECT_EQ(tested.out, TITLE + archive_line("x.qel") + testing_line("small.txt") + " OK\n" +
                              "No errors detected in x.qel for the 1 file tested.\n");
    EXPECT_EQ(tested.status, 0);
    run_result piped_out = run({"-c", "x.qel", "small.txt"}, dir.path);
    EXPECT_EQ(piped_out.out, TITLE + archive_line("x.qel") + piped("small.txt") + SMALL.data);
    EXPECT_EQ(piped_out.status, 0);
}

struct four_gib_case {
    const char* what;
    uint64_t prefix;
    std::vector<sparse_member> members;
    // Left empty, the whole archive is tested. The case with the big member names the small one,
    // so that 4 GB of zeros need not be read.
    std::vector<std::string> names;   // members to test
    std::string tested_out;           // after the "Archive:" line
};

TEST(LargeArchives, PastFourGiB) {
    const sparse_member alpha{"alpha.txt", 0, "alpha\n"}, beta{"beta.txt", 0, "beta\n"};
    // In the first case the recorded offsets are tiny and only the prefix lifts the positions past
    // 4 GiB. In the second, small.txt is recorded at 4,000,000,037, which still fits 32 bits, and
    // the prefix of 300,000,000 carries it over 4,294,967,296.
    const four_gib_case cases[] = {
        {"more than 4 GiB in front of a small archive", 4 * GIB + 1000, {alpha, beta}, {},
         testing_line("alpha.txt") + " OK\n" + testing_line("beta.txt") + " OK\n"},
        {"a member past 4 GiB of the file", 300'000'000, {{"big.bin", 4'000'000'000u, ""}, SMALL}, {"small.txt"},
         testing_line("small.txt") + " OK\nNo errors detected in x.qel for the 1 file tested.\n"},
    };
    for (const four_gib_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const uint64_t length = write_sparse_archive(dir / "x.qel", c.prefix, c.members);
        ASSERT_GT(length, uint64_t{1} << 32);
        // A prefix cut to 32 bits would show here: 4 GiB + 1000 would be reported as 1000 extra
        // bytes. This warning is also why the runs below end with status 1.
        const std::string extra =
            format("warning [x.qel]:  extra %llu bytes at beginning or within zipfile\n",
                   static_cast<unsigned long long>(c.prefix));

        std::vector<std::string> args = {"-t", "x.qel"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        run_result tested = run(args, dir.path);
        EXPECT_EQ(tested.err, extra);
        EXPECT_EQ(tested.out, TITLE + archive_line("x.qel") + c.tested_out);
        EXPECT_EQ(tested.status, 1);

        uint64_t total = 0;
        std::string lines;
        for (const sparse_member& m : c.members) {
            total += m.size();
            lines += listing_line(m);
        }
        run_result listed = run({"-v", "x.qel"}, dir.path);
        EXPECT_EQ(listed.err, extra);
        EXPECT_EQ(listed.out, TITLE + archive_line("x.qel") + HEADER + lines +
                                  listing_totals(total, total, " 0%", static_cast<unsigned>(c.members.size())));
        EXPECT_EQ(listed.status, 1);

        run_result reported = vistrel(dir.path);
        // rfind with position 0 can only match at the start of the output, so this checks how the
        // report begins. Both cases have two members, which is why the count can be fixed text.
        EXPECT_EQ(reported.out.rfind(TITLE + format("Archive:  x.qel   %llu bytes   2 files\n",
                                                    static_cast<unsigned long long>(length)),
                                     0),
                  0u)
            << reported.out;
        EXPECT_EQ(reported.status, 1);
    }
}

// A raw deflate stream of n zero bytes (n > 258): one block of fixed codes,
// a literal 0, copies of 258 bytes at distance 1, literals for the rest.
std::string deflated_zeros(uint64_t n) {
    std::string out;
    uint64_t bits = 0;
    int held = 0;
    // Bits fill each byte from the lowest up. Fewer than 8 are held between calls and at most 13
    // are added at once, so the 64-bit store can't overflow.
    auto put = [&](uint64_t value, int count) {
        bits |= value << held;
        held += count;
        while (held >= 8) {
            out.push_back(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            held -= 8;
        }
    };
    // Fixed codes are sent most significant bit first.
    auto reversed = [](uint32_t code, int length) {
        uint32_t r = 0;
        // Bit i moves to position length - 1 - i, so 0xC5 (11000101) becomes 0xA3 (10100011). put
        // then sends the lowest bit first, which is the code's highest.
        for (int i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
        return r;
    };
    const uint32_t literal_zero = reversed(0x30, 8);          // literal 0: 00110000
    const uint32_t length_258 = reversed(0xC5, 8);            // symbol 285: 11000101, no extra bits
    const uint32_t end_of_block = reversed(0, 7);             // symbol 256: 0000000
    put(1, 1);                                                // last block
    put(1, 2);                                                // fixed codes
    put(literal_zero, 8);
    uint64_t left = n - 1;
    // The five bits above the length code are zero and serve as the distance code, so one call
    // sends both. The literal sent before the loop gives the first copy a byte to repeat.
    for (; left >= 258; left -= 258) put(length_258, 8 + 5);  // distance code 0 (distance 1): 00000
    for (; left > 0; --left) put(literal_zero, 8);
    put(end_of_block, 7);
    if (held > 0) put(0, 8 - held);
    return out;
}

TEST(LargeArchives, DeflatedZerosStream) {
    // The generator's stream as zlib reads it.
    const uint64_t n = 3 * 258 * 1000 + 7;
    const std::string stream = deflated_zeros(n);
    z_stream z{};
    // A negative window size tells zlib to expect a raw stream without header or checksum.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    // The buffer is 16 bytes too long and not filled with zeros, so a stream that gives too much,
    // or bytes that were not written, would be noticed.
    std::string out(n + 16, 'x');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.total_out, n);
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(z.total_out);
    EXPECT_EQ(out, std::string(n, '\0'));
    inflateEnd(&z);
}

// Five members of 1 GiB each: the totals pass 4 GiB.
TEST(LargeArchives, TotalsInSixtyFourBits) {
    const std::string stream = deflated_zeros(GIB);
    archive_spec spec;
    for (int i = 1; i <= 5; ++i) {
        member_spec m;
        m.name = format("zeros%d.bin", i);
        m.method = METHOD_DEFLATED;
        m.compressed = stream;
        // 1 GiB fits the 32-bit field, so only the sums over the members need more than 32 bits.
        m.uncompressed_size = static_cast<uint32_t>(GIB);
        m.crc32 = crc_of_zeros(GIB);
        spec.members.push_back(m);
    }
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    const uint64_t u = 5 * GIB, c = 5 * stream.size();
    // Savings in tenths of a percent, rounded by adding half the divisor. Here u is 5,368,709,120
    // and c 33,814,570, which gives 994: the report shows 99.4% and the listing (994 + 5) / 10 =
    // 99%.
    const uint64_t d = u / 1000, permille = (u - c + d / 2) / d;

    run_result listed = run({"-v", "x.qel"}, dir.path);
    EXPECT_EQ(listed.status, 0);
    const std::string totals = listing_totals(u, c, format(" %d%%", static_cast<int>((permille + 5) / 10)).c_str(), 5);
    // Without this check a shorter output would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(listed.out.size(), totals.size());
    EXPECT_EQ(listed.out.substr(listed.out.size() - totals.size()), totals);
    // Makes sure that the expected text itself holds the full sum; cut to 32 bits it would be
    // 1073741824, the size of a single member.
    EXPECT_NE(totals.find("5368709120"), std::string::npos);

    run_result reported = vistrel(dir.path);
    EXPECT_EQ(reported.status, 0);
    EXPECT_NE(reported.out.find(format("5 files, 5368709120 bytes uncompressed, %llu bytes compressed:  %d.%d%%\n",
                                       static_cast<unsigned long long>(c), static_cast<int>(permille / 10),
                                       static_cast<int>(permille % 10))),
              std::string::npos)
        << reported.out;
}

}  // namespace
