// The archives qelpack writes: unqel tests them, and bsdtar, 7-Zip and
// Python's zipfile read the same members from them; the listing and the
// Vistrel report show their sizes, methods, dates and attributes; the same
// files give the same archive; dates outside the format's range are clamped.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "qelpack_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qelpack_e2e;
using test_support::list_tree;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// Packs files with qelpack in a scratch folder and judges the archives from outside, by what unqel
// and other readers make of them or by comparing two archives byte for byte. make_tree lays out
// the input that several tests share, and it has to run before qelpack does. Dates are pinned with
// -t, SOURCE_DATE_EPOCH or set_mtime wherever a test looks at them, since the files themselves are
// dated at the moment they are written. noise and piece_text generate their bytes from fixed
// seeds, so each run packs the same input.
constexpr long NOV_2023 = 1700000000;   // 2023-11-14 22:13:20 UTC

// The standard fixes the sequence of mt19937 for a given seed, so the bytes are the same on every
// platform. They do not shrink under deflate, which is why such a member ends up stored.
std::string noise(size_t size) {
    std::string s(size, '\0');
    std::mt19937 random(3);
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

// A small tree: text, noise (stored), empty, read-only, a picture, a name
// that only looks like a picture, a directory inside.
void make_tree(const temp_dir& dir) {
    fs::create_directories(dir / "t/sub");
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i % 7) + " of the packed text\n";
    write_file(dir / "t/text.txt", text);
    write_file(dir / "t/noise.bin", noise(3000));
    write_file(dir / "t/empty", "");
    write_file(dir / "t/sub/ro.txt", "read");
    ::chmod((dir / "t/sub/ro.txt").c_str(), 0444);
    // The same picture goes in under two names. Just pic.gif is packed as a picture; pic.Gif has
    // to come back byte for byte like an ordinary file.
    fs::copy_file(SOURCE + "/tests/pack/gifs/redhat.gif", dir / "t/sub/pic.gif");
    fs::copy_file(SOURCE + "/tests/pack/gifs/redhat.gif", dir / "t/sub/pic.Gif");
}

// At the default level and at -M (Zopfli's deflate).
class QelpackArchiveLevel : public ::testing::TestWithParam<const char*> {};

