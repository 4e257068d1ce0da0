// The member listing (-v): entry lines, totals, selection, comments.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"

using namespace test_support;

namespace {

// Builds archives in a scratch folder, runs unqel -v on them there and compares what it prints
// with a listing put together here. HEADER, entry_line and totals hold the column layout, so a
// change of widths is made in them and not in each test. Members made by entry carry filler as
// packed bytes, which is enough because a listing shows what the headers say and decodes nothing.
// The last test takes its archive from Python's zipfile instead, and gets the expected sizes, CRCs
// and flags from Python too, since the deflated size depends on the zlib in use.
const std::string HEADER =
    " Length  Method    Size  Ratio   Date    Time   CRC-32     Name\n"
    " ------  ------    ----  -----   ----    ----   ------     ----\n";

// The buffer takes just the columns of bounded width; the name is appended afterwards, so a long
// one is not cut at 256 bytes. The ratio is padded to four characters, so " 0%" and "-7%" may be
// passed short. The mark stands directly before the name: a blank, or '^' when the name's case was
// converted.
std::string entry_line(unsigned long size, const char* method, unsigned long csize, const char* ratio,
                       const char* date, const char* time, uint32_t crc, char mark, const std::string& name) {
    char line[256];
    std::snprintf(line, sizeof line, "%7lu  %-7s %7lu %4s  %s  %s  %08lx  %c", size, method, csize, ratio, date, time,
                  static_cast<unsigned long>(crc), mark);
    return line + name + "\n";
}

// The count is left-aligned in seven columns, so the line ends in blanks that belong to the
// expected output.
std::string totals(unsigned long size, unsigned long csize, const char* ratio, unsigned count) {
    char line[256];
    std::snprintf(line, sizeof line,
                  " ------           ------  ---                              -------\n"
                  "%7lu          %7lu %4s                              %-7u\n",
                  size, csize, ratio, count);
    return line;
}

// Size and csize are independent of each other, which lets a test pick any ratio, even a packed
// size above the real one. The expected CRC is that of the 'a' bytes, never of the 'z' filler.
member_spec entry(const std::string& name, uint32_t size, uint32_t csize) {
    member_spec m;
    m.name = name;
    m.data = std::string(size, 'a');
    m.compressed = std::string(csize, 'z');
    return m;
}

TEST(Listing, FieldsOfEachEntry) {
    archive_spec spec;
    // The next two entries sit on either side of a rounding step: 584 of 1000 bytes saved is 58.4%
    // and shows as 58%, while 585 saved is 58.5% and shows as 59%.
    spec.members.push_back(entry("ratio584", 1000, 416));
    spec.members.push_back(entry("ratio585", 1000, 415));
    // Seven bytes larger when packed, which gives a negative ratio of -7%.
    spec.members.push_back(entry("negative", 100, 107));
    // A size of zero must not be divided by; the ratio is shown as 0%.
    spec.members.push_back(entry("empty", 0, 0));
    member_spec deflated = entry("deflated", 10, 5);
    deflated.method = 8;
    // Bits 1 and 2 of the flags hold the deflate level. Here they make 2, which the listing shows
    // as the F in "DeflatF".
    deflated.flags = 0x0004;
    spec.members.push_back(deflated);
    member_spec unknown = entry("method12", 10, 10);
    // A method without a name of its own is listed by its number in three digits, "Unk:012" here
    // and "Unk:009" below.
    unknown.method = 12;
    spec.members.push_back(unknown);
    member_spec nine = entry("method9", 10, 10);
    nine.method = 9;
    spec.members.push_back(nine);
    member_spec encrypted = entry("secret", 100, 62);
    // Flag bit 0 marks the member as encrypted. Its packed data then starts with a 12-byte
    // encryption header, which the listing leaves out: 62 becomes 50, and the ratio 50%.
    encrypted.flags = 1;
    spec.members.push_back(encrypted);
    member_spec y2k = entry("y2000", 1, 1);
    y2k.mod_date = dos_date(2000, 1, 2);
    y2k.mod_time = dos_time(23, 59, 58);
    spec.members.push_back(y2k);
    // A control character in a name is shown in caret form, so byte 7 appears as "^G" and does not
    // reach the terminal.
    spec.members.push_back(entry(std::string("bell\x07") + "name", 1, 1));
    member_spec big = entry("big", 3000000, 1000000);
    big.compressed = std::string(1000000, 'z');
    spec.members.push_back(big);

    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    run_result r = run_unqel({"-v", "x.qel"}, dir.path);
    // Looks members up by position, so the expected lines below must stay in the order of the
    // push_back calls above. The totals count the encrypted member as 50 bytes, not 62, which is
    // how the packed sizes add up to 1001015.
    auto crc = [&](size_t i) { return crc32_of(spec.members[i].data); };
    std::string expected = "Archive:  x.qel\n" + HEADER +
                           entry_line(1000, "Stored", 416, " 58%", "03-14-95", "09:00", crc(0), ' ', "ratio584") +
                           entry_line(1000, "Stored", 415, " 59%", "03-14-95", "09:00", crc(1), ' ', "ratio585") +
                           entry_line(100, "Stored", 107, "-7%", "03-14-95", "09:00", crc(2), ' ', "negative") +
                           entry_line(0, "Stored", 0, " 0%", "03-14-95", "09:00", crc(3), ' ', "empty") +
                           entry_line(10, "DeflatF", 5, " 50%", "03-14-95", "09:00", crc(4), ' ', "deflated") +
                           entry_line(10, "Unk:012", 10, " 0%", "03-14-95", "09:00", crc(5), ' ', "method12") +
                           entry_line(10, "Unk:009", 10, " 0%", "03-14-95", "09:00", crc(6), ' ', "method9") +
                           entry_line(100, "Stored", 50, " 50%", "03-14-95", "09:00", crc(7), ' ', "secret") +
                           entry_line(1, "Stored", 1, " 0%", "01-02-00", "23:59", crc(8), ' ', "y2000") +
                           entry_line(1, "Stored", 1, " 0%", "03-14-95", "09:00", crc(9), ' ', "bell^Gname") +
                           entry_line(3000000, "Stored", 1000000, " 67%", "03-14-95", "09:00", crc(10), ' ', "big") +
                           totals(3002232, 1001015, " 67%", 11);
    EXPECT_EQ(r.out, TITLE + expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Listing, QuietLevelsCommentsAndCaseMarks) {
    archive_spec spec;
    member_spec m = entry("README.TXT", 4, 4);
    m.comment = "a file comment";
    spec.members.push_back(m);
    member_spec unix_entry = entry("Unix.Name", 4, 4);
    // Host 3 is Unix, where names have a case worth keeping. This entry therefore stays as it is
    // under --U, while README.TXT is folded.
    unix_entry.host_system = 3;
    spec.members.push_back(unix_entry);
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    uint32_t crc = crc32_of("aaaa");
    std::string lines = entry_line(4, "Stored", 4, " 0%", "03-14-95", "09:00", crc, ' ', "README.TXT") +
                        "a file comment\n" +
                        entry_line(4, "Stored", 4, " 0%", "03-14-95", "09:00", crc, ' ', "Unix.Name");
    // The same entries without the file comment, which a single q already suppresses.
    std::string bare = entry_line(4, "Stored", 4, " 0%", "03-14-95", "09:00", crc, ' ', "README.TXT") +
                       entry_line(4, "Stored", 4, " 0%", "03-14-95", "09:00", crc, ' ', "Unix.Name");
    std::string sum = totals(8, 8, " 0%", 2);

    EXPECT_EQ(run_unqel({"-v", "x.qel"}, dir.path).out, TITLE + "Archive:  x.qel\n" + HEADER + lines + sum);
    // One q drops the archive line and the file comment; the second also drops the heading and the
    // totals. The title line stays at both levels.
    EXPECT_EQ(run_unqel({"-vq", "x.qel"}, dir.path).out, TITLE + HEADER + bare + sum);
    EXPECT_EQ(run_unqel({"-vqq", "x.qel"}, dir.path).out, TITLE + bare);

    // A negated U asks for lower-case names of upper-case-only hosts.
    std::string folded = " Length  Method    Size  Ratio   Date    Time   CRC-32     Name (\"^\" ==> case\n"
                         " ------  ------    ----  -----   ----    ----   ------     ----   conversion)\n" +
                         entry_line(4, "Stored", 4, " 0%", "03-14-95", "09:00", crc, '^', "readme.txt") +
                         entry_line(4, "Stored", 4, " 0%", "03-14-95", "09:00", crc, ' ', "Unix.Name") + sum;
    EXPECT_EQ(run_unqel({"-vq", "--U", "x.qel"}, dir.path).out, TITLE + folded);
}

TEST(Listing, SelectionAndFailures) {
    archive_spec spec;
    for (const char* name : {"one", "two", "three"}) spec.members.push_back(entry(name, 3, 3));
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));

