// Extracting, testing and piping members: the bytes written, the status
// and progress lines, the test summary, file times and permissions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "e2e/extract_expect.h"

using namespace test_support;
using namespace extract_check;

namespace {

// Members of every size class around the 32768-byte window, stored and
// deflated, come out byte for byte.
TEST(ExtractMembers, BytesOfStoredAndDeflatedMembers) {
    // Besides the neighbours of 32768, the list has the neighbours of 2048, an empty member,
    // exactly two windows (65536) and a size that ends inside a window: 100003 is three windows
    // and 1699 bytes.
    const size_t sizes[] = {0, 1, 2047, 2048, 2049, 32767, 32768, 32769, 65536, 100003};
    archive_spec spec;
    for (size_t size : sizes) {
        // The size goes into the name and the seed, so names stay unique and the bytes are the
        // same on every run. The + 7 below gives the deflated random member other bytes than the
        // stored one of the same size.
        spec.members.push_back(stored(format("s%zu.bin", size), random_bytes(size, static_cast<unsigned>(size))));
        spec.members.push_back(deflated(format("d%zu.txt", size), text_bytes(size, static_cast<unsigned>(size))));
        spec.members.push_back(deflated(format("r%zu.bin", size), random_bytes(size, static_cast<unsigned>(size) + 7)));
    }
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    run_result r = run({"x.qel"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const member_spec& m : spec.members) {
        // Stops at the first missing file; the comparison after it would otherwise read a file
        // that is not there.
        ASSERT_TRUE(file_exists(dir / m.name)) << m.name;
        // Comparing inside EXPECT_TRUE makes a mismatch print the member's name only, not two
        // strings of up to 100003 bytes.
        EXPECT_TRUE(read_file(dir / m.name) == m.data) << m.name;
    }
    // The extra one is x.qel itself: 30 members give 31 files, so a stray file left by the run
    // fails here.
    EXPECT_EQ(list_tree(dir.path).size(), spec.members.size() + 1);
}

// Stored members straddle the 2048-byte input blocks at every offset near a
// boundary: each is still copied exactly.
TEST(ExtractMembers, StoredMembersAcrossInputBlockBoundaries) {
    archive_spec spec;
    // Sizes run 2000, 2003, ... 2099 and hit 2048 exactly at the 17th step. As the members'
    // lengths add up, the start of the next member's data also moves against the block boundary.
    for (size_t size = 2000; size < 2100; size += 3) spec.members.push_back(stored(format("b%zu", size), random_bytes(size, static_cast<unsigned>(size))));
    // These 18 sizes, 32760 to 32777, cross the window size one byte at a time.
    for (size_t size = 32760; size < 32778; ++size) spec.members.push_back(stored(format("w%zu", size), random_bytes(size, static_cast<unsigned>(size))));
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    run_result r = run({"-q", "x.qel"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, TITLE);
    for (const member_spec& m : spec.members) EXPECT_TRUE(read_file(dir / m.name) == m.data) << m.name;
}

// Several tests spell out the output for exactly these members, in this order. b.txt must stay
// small enough for one deflate block, because inflated_one_block and tested_one_block expect that,
// and "empty" has no suffix, so "*.txt" leaves it out.
archive_spec three_members() {
    archive_spec spec;
    spec.members.push_back(stored("a.txt", "alpha\n"));
    spec.members.push_back(deflated("b.txt", "beta beta beta beta\n"));
    spec.members.push_back(stored("empty", ""));
    return spec;
}

// One run and all it should produce. The strings hold the complete output, so an additional line
// on either stream fails the case.
struct output_case {
    const char* what;
    std::vector<std::string> args;   // before the archive name
    std::vector<std::string> after;  // after it (member names)
    std::string out;                 // after the title line
    std::string err;
    int status;
    // Compared as a vector, so the names must be in the sorted order of list_tree, which names
    // files and leaves out directories without any.
    std::vector<std::string> files;  // files below the directory afterwards, x.qel included
};

// What each mode prints, where, and what it leaves on disk.
TEST(ExtractMembers, StatusLinesOfEachMode) {
    // Must equal the content of b.txt in three_members, since the pipe cases expect it on standard
    // output.
    const std::string beta = "beta beta beta beta\n";
    // inflated_one_block ends without a line end, so extraction cases add "\n" after it; in pipe
    // mode the member's own bytes stand between the 0% and 100% lines instead. The summary line
    // appears only when names were given, and -qq drops it too. "A.TXT" selects a.txt, so names
    // match regardless of case. A pattern without a match is a caution and leaves the status at 0
    // as long as something is selected; with nothing selected it is 11.
    const output_case cases[] = {
        {"extract", {}, {},
         archive_line("x.qel") + extracted("a.txt") + inflated_one_block("b.txt") + "\n" + extracted("empty"), "", 0,
         {"a.txt", "b.txt", "empty", "x.qel"}},
        {"extract quietly", {"-q"}, {}, "", "", 0, {"a.txt", "b.txt", "empty", "x.qel"}},
        {"test", {"-t"}, {},
         archive_line("x.qel") + testing_line("a.txt") + " OK\n" + tested_one_block("b.txt") + testing_line("empty") +
             " OK\n",
         "", 0, {"x.qel"}},
        {"test named members", {"-t"}, {"a.txt", "b*"},
         archive_line("x.qel") + testing_line("a.txt") + " OK\n" + tested_one_block("b.txt") +
             "No errors detected in x.qel for the 2 files tested.\n",
         "", 0, {"x.qel"}},
        {"test one named member", {"-t"}, {"A.TXT"},
         archive_line("x.qel") + testing_line("a.txt") + " OK\n" + "No errors detected in x.qel for the 1 file tested.\n",
         "", 0, {"x.qel"}},
        {"test quietly", {"-tq"}, {"a.txt"}, "No errors detected in x.qel for the 1 file tested.\n", "", 0, {"x.qel"}},
        {"test very quietly", {"-tqq"}, {"a.txt"}, "", "", 0, {"x.qel"}},
        {"pipe", {"-c"}, {},
         archive_line("x.qel") + piped("a.txt") + "alpha\n" + decompress("b.txt", 0) + decompress("b.txt", 0) + beta +
             decompress("b.txt", 100) + piped("empty"),
         "", 0, {"x.qel"}},
        {"pipe quietly", {"-cq"}, {}, "alpha\n" + beta, "", 0, {"x.qel"}},
        {"exclude", {}, {"-x", "b.txt"}, archive_line("x.qel") + extracted("a.txt") + extracted("empty"), "", 0,
         {"a.txt", "empty", "x.qel"}},
        {"include and exclude, unmatched patterns", {}, {"*.txt", "nothing*", "-x", "a*", "zz"},
         archive_line("x.qel") + inflated_one_block("b.txt") + "\n",
         "caution: filename not matched:  nothing*\ncaution: excluded filename not matched:  zz\n", 0,
         {"b.txt", "x.qel"}},
        {"nothing selected", {}, {"none"}, archive_line("x.qel"), "caution: filename not matched:  none\n", 11,
         {"x.qel"}},
        {"test, nothing selected", {"-t"}, {"none"},
         archive_line("x.qel") + "Caution:  zero files tested in x.qel.\n", "caution: filename not matched:  none\n",
         11, {"x.qel"}},
        {"extraction root", {}, {"-dout", "a.txt"}, archive_line("x.qel") + extracted("out/a.txt"), "", 0,
         {"out/a.txt", "x.qel"}},
        {"extraction root, separate", {}, {"-d", "deep/", "-x", "a.txt"},
         archive_line("x.qel") + inflated_one_block("deep/b.txt") + "\n" + extracted("deep/empty"), "", 0,
         {"deep/b.txt", "deep/empty", "x.qel"}},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        // A new directory for each case, so the files listed at the end come from this run alone.
        write_file(dir / "x.qel", build_archive(three_members()));
        // Options go before the archive and names after it: {"-t"} with {"a.txt", "b*"} becomes -t
        // x.qel a.txt b*.
        std::vector<std::string> args = c.args;
        args.push_back("x.qel");
        args.insert(args.end(), c.after.begin(), c.after.end());
        run_result r = run(args, dir.path);
        EXPECT_EQ(r.out, TITLE + c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(list_tree(dir.path), c.files);
    }
}

// The output is taken apart from both ends: title and archive line off the front, the final 100%
// line off the back. What remains is the line before decoding and one line for each block, whose
// percentages are then checked one by one.
TEST(ExtractMembers, ProgressOfManyBlockMembers) {
    // Random letters make many deflate blocks. Before each block the
    // percentage is the output so far (whole windows) against the member's
    // size, truncated; beyond 21 MB the product no longer fits 32 bits.
    struct progress_case {
        size_t size;
        int level;
    };
    // The second size is 26214400 bytes, exactly 800 windows; times 100 that is 2621440000, above
    // the signed 32-bit maximum of 2147483647.
    for (const progress_case& c : {progress_case{300000, 6}, progress_case{25u << 20, 1}}) {
        SCOPED_TRACE(c.size);
        std::string letters = random_bytes(c.size, 3);
        // The cast to unsigned char keeps the remainder from going negative where char is signed:
        // byte 200 gives 18 and so 's', while as -56 it would give -4 and a character before 'a'.
        for (char& ch : letters) ch = static_cast<char>('a' + static_cast<unsigned char>(ch) % 26);
        member_spec m = deflated("big.txt", letters);
        m.level = c.level;
        archive_spec spec;
        spec.members.push_back(m);
        temp_dir dir;
        write_file(dir / "x.qel", build_archive(spec));
        run_result r = run({"x.qel"}, dir.path);
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(dir / "big.txt") == m.data);
        std::string lines = r.out.substr(TITLE.size() + archive_line("x.qel").size());
        const std::string done = decompress("big.txt", 100) + "\n";
        // rfind with position 0 tests for a prefix. The first 0% line comes before decoding, the
        // second before the first block, when no window has been written yet.
        ASSERT_EQ(lines.rfind(decompress("big.txt", 0) + decompress("big.txt", 0), 0), 0u) << lines.substr(0, 200);
        ASSERT_GE(lines.size(), done.size());
        EXPECT_EQ(lines.substr(lines.size() - done.size()), done);
        // The closing line belongs to no block, and its 100 need not be a reachable value: for
        // 300000 bytes the last whole window gives 98.
        lines.resize(lines.size() - done.size());
        int last = 0;
        size_t blocks = 0;
        // Distance from a line's '\r' to its number: 13 characters of label, the name padded to
        // 22, two spaces, 37 in all. It holds only while the name is no longer than 22 characters.
        const size_t label = std::string("\rDecompress: ").size() + 22 + 2;
        // Searching from 1 skips the '\r' of the line before decoding, so the count starts with
        // the first block's line. atoi passes over the padding blanks and stops at the '%'.
        for (size_t at = lines.find('\r', 1); at != std::string::npos; at = lines.find('\r', at + 1)) {
            int percent = std::atoi(lines.c_str() + at + label);
            EXPECT_GE(percent, last);
            EXPECT_LE(percent, 100);
            bool reachable = false;
            // Tries each number of whole windows the member can hold. For 300000 bytes the allowed
            // values are 0, 10, 21, 32, 43, 54, 65, 76, 87 and 98; a 50 would mean that the count
            // included part of a window. The 64-bit counter keeps the product from wrapping for
            // the large member.
            for (uint64_t windows = 0; !reachable && windows * 32768 <= c.size; ++windows)
                reachable = static_cast<int>(windows * 32768 * 100 / c.size) == percent;
            EXPECT_TRUE(reachable) << percent;
            last = percent;
            ++blocks;
        }
        // Guards against passing on too little: the loop above checks nothing if there are no
        // block lines, and a percentage stuck at 0 would satisfy it.
        EXPECT_GT(blocks, 3u);
        EXPECT_GT(last, 50);
    }
}

// A member whose recorded size is 0 still shows its progress lines.
TEST(ExtractMembers, ProgressWithoutAKnownSize) {
    member_spec m = deflated("unsized.txt", text_bytes(200000, 8));
    // Both recorded sizes are 0 while the data has 200000 bytes. The file must still come out
    // whole, so its end has to come from the deflate stream, and no percentage can be worked out
    // by dividing by the size.
    m.uncompressed_size = 0;
    m.local_uncompressed_size = 0;
    archive_spec spec;
    spec.members.push_back(m);
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    run_result r = run({"x.qel"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(dir / "unsized.txt") == m.data);
    const std::string done = decompress("unsized.txt", 100) + "\n";
    ASSERT_GE(r.out.size(), done.size());
    EXPECT_EQ(r.out.substr(r.out.size() - done.size()), done);
    // Only the presence of a 0% line and the 100% at the end are fixed here, not the lines between
    // them.
    EXPECT_NE(r.out.find(decompress("unsized.txt", 0)), std::string::npos);
}

// The local header's date and time become the file's modification time,
// read as local time; the read-only attribute clears the write bits.
TEST(ExtractMembers, FileTimesAndPermissions) {
    archive_spec spec;
    member_spec plain = stored("plain.txt", "p");
    // This date differs from the local one in every part, so the time expected below shows which
    // header was used.
    plain.mod_date = dos_date(2001, 2, 3);
    plain.mod_time = dos_time(4, 5, 6);
    plain.local_mod_date = dos_date(2010, 11, 12);   // the local header's values count
    // DOS times count seconds in steps of two, so an even value is needed to get the same second
    // back.
    plain.local_mod_time = dos_time(13, 14, 16);
    spec.members.push_back(plain);
    member_spec locked = deflated("locked.txt", "read only");
    // Bit 0 of the DOS attributes is read-only. No local date is set for this member, and the file
    // is expected to get the one given here.
    locked.external_attributes = 0x01;
    locked.mod_date = dos_date(1995, 3, 14);
    locked.mod_time = dos_time(9, 0, 0);
    spec.members.push_back(locked);
    member_spec zero = stored("zero.txt", "z");
    zero.external_attributes = 0;
    spec.members.push_back(zero);
    member_spec unix_mode = stored("unix.txt", "u");
    unix_mode.host_system = 3;
    // The high half is the Unix mode 0100644. The low byte is 0, so the read-only bit is clear and
    // the file must stay writable.
    unix_mode.external_attributes = 0x81A40000;   // high bits carry no DOS meaning
    spec.members.push_back(unix_mode);

    struct zone_case {
        const char* tz;
        long offset_seconds;   // local time minus UTC
    };
    // The sign in a POSIX TZ string is reversed: EST5 is five hours behind UTC, JST-9 nine hours
    // ahead. The strings name no daylight time, so the offsets hold for the dates in November and
    // in March alike.
    for (const zone_case& zone : {zone_case{"TZ=UTC0", 0}, zone_case{"TZ=EST5", -5 * 3600}, zone_case{"TZ=JST-9", 9 * 3600}}) {
        SCOPED_TRACE(zone.tz);
        temp_dir dir;
        write_file(dir / "x.qel", build_archive(spec));
        run_result r = run({"-q", "x.qel"}, dir.path, "", {zone.tz});
        ASSERT_EQ(r.status, 0) << r.err;
        // timegm reads the fields as UTC whatever zone the test itself runs in; mktime would bring
        // that zone into the expected value. The year counts from 1900 and the month from 0.
        auto utc = [](int y, int mo, int d, int h, int mi, int s) {
            std::tm t{};
            t.tm_year = y - 1900;
            t.tm_mon = mo - 1;
            t.tm_mday = d;
            t.tm_hour = h;
            t.tm_min = mi;
            t.tm_sec = s;
            return static_cast<long>(timegm(&t));
        };
        struct stat s;
        ASSERT_EQ(stat((dir / "plain.txt").c_str(), &s), 0);
        // UTC is local time minus the offset: 13:14:16 is 18:14:16 UTC under EST5 and 04:14:16 UTC
        // under JST-9.
        EXPECT_EQ(s.st_mtime, utc(2010, 11, 12, 13, 14, 16) - zone.offset_seconds);
        EXPECT_EQ(s.st_atime, s.st_mtime);
        // Only the owner's bit is tested, since the umask may take the write bits of group and
        // others away. For locked.txt all three must be clear.
        EXPECT_NE(s.st_mode & 0200, 0u);
        ASSERT_EQ(stat((dir / "locked.txt").c_str(), &s), 0);
        EXPECT_EQ(s.st_mtime, utc(1995, 3, 14, 9, 0, 0) - zone.offset_seconds);
        EXPECT_EQ(s.st_mode & 0222, 0u);
        EXPECT_EQ(read_file(dir / "locked.txt"), "read only");
        ASSERT_EQ(stat((dir / "zero.txt").c_str(), &s), 0);
        EXPECT_NE(s.st_mode & 0200, 0u);
        ASSERT_EQ(stat((dir / "unix.txt").c_str(), &s), 0);
        EXPECT_NE(s.st_mode & 0200, 0u);
    }
}

TEST(ExtractMembers, DirectoryEntriesAndVolumeLabels) {
    archive_spec spec;
    spec.members.push_back(stored("docs/", ""));
    spec.members.push_back(stored("docs/read.me", "r"));
    spec.members.push_back(stored("tree/leaf/", ""));
    member_spec label = stored("MYDISK01.LBL", "");
    label.external_attributes = 0x08;
    spec.members.push_back(label);
    member_spec unix_label = stored("unixlab", "not a label on this host");
    // The same bit as on the label above, but with host 3 (Unix) it does not mark a label, and the
    // member is extracted as a file.
    unix_label.external_attributes = 0x08;
    unix_label.host_system = 3;
    spec.members.push_back(unix_label);

    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    run_result r = run({"x.qel"}, dir.path);
    // tree/leaf/ gives a single line although tree has to be made as well.
    EXPECT_EQ(r.out, TITLE + archive_line("x.qel") + "   creating: docs/\n" + extracted("docs/read.me") +
                         "   creating: tree/leaf/\n" + extracted("unixlab"));
    // The label is reported on standard error with the dot of its name dropped, yet it does not
    // raise the status.
    EXPECT_EQ(r.err, "   skipping: MYDISK01LBL             volume label\n");
    EXPECT_EQ(r.status, 0);
    // list_tree does not show the empty tree/leaf, which is why it is checked separately.
    EXPECT_EQ(list_tree(dir.path), (std::vector<std::string>{"docs/read.me", "unixlab", "x.qel"}));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "tree/leaf"));

    // Directories that are there already are not announced.
    run_result again = run({"-o", "x.qel", "docs/*", "tree/*"}, dir.path);
    EXPECT_EQ(again.out, TITLE + archive_line("x.qel") + extracted("docs/read.me"));
    EXPECT_EQ(again.status, 0);
}

// Archives written by another implementation of the format (Python's
// zipfile): data descriptors, deflate levels, directories.
TEST(ExtractMembers, ArchiveMadeByPythonZipfile) {
    temp_dir dir;
    // The script writes the archive to its first argument, then reads it back with zipfile and
    // stores each member's content in the directory given second. Slashes become underscores
    // there: sub/inner.txt is kept as sub_inner.txt.expected. The fixed seed makes rand.bin the
    // same on every run.
    const std::string script =
        "import zipfile, random, sys\n"
        "random.seed(5)\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "z.writestr('text.txt', ''.join('line %d\\n' % i for i in range(20000)),"
        " compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)\n"
        "z.writestr('rand.bin', bytes(random.getrandbits(8) for _ in range(50000)), compress_type=zipfile.ZIP_DEFLATED,"
        " compresslevel=1)\n"
        "z.writestr('stored.bin', bytes(range(256)) * 300)\n"
        "z.writestr('sub/', '')\n"
        "z.writestr('sub/inner.txt', 'inner\\n', compress_type=zipfile.ZIP_DEFLATED)\n"
        "z.close()\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for n in z.namelist():\n"
        "        if not n.endswith('/'):\n"
        "            open(sys.argv[2] + '/' + n.replace('/', '_') + '.expected', 'wb').write(z.read(n))\n";
    write_file(dir / "make.py", script);
    std::filesystem::create_directory(dir / "expected");
    std::string command = "/usr/bin/python3 " + (dir / "make.py") + " " + (dir / "py.qel") + " " + (dir / "expected");
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Extracting in a directory of its own keeps make.py, py.qel and the expected files out of the
    // listing.
    std::filesystem::create_directory(dir / "out");
    run_result r = run({"-q", "../py.qel"}, dir / "out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_tree(dir / "out"),
              (std::vector<std::string>{"rand.bin", "stored.bin", "sub/inner.txt", "text.txt"}));
    for (const char* name : {"text.txt", "rand.bin", "stored.bin", "sub/inner.txt"}) {
        std::string expected_name = name;
        // Must follow the renaming in the script, or the expected file is not found.
        for (char& c : expected_name)
            if (c == '/') c = '_';
        EXPECT_TRUE(read_file(dir / ("out/" + std::string(name))) ==
                    read_file(dir / ("expected/" + expected_name + ".expected")))
            << name;
    }
    run_result tested = run({"-tqq", "../py.qel"}, dir / "out");
    EXPECT_EQ(tested.status, 0);
    EXPECT_EQ(tested.out, TITLE);
}

// In pipe and test mode a .gif member is written or checked as it is
// stored: nothing is created and nothing is reassembled.
TEST(ExtractMembers, GifMembersInPipeAndTestMode) {
    archive_spec spec;
    // The contents are deliberately no GIF data, so any attempt to reassemble them could not give
    // these exact bytes back. The second name covers the suffix in capitals.
    spec.members.push_back(stored("picture.gif", "not really a stored-GIF stream"));
    spec.members.push_back(stored("PICTURE.GIF", "nor this"));
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    run_result piped_run = run({"-cq", "x.qel"}, dir.path);
    // With -q nothing is put between piped members, so the two texts follow each other directly.
    EXPECT_EQ(piped_run.out, TITLE + "not really a stored-GIF stream" + "nor this");
    EXPECT_EQ(piped_run.status, 0);
    run_result tested = run({"-t", "x.qel"}, dir.path);
    EXPECT_EQ(tested.out, TITLE + archive_line("x.qel") + testing_line("picture.gif") + " OK\n" + testing_line("PICTURE.GIF") +
                              " OK\n");
    EXPECT_EQ(tested.status, 0);
    EXPECT_EQ(list_tree(dir.path), std::vector<std::string>{"x.qel"});
}

// The test summary reports on the pass over the members only: findings
// about the archive as a whole print no summary line, and -qq none at all.
TEST(ExtractMembers, TestSummaryOnlyForWhatThePassFound) {
    archive_spec stub = three_members();
    stub.prefix = "stub";
    archive_spec bad_crc = three_members();
    // Only the recorded checksum is wrong; the data stays intact. The message prints the checksum
    // computed from the data, hence crc32_of("alpha\n") in the expected text and not this value.
    bad_crc.members[0].crc32 = 0x12345678;
    const std::string tested_all = testing_line("a.txt") + " OK\n" + tested_one_block("b.txt") + testing_line("empty") + " OK\n";
    const output_case cases[] = {
        {"bytes in front: the warning, no summary", {"-t"}, {}, archive_line("x.qel") + tested_all,
         "warning [x.qel]:  extra 4 bytes at beginning or within zipfile\n", 1, {"x.qel"}},
        {"an empty archive", {"-t"}, {}, archive_line("x.qel"), "warning [x.qel]:  zipfile is empty\n", 1, {"x.qel"}},
        {"no archive", {"-t"}, {}, archive_line("x.qel"),
         "  NOT QELFILE, end-of-central-directory signature not found.\n\n", 9, {"x.qel"}},
        {"an error, very quietly", {"-tqq"}, {}, "",
         format("%-22s ", "a.txt") + format(" warning: file as bad CRC %08lx\n", static_cast<unsigned long>(crc32_of("alpha\n"))),
         2, {"x.qel"}},
    };
    // Paired with cases by index, so both arrays need the same order and length: four bytes in
    // front, no members, 100 bytes without any archive structure, and the wrong checksum.
    const std::string archives[] = {build_archive(stub), build_archive({}), std::string(100, 'x'), build_archive(bad_crc)};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const output_case& c = cases[i];
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir / "x.qel", archives[i]);
        std::vector<std::string> args = c.args;
        args.push_back("x.qel");
        run_result r = run(args, dir.path);
        EXPECT_EQ(r.out, TITLE + c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// Of an entry only the bytes, the local header's DOS date and time and the
// read-only attribute reach the file: no Unix permissions, owners, links,
// extra-field times or directory times.
TEST(ExtractMembers, WhatIsNotRestored) {
    const uint16_t date = dos_date(2020, 1, 2), time = dos_time(3, 4, 5);   // stored as 03:04:04
    auto unix_entry = [&](const std::string& name, const std::string& data, uint32_t mode) {
        member_spec m = stored(name, data);
        m.host_system = 3;
        // Unix hosts keep the mode in the high 16 bits: 0100644 becomes 0x81A40000. The low byte
        // stays 0, so no DOS attribute is set.
        m.external_attributes = mode << 16;
        m.mod_date = date;
        m.mod_time = time;
        return m;
    };
    archive_spec spec;
    // 0120777 is the mode of a symbolic link, whose data is the link's target.
    spec.members.push_back(unix_entry("link", "target.txt", 0120777));
    spec.members.push_back(unix_entry("tool.sh", "#!/bin/sh\n", 0104755));   // set-user-id, executable
    member_spec stamped = unix_entry("stamped.txt", "s", 0100644);
    // An extended timestamp (2001-09-09 01:46:40 UTC) and a Unix owner field
    // (user and group 4242): both ignored.
    const std::string timestamp = std::string("UT\x05\x00\x01", 5) + std::string("\x00\xca\x9a\x3b", 4);
    // The explicit lengths keep the zero bytes in the string; built from the pointer alone it
    // would end at the first one.
    const std::string owner = std::string("ux\x0b\x00\x01\x04", 6) + std::string("\x92\x10\x00\x00\x04", 5) +
                              std::string("\x92\x10\x00\x00", 4);
    // Set in both headers, so the fields must be ignored wherever they are read.
    stamped.local_extra = timestamp + owner;
    stamped.central_extra = timestamp + owner;
    spec.members.push_back(stamped);
    member_spec directory = unix_entry("d/", "", 040700);
    spec.members.push_back(directory);

    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    run_result r = run({"-q", "x.qel"}, dir.path, "", {"TZ=UTC0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The seconds are 4, not the 5 passed to dos_time, because the stored value is 5 / 2 = 2 steps
    // of two seconds.
    const long dos_stamp = [] {
        std::tm t{};
        t.tm_year = 2020 - 1900;
        t.tm_mon = 0;
        t.tm_mday = 2;
        t.tm_hour = 3;
        t.tm_min = 4;
        t.tm_sec = 4;
        return static_cast<long>(timegm(&t));
    }();
    struct stat s;
    // lstat, because stat would go through a link and could not show that one had been made.
    ASSERT_EQ(lstat((dir / "link").c_str(), &s), 0);
    EXPECT_TRUE(S_ISREG(s.st_mode)) << "a link entry becomes a plain file";
    EXPECT_EQ(read_file(dir / "link"), "target.txt");
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // files below are expected as 0644 and the directory as 0755.
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(stat((dir / "tool.sh").c_str(), &s), 0);
    // 07777 also takes in the set-user-id bit, so neither that nor the execute bits of 0104755 may
    // appear.
    EXPECT_EQ(s.st_mode & 07777, 0666 & ~mask) << std::oct << s.st_mode;
    EXPECT_EQ(s.st_mtime, dos_stamp);
    ASSERT_EQ(stat((dir / "stamped.txt").c_str(), &s), 0);
    EXPECT_EQ(s.st_mtime, dos_stamp);
    EXPECT_EQ(s.st_uid, geteuid());
    EXPECT_EQ(s.st_gid, getegid());
    ASSERT_EQ(stat((dir / "d").c_str(), &s), 0);
    // The directory was made during this run, so its time must be later than the 2020 date in its
    // entry.
    EXPECT_GT(s.st_mtime, dos_stamp) << "a directory keeps the time it was made";
    EXPECT_EQ(s.st_mode & 07777, 0777 & ~mask) << std::oct << s.st_mode;
}

}  // namespace