TEST_P(QelpackArchiveLevel, ReadTheSameByUnqelBsdtarSevenZipAndZipfile) {
    temp_dir dir;
    make_tree(dir);
    run_result packed =
        run_qelpack({GetParam(), "-z", "the comment", "-t", "@" + std::to_string(NOV_2023), "a.qel", "t"}, dir.path);
    ASSERT_EQ(packed.status, 0) << packed.err;

    run_result tested = run_unqel_in({"-t", "a.qel"}, dir.path);
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    size_t passed = 0;
    // Counts the members that passed. The eight are six files and the two folders t/ and t/sub/,
    // which get an OK line as well.
    for (size_t at = tested.out.find(" OK\n"); at != std::string::npos; at = tested.out.find(" OK\n", at + 1)) ++passed;
    EXPECT_EQ(passed, 8u) << tested.out;

    run_result python = shell("/usr/bin/python3 '" + SOURCE + "/tests/pack/read_with_zipfile.py' a.qel py", dir.path);
    ASSERT_EQ(python.status, 0) << python.out << python.err;
    // The format keeps time in steps of two seconds. The 20 seconds of NOV_2023 are even and so
    // survive unchanged.
    const std::string date = " 2023-11-14 22:13:20 host=3 ";
    // Packed sizes differ between the two levels, so the lines of the pictures and of text.txt are
    // cut out of the output itself; what this comparison fixes is their place in the order and all
    // the other lines in full. pic.Gif comes before pic.gif because capitals sort first. The CRCs
    // of noise.bin and ro.txt are computed from the contents by zlib, independently of the packer,
    // and cut to 8 digits to lose the newline.
    EXPECT_EQ(python.out,
              "t/ 0 0 0 00000000" + date + "mode=40755 dos=10 need=20 flags=0\n"
              "t/empty 0 0 0 00000000" + date + "mode=100644 dos=00 need=20 flags=0\n"
              "t/noise.bin 0 3000 3000 " + shell("/usr/bin/python3 -c \"import zlib,sys; print('%08x' % zlib.crc32(open('t/noise.bin','rb').read()))\"", dir.path).out.substr(0, 8) + date + "mode=100644 dos=00 need=20 flags=0\n"
              "t/sub/ 0 0 0 00000000" + date + "mode=40755 dos=10 need=20 flags=0\n" +
              python.out.substr(python.out.find("t/sub/pic.Gif"), python.out.find("t/sub/pic.gif") - python.out.find("t/sub/pic.Gif")) +
              python.out.substr(python.out.find("t/sub/pic.gif"), python.out.find("t/sub/ro.txt") - python.out.find("t/sub/pic.gif")) +
              "t/sub/ro.txt 0 4 4 " + shell("/usr/bin/python3 -c \"import zlib; print('%08x' % zlib.crc32(b'read'))\"", dir.path).out.substr(0, 8) + date + "mode=100444 dos=01 need=20 flags=0\n" +
              python.out.substr(python.out.find("t/text.txt")));
    // Method 8 is deflate. These checks cover the method of two members whose lines were cut from
    // the output above.
    EXPECT_NE(python.out.find("t/text.txt 8 "), std::string::npos);
    EXPECT_NE(python.out.find("t/sub/pic.gif 8 "), std::string::npos);
    EXPECT_NE(python.out.find("comment=the comment\n"), std::string::npos);

    // The same members from every reader; the picture as its stored-GIF stream.
    if (!have_command("bsdtar") || !have_command("7zz")) GTEST_SKIP() << "bsdtar or 7zz missing";
    // Each reader extracts into a folder of its own, so the trees can be compared afterwards. The
    // Python script has already filled py.
    fs::create_directories(dir / "bsd");
    run_result bsd = shell("bsdtar -xf ../a.qel", dir / "bsd");
    EXPECT_EQ(bsd.status, 0) << bsd.err;
    run_result seven = shell("7zz x -y -o7z a.qel >/dev/null", dir.path);
    EXPECT_EQ(seven.status, 0) << seven.err;
    // With -c other text surrounds the member's bytes, so the picture's stream is searched for in
    // the output and not compared with the whole of it.
    run_result streamed = run_unqel_in({"-c", "a.qel", "t/sub/pic.gif"}, dir.path);
    const std::vector<std::string> files = list_tree(dir / "t");
    EXPECT_EQ(list_tree(dir / "py/t"), files);
    EXPECT_EQ(list_tree(dir / "bsd/t"), files);
    EXPECT_EQ(list_tree(dir / "7z/t"), files);
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        // What zipfile extracted is the reference for the other two readers. For ordinary files it
        // is itself checked against the source.
        std::string want = read_file(dir / "py/t/" + name);
        if (name == "sub/pic.gif") {
            // The archive holds the picture in converted form, starting with QEL000, so it cannot
            // equal the GIF in t.
            EXPECT_EQ(want.substr(0, 6), "QEL000");
            EXPECT_NE(streamed.out.find(want), std::string::npos);
        } else {
            // Comparing inside EXPECT_TRUE keeps a failure from printing whole binary files, as
            // EXPECT_EQ would.
            EXPECT_TRUE(want == read_file(dir / "t/" + name));
        }
        EXPECT_TRUE(read_file(dir / "bsd/t/" + name) == want);
        EXPECT_TRUE(read_file(dir / "7z/t/" + name) == want);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, QelpackArchiveLevel, ::testing::Values("-6", "-M"),
                         [](const ::testing::TestParamInfo<const char*>& level) {
                             // Test names may hold only letters, digits and underscores, so "-6"
                             // and "-M" cannot serve as names themselves.
                             return std::string(level.param[1] == 'M' ? "Maximum" : "Default");
                         });