    // A pattern that matches no member still gives the heading and zero totals, and the status is
    // 11.
    run_result r = run_unqel({"-vq", "x.qel", "nothing"}, dir.path);
    EXPECT_EQ(r.out, TITLE + HEADER + totals(0, 0, " 0%", 0));
    EXPECT_EQ(r.status, 11);

    // "T*" matches both two and three although they are in lower case, and "*O" after -x then
    // takes two out again.
    r = run_unqel({"-vq", "x.qel", "T*", "-x", "*O"}, dir.path);
    EXPECT_EQ(r.out, TITLE + HEADER +
                         entry_line(3, "Stored", 3, " 0%", "03-14-95", "09:00", crc32_of("aaa"), ' ', "three") +
                         totals(3, 3, " 0%", 1));

    archive_spec broken = spec;
    // The signature of the third entry ends in 3 where the format has 2. Messages count entries
    // from zero, so the third is "file #2".
    broken.members[2].central_signature = std::string("PK\x01\x03", 4);
    write_file(dir / "x.qel", build_archive(broken));
    r = run_unqel({"-vq", "x.qel"}, dir.path);
    EXPECT_EQ(r.err, "Error:  expected central file header signature not found (file #2).\n");
    EXPECT_EQ(r.status, 3);

    // A central directory that ends early.
    archive_spec short_dir = spec;
    // Claims one entry more than the three present, so the reader looks for index 3 and finds no
    // entry header there.
    short_dir.total_entries = 4;
    write_file(dir / "x.qel", build_archive(short_dir));
    r = run_unqel({"-vq", "x.qel"}, dir.path);
    EXPECT_NE(r.err.find("(file #3)"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 3);
}

TEST(Listing, ArchiveWrittenByPythonZipfile) {
    temp_dir dir;
    // Entries are dated through the clock that zipfile reads.
    const std::string script =
        "import calendar, os, time, zipfile\n"
        "os.environ['TZ'] = 'UTC'\n"
        "time.tzset()\n"
        "def at(*when):\n"
        "    time.time = lambda: calendar.timegm(when + (0, 0, 0))\n"
        "with zipfile.ZipFile('py.qel', 'w') as z:\n"
        "    at(1995, 3, 14, 9, 5, 0)\n"
        "    z.writestr('stored.txt', 'stored text\\n' * 5)\n"
        "    at(2001, 12, 31, 23, 59, 58)\n"
        "    z.writestr('docs/deflated.txt', 'deflate me ' * 300, compress_type=zipfile.ZIP_DEFLATED)\n"
        "    at(2020, 2, 29, 0, 0, 0)\n"
        "    z.writestr('docs/', '')\n"
        "    z.comment = b'made by zipfile'\n"
        "with zipfile.ZipFile('py.qel') as z, open('facts', 'w') as f:\n"
        "    for i in z.infolist():\n"
        "        f.write('%d %d %d %d\\n' % (i.file_size, i.compress_size, i.CRC, i.flag_bits))\n";
    // The script sets TZ to UTC because zipfile turns the clock into local time; in another zone
    // the listed dates and hours would shift.
    write_file(dir / "make.py", script);
    ASSERT_EQ(std::system(("cd " + dir.path + " && /usr/bin/python3 make.py").c_str()), 0);
    // One row per member in archive order: size, packed size, CRC and flag bits.
    std::vector<std::array<unsigned long, 4>> facts;
    {
        std::FILE* f = std::fopen((dir / "facts").c_str(), "r");
        std::array<unsigned long, 4> v{};
        while (std::fscanf(f, "%lu %lu %lu %lu", &v[0], &v[1], &v[2], &v[3]) == 4) facts.push_back(v);
        std::fclose(f);
    }
    ASSERT_EQ(facts.size(), 3u);
    // Rounds twice, first to tenths of a percent and then to whole percents, and the result can
    // differ from rounding once. For 2000 bytes packed to 831 the saving is 58.45%: the first step
    // gives 585 tenths, the second 59%.
    auto ratio = [](unsigned long u, unsigned long c) {
        static char text[32];
        long r = u == 0 ? 0 : (u >= c ? static_cast<long>(((u - c) * 1000 + u / 2) / u)
                                      : -static_cast<long>(((c - u) * 1000 + u / 2) / u));
        std::snprintf(text, sizeof text, "%c%ld%%", r < 0 ? '-' : ' ', ((r < 0 ? -r : r) + 5) / 10);
        // Returned as a string of its own because the next call overwrites the static buffer.
        return std::string(text);
    };
    // The two level bits select the letter, 0 for N up to 3 for S, so the test holds whatever
    // level zipfile recorded.
    const char subtype = "NXFS"[(facts[1][3] >> 1) & 3];
    std::string deflat = std::string("Deflat") + subtype;
    // The archive comment follows the archive line. The folder docs/ adds nothing to the sums but
    // is counted, hence three members with the sizes of two.
    std::string expected =
        "Archive:  py.qel\nmade by zipfile\n" + HEADER +
        entry_line(facts[0][0], "Stored", facts[0][1], ratio(facts[0][0], facts[0][1]).c_str(), "03-14-95", "09:05",
                   static_cast<uint32_t>(facts[0][2]), ' ', "stored.txt") +
        entry_line(facts[1][0], deflat.c_str(), facts[1][1], ratio(facts[1][0], facts[1][1]).c_str(), "12-31-01",
                   "23:59", static_cast<uint32_t>(facts[1][2]), ' ', "docs/deflated.txt") +
        entry_line(0, "Stored", 0, " 0%", "02-29-20", "00:00", 0, ' ', "docs/") +
        totals(facts[0][0] + facts[1][0], facts[0][1] + facts[1][1],
               ratio(facts[0][0] + facts[1][0], facts[0][1] + facts[1][1]).c_str(), 3);
    run_result r = run_unqel({"-v", "py.qel"}, dir.path);
    EXPECT_EQ(r.out, TITLE + expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