TEST(QelpackArchive, ListingAndReportShowSizesMethodsDatesAndAttributes) {
    temp_dir dir;
    make_tree(dir);
    // Here -t gets a calendar time instead of seconds after an '@'; both forms lead to the same
    // 22:13 stamp.
    ASSERT_EQ(run_qelpack({"-t", "2023-11-14T22:13:20", "a.qel", "t/sub/ro.txt", "t/noise.bin", "t/sub"}, dir.path).status, 0);
    run_result report = run_unqel_in({"-Z", "a.qel"}, dir.path);
    EXPECT_NE(report.out.find("-r--r--r--  2.0 unx       4 b- stor 14-Nov-23 22:13 t/sub/ro.txt\n"), std::string::npos)
        << report.out;
    EXPECT_NE(report.out.find("-rw-r--r--  2.0 unx    3000 b- stor 14-Nov-23 22:13 t/noise.bin\n"), std::string::npos);
    EXPECT_NE(report.out.find("drwxr-xr-x  2.0 unx       0 b- stor 14-Nov-23 22:13 t/sub/\n"), std::string::npos);
    // The size is left out of the match because it depends on the deflate result.
    EXPECT_NE(report.out.find(" b- defN 14-Nov-23 22:13 t/sub/pic.gif\n"), std::string::npos);
    run_result listing = run_unqel_in({"-v", "a.qel"}, dir.path);
    EXPECT_NE(listing.out.find("      4  Stored        4   0%  11-14-23  22:13  "), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("DeflatN"), std::string::npos);
    // -9 and -1 say their level in the deflate flags.
    ASSERT_EQ(run_qelpack({"-9", "b.qel", "t/text.txt"}, dir.path).status, 0);
    EXPECT_NE(run_unqel_in({"-Z", "b.qel"}, dir.path).out.find(" defX "), std::string::npos);
    ASSERT_EQ(run_qelpack({"-1", "c.qel", "t/text.txt"}, dir.path).status, 0);
    EXPECT_NE(run_unqel_in({"-Z", "c.qel"}, dir.path).out.find(" defS "), std::string::npos);

    // Extracted, the read-only file is read-only again.
    fs::create_directories(dir / "out");
    // Extracting in a separate folder keeps the files from meeting their originals in t.
    ASSERT_EQ(run_unqel_in({"-q", "../a.qel"}, dir / "out").status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/t/sub/ro.txt").c_str(), &st), 0);
    // 0222 covers the write bits of owner, group and others; a file packed with mode 0444 must
    // have none of them.
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST(QelpackArchive, TheSameFilesGiveTheSameArchive) {
    temp_dir dir;
    make_tree(dir);
    ASSERT_EQ(run_qelpack({"-M", "one.qel", "t"}, dir.path).status, 0);
    ASSERT_EQ(run_qelpack({"-M", "two.qel", "t"}, dir.path).status, 0);
    EXPECT_TRUE(read_file(dir / "one.qel") == read_file(dir / "two.qel"));

    // With SOURCE_DATE_EPOCH, touching the files changes nothing.
    const std::vector<std::string> epoch = {"SOURCE_DATE_EPOCH=" + std::to_string(NOV_2023)};
    ASSERT_EQ(run_qelpack({"three.qel", "t"}, dir.path, epoch).status, 0);
    // These times, and those the files had before, are all later than the epoch, so both archives
    // record the epoch in their place.
    for (const std::string& name : list_tree(dir / "t")) set_mtime(dir / "t/" + name, NOV_2023 + 86400 * 30);
    set_mtime(dir / "t/sub", NOV_2023 + 5);
    ASSERT_EQ(run_qelpack({"four.qel", "t"}, dir.path, epoch).status, 0);
    EXPECT_TRUE(read_file(dir / "three.qel") == read_file(dir / "four.qel"));
    // ... while earlier times stay as they are.
    set_mtime(dir / "t/empty", 1000000000);
    ASSERT_EQ(run_qelpack({"five.qel", "t"}, dir.path, epoch).status, 0);
    EXPECT_FALSE(read_file(dir / "five.qel") == read_file(dir / "four.qel"));
    EXPECT_NE(run_unqel_in({"-Z", "five.qel"}, dir.path).out.find(" 9-Sep-01 01:46 t/empty\n"), std::string::npos);
}

TEST(QelpackArchive, DatesOutsideTheFormatAreClampedWithAWarning) {
    temp_dir dir;
    write_file(dir / "old", "o");
    write_file(dir / "new", "n");
    // One day after the start of 1970, ten years before the first date the format can hold.
    set_mtime(dir / "old", 86400);
    set_mtime(dir / "new", 7258118400L);   // 2200
    run_result r = run_qelpack({"a.qel", "old", "new"}, dir.path);
    // A clamped date is a warning and not a failure: the status is 1 and the archive is still
    // written, as the report below shows.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("warning: old: dated 1980-01-01 00:00:00, as the archive holds no dates before 1980"),
              std::string::npos)
        << r.err;
    // The year is stored in seven bits counted from 1980, so the last is 1980 + 127 = 2107, and
    // the last even second is 58. The report shows two digits, so 07 stands for 2107 here.
    EXPECT_NE(r.err.find("warning: new: dated 2107-12-31 23:59:58, as the archive holds no dates after 2107"),
              std::string::npos);
    run_result report = run_unqel_in({"-Z", "a.qel"}, dir.path);
    EXPECT_NE(report.out.find(" 1-Jan-80 00:00 old\n"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("31-Dec-07 23:59 new\n"), std::string::npos);
}

// Words and runs of noise, so that matches reach back across the pieces'
// boundaries.
std::string piece_text(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    const char* words[] = {"piece ", "window ", "member ", "the ", "of "};
    std::string text;
    // The loop can pass size by at most 36 bytes, 30 of noise and a word of 7 added to a text one
    // byte short. The spare 64 cover that without another allocation, and resize then cuts the
    // text to length.
    text.reserve(size + 64);
    while (text.size() < size) {
        // About one word in 40 is preceded by noise, which breaks up the repetition while leaving
        // plenty to match.
        if (random() % 40 == 0)
            for (int i = 0; i < 30; ++i) text += static_cast<char>(random());
        text += words[random() % 5];
    }
    text.resize(size);
    return text;
}

// Members deflated in pieces of 512 KiB, one in memory and one streamed as
// it is read (past 16 MiB), each one byte into a last piece, among small
// ones: the same archive whatever the number of threads, and each member
// reads back whole.
TEST(QelpackArchive, LargeMembersInPiecesReadBackWholeTheSameWhateverTheThreads) {
    temp_dir dir;
    fs::create_directories(dir / "in");
    // Shifting by 19 multiplies by 512 KiB: nine full pieces, 4718592 bytes, and a tenth of a
    // single byte.
    const std::string in_memory = piece_text((9u << 19) + 1, 7);
    // 35 pieces make 17.5 MiB, which is over the 16 MiB limit for packing in memory; one more byte
    // opens a 36th piece.
    const std::string streamed = piece_text((35u << 19) + 1, 8);
    write_file(dir / "in/large.bin", in_memory);
    write_file(dir / "in/larger.bin", streamed);
    write_file(dir / "in/noise.bin", noise((33u << 19) + 5));   // streamed, and stored in the end
    write_file(dir / "in/small.txt", piece_text(70000, 9));
    // The input is not touched between the runs, so the file times match and any difference must
    // come from the threads.
    for (const char* threads : {"1", "3", "8"}) {
        run_result r = run_qelpack({"-j", threads, std::string("a") + threads + ".qel", "in"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string one = read_file(dir / "a1.qel");
    EXPECT_TRUE(one == read_file(dir / "a3.qel"));
    EXPECT_TRUE(one == read_file(dir / "a8.qel"));

    run_result tested = run_unqel_in({"-t", "a8.qel"}, dir.path);
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    fs::create_directories(dir / "x");
    run_result extracted = run_unqel_in({"-qq", "../a8.qel"}, dir / "x");
    EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;
    EXPECT_TRUE(read_file(dir / "x/in/large.bin") == in_memory);
    EXPECT_TRUE(read_file(dir / "x/in/larger.bin") == streamed);
    run_result python = shell("/usr/bin/python3 '" + SOURCE + "/tests/pack/read_with_zipfile.py' a8.qel py", dir.path);
    ASSERT_EQ(python.status, 0) << python.out << python.err;
    // The number after the name is the method: 8 for the two deflated members, 0 for the noise,
    // which was stored.
    EXPECT_NE(python.out.find("in/large.bin 8 "), std::string::npos) << python.out;
    EXPECT_NE(python.out.find("in/larger.bin 8 "), std::string::npos) << python.out;
    EXPECT_NE(python.out.find("in/noise.bin 0 "), std::string::npos) << python.out;
    EXPECT_TRUE(read_file(dir / "py/in/larger.bin") == streamed);
    EXPECT_TRUE(read_file(dir / "py/in/noise.bin") == read_file(dir / "in/noise.bin"));
}

}  // namespace
