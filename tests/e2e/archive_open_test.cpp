// Opening one archive: the end-record search, bytes in front or missing,
// the comment, the first central header; and the archive-set loop.
#include <gtest/gtest.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"

using namespace test_support;

namespace {

// Runs the program on small archives written to a temporary directory and compares its output,
// error text and exit status with exact expected values. Most tests start from one archive with a
// single stored member, change one or a few recorded fields or the bytes around it, and check how
// the program reports and corrects for that. The set tests turn to which names are tried and how
// several results combine into one status. Expected output leaves out the title line, which the
// checks put in front.
const std::string NOT_ARCHIVE = "  NOT QELFILE, end-of-central-directory signature not found.\n\n";

// Byte counts in the tests rest on this layout: 39 bytes of local header with the name, 13 of
// data, a 55-byte central entry and a 22-byte end record. The directory thus starts at 52 and the
// end record at 107, so another name or length here changes the expected messages.
archive_spec small_archive() {
    archive_spec spec;
    member_spec m;
    m.name = "hello.txt";
    m.data = "hello, world\n";
    spec.members.push_back(m);
    return spec;
}

// The listing's header, one entry line for small_archive()'s member and totals.
std::string small_listing() {
    // Five lines: two of header, one entry, two of totals. WildcardSummaries counts newlines on
    // that basis.
    return " Length  Method    Size  Ratio   Date    Time   CRC-32     Name\n"
           " ------  ------    ----  -----   ----    ----   ------     ----\n"
           "     13  Stored       13   0%  03-14-95  09:00  " +
           [] {
               char crc[16];
               std::snprintf(crc, sizeof crc, "%08x", crc32_of("hello, world\n"));
               return std::string(crc);
           }() +
           "   hello.txt\n"
           " ------           ------  ---                              -------\n"
           "     13               13   0%                              1      \n";
}

// One run on x.qel. The whole error stream must equal err, so an extra message fails the case too.
struct open_case {
    const char* what;
    std::string archive;                 // bytes of x.qel
    std::vector<std::string> args;       // before the archive name
    std::string out;                     // after the title line
    std::string err;
    int status;
};

TEST(ArchiveOpening, MessagesAndStatuses) {
    // The recorded offsets do not count these bytes, so the end record lies 1000 bytes beyond the
    // place they imply. The program shifts by the difference, warns and still lists.
    archive_spec stub = small_archive();
    stub.prefix = std::string(1000, 'S');

    // The directory should end at 52 + 65 = 117, but the end record stands at 107, hence 10
    // missing bytes.
    archive_spec too_long = small_archive();
    too_long.central_size = 10 + 55;   // the one central entry is 55 bytes

    archive_spec null_offset = small_archive();
    null_offset.central_offset = 0;

    // 7 + 100 = 107 is just where the end record stands, so the difference is zero and the
    // directory is looked for at 7, inside the local header.
    archive_spec lost = small_archive();
    lost.central_offset = 7;
    lost.central_size = 100;   // so that no correction applies

    // 52 + 100000 - 107 = 99945 bytes are missing, and moving the directory start of 52 back by
    // that many gives a negative position.
    archive_spec before_start = small_archive();
    before_start.central_size = 100000;

    archive_spec other_disk = small_archive();
    other_disk.this_disk = 1;

    // The size counts the four bytes in front of the end record, so 52 + 59 = 111 agrees with its
    // position and nothing is reported missing or extra. Only the note remains, as the bytes after
    // the one entry are not the end signature.
    archive_spec no_end = small_archive();
    no_end.before_end = "junk";
    no_end.central_size = 55 + 4;

    archive_spec commented = small_archive();
    commented.comment = "one\r\ntwo \x1b[1m";

    // The record promises 20 bytes but the file ends after 7. Those 7 are printed without a
    // closing newline.
    archive_spec cut_comment = small_archive();
    cut_comment.comment = "partial";
    cut_comment.comment_length = 20;

    const std::string listing = small_listing();
    // With -q the "Archive:" line goes, and a file that is no archive is named in the error text
    // instead. The same q hides the comment under -v but not under -z.
    const std::vector<open_case> cases = {
        {"empty archive", build_archive({}), {"-v"}, "Archive:  x.qel\n", "warning [x.qel]:  zipfile is empty\n", 1},
        {"shorter than an end record", "PK\x05\x06 short", {"-v"}, "Archive:  x.qel\n", NOT_ARCHIVE, 9},
        {"not an archive, quiet", std::string(5000, 'x'), {"-vq"}, "", "[x.qel]\n" + NOT_ARCHIVE, 9},
        {"plain listing", build_archive(small_archive()), {"-v"}, "Archive:  x.qel\n" + listing, "", 0},
        {"stub in front", build_archive(stub), {"-v"}, "Archive:  x.qel\n" + listing,
         "warning [x.qel]:  extra 1000 bytes at beginning or within zipfile\n", 1},
        {"central directory recorded too long", build_archive(too_long), {"-v"}, "Archive:  x.qel\n" + listing,
         "Error: x.qel  missing 10 bytes in zipfile\n"
         "Error: x.qel:  reported length of central directory is\n  10 bytes too long (Atari STZip zipfile?  "
         "Borvath ZIPSPLIT 1.1\n  zipfile?).  Compensating...\n",
         2},
        {"NULL central directory offset", build_archive(null_offset), {"-v"}, "Archive:  x.qel\n" + listing,
         "Error: x.qel  NULL central directory offset\n", 2},
        {"central directory not where recorded", build_archive(lost), {"-v"}, "Archive:  x.qel\n",
         "Error: x.qel  start of central directory not found\n",
         3},
        {"seek before the start", build_archive(before_start), {"-v"}, "Archive:  x.qel\n",
         "Error: x.qel  missing 99945 bytes in zipfile\n"
         "Error: x.qel  attempt to seek before beginning of zipfile\n",
         3},
        {"nonzero disk number is a warning", build_archive(other_disk), {"-v"}, "Archive:  x.qel\n" + listing, "", 1},
        {"no end signature after the directory", build_archive(no_end), {"-v"}, "Archive:  x.qel\n" + listing,
         "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n",
         1},
        {"comment: CR removed, ESC shown", build_archive(commented), {"-v"},
         "Archive:  x.qel\none\ntwo ^[[1m\n" + listing, "", 0},
        {"-z shows only the comment", build_archive(commented), {"-z"}, "Archive:  x.qel\none\ntwo ^[[1m\n", "", 0},
        {"-z without a comment", build_archive(small_archive()), {"-z"}, "Archive:  x.qel\n", "", 0},
        {"--z never shows the comment", build_archive(commented), {"-v", "--z"}, "Archive:  x.qel\n" + listing, "", 0},
        {"-q hides the comment", build_archive(commented), {"-vq"}, listing, "", 0},
        {"-z shows it even when quiet", build_archive(commented), {"-zq"}, "one\ntwo ^[[1m\n", "", 0},
        {"comment cut off", build_archive(cut_comment), {"-z"}, "Archive:  x.qel\npartial",
         "\ncaution:  zipfile comment truncated\n", 1},
    };
    // Each case has a directory of its own, so a file from an earlier case cannot answer a later
    // lookup.
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.qel", c.archive);
        std::vector<std::string> args = c.args;
        args.push_back("x.qel");
        run_result r = run_unqel(args, dir.path);
        EXPECT_EQ(r.out, TITLE + c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

TEST(ArchiveOpening, ExecutableNote) {
    temp_dir dir;
    // These bytes hold no end signature, and the execute bits set next bring the extra note. The
    // file junk in RetryWithQelAndDirectories, written without chmod, gets the first message
    // alone.
    write_file(dir / "prog", std::string(3000, 'M'));
    chmod((dir / "prog").c_str(), 0755);
    run_result r = run_unqel({"-v", "prog"}, dir.path);
    EXPECT_EQ(r.err, NOT_ARCHIVE + "note:  prog may be a plain executable, not an archive\n");
    EXPECT_EQ(r.status, 9);
}

// A name whose status can be had but which cannot be opened: a socket.
TEST(ArchiveOpening, CannotOpen) {
    temp_dir dir;
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = dir / "sock";
    // The field must take the path and its final NUL, so strictly less is needed for the size + 1
    // bytes copied below.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // bind() creates the directory entry. No listen() is needed, because opening a socket file
    // with open() fails in any case.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    run_result r = run_unqel({"-v", "sock"}, dir.path);
    close(s);
    EXPECT_EQ(r.out, TITLE);
    EXPECT_EQ(r.err, "error:  can't open zipfile [ sock ]\n");
    EXPECT_EQ(r.status, 9);
}

// The end record is found wherever it stands relative to the 2048-byte
// blocks, also when its signature straddles two of them.
TEST(ArchiveOpening, EndRecordAtEveryOffsetAroundBlockBoundaries) {
    temp_dir dir;
    const std::string base = build_archive(small_archive());
    const std::string listing = small_listing();
    // The record starts at 2020 to 2059 and at 4060 to 4099, crossing the boundaries at 2048 and
    // 4096. Its 4-byte signature is split when it starts at 2045 to 2047 or at 4093 to 4095.
    for (size_t end_at : {size_t{2020}, size_t{4060}}) {
        for (size_t shift = 0; shift < 40; ++shift) {
            archive_spec spec = small_archive();
            // Without padding the end record starts at base.size() - 22 = 107, so this length puts
            // it at end_at + shift exactly; the first round takes 2020 - 107 = 1913 zeros.
            spec.prefix = std::string(end_at + shift - (base.size() - 22), '\0');
            // With the padding counted in the offsets there is no warning about extra bytes, which
            // would turn the status from 0 to 1.
            spec.offsets_count_prefix = true;
            for (const char* comment : {"", "c", "a longer comment of some twenty-seven bytes"}) {
                spec.comment = comment;
                write_file(dir / "x.qel", build_archive(spec));
                // -q leaves out the "Archive:" line and the comment, so one expected listing
                // serves all three comments.
                run_result r = run_unqel({"-vq", "x.qel"}, dir.path);
                ASSERT_EQ(r.out, TITLE + listing) << "end record at " << end_at + shift << " comment " << comment;
                ASSERT_EQ(r.status, 0);
            }
        }
    }
}

TEST(ArchiveOpening, ExtractModeSearchesTheLast66000BytesOnly) {
    temp_dir dir;
    archive_spec spec = small_archive();
    std::string archive = build_archive(spec);
    // 70000 bytes: a tail of 368 and 33 blocks are searched, 67952 bytes.
    for (size_t end_at : {size_t{1000}, size_t{70000 - 67952}, size_t{70000 - 67952 - 22}}) {
        std::string file = archive;
        // Puts the end record at end_at; the next line fills the file up to 70000 bytes.
        file.insert(0, std::string(end_at - (archive.size() - 22), ' '));
        file += std::string(70000 - file.size(), ' ');
        write_file(dir / "x.qel", file);
        run_result r = run_unqel({"-v", "x.qel"}, dir.path);
        // The searched part begins at 2048. A record starting there is found, while one at 2026
        // ends just in front of it and is not.
        bool found = end_at >= 70000 - 67952;
        EXPECT_EQ(r.err.find("NOT QELFILE") == std::string::npos, found) << end_at << r.err;
    }
}

TEST(ArchiveSet, RetryWithQelAndDirectories) {
    temp_dir dir;
    write_file(dir / "arch.qel", build_archive(small_archive()));
    run_result r = run_unqel({"-vq", "arch"}, dir.path);
    EXPECT_EQ(r.out, TITLE + small_listing());
    EXPECT_EQ(r.status, 0);

    // When neither the name nor its .qel form exists, only the status tells. A pattern without a
    // match, in WildcardSummaries, does print a message.
    r = run_unqel({"-v", "missing"}, dir.path);
    EXPECT_EQ(r.out, TITLE);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 9);

    std::filesystem::create_directory(dir / "d");
    r = run_unqel({"-v", "d"}, dir.path);
    EXPECT_EQ(r.out + r.err, TITLE);
    EXPECT_EQ(r.status, 9);

    std::filesystem::create_directory(dir / "d.qel");
    // Now the retry meets a directory as well, and the status changes from 9 to 76.
    r = run_unqel({"-v", "d"}, dir.path);
    EXPECT_EQ(r.status, 76);

    // A file that is no archive: the message, then a silent retry.
    write_file(dir / "junk", "not an archive at all, but long enough to be searched");
    r = run_unqel({"-v", "junk"}, dir.path);
    EXPECT_EQ(r.out, TITLE + "Archive:  junk\n");
    EXPECT_EQ(r.err, NOT_ARCHIVE);
    EXPECT_EQ(r.status, 9);
}

// The second try meets a file that is no archive either: its message, and
// the status of that try.
TEST(ArchiveSet, SecondTryThatIsNoArchive) {
    temp_dir dir;
    write_file(dir / "notes.qel", "plain text, no archive records in here at all");
    run_result r = run_unqel({"-v", "notes"}, dir.path);
    EXPECT_EQ(r.out, TITLE + "Archive:  notes.qel\n");
    EXPECT_EQ(r.err, NOT_ARCHIVE);
    // The same message gave status 9 for junk, where the first name led to the file; here the file
    // is reached only by the retry.
    EXPECT_EQ(r.status, 2);
}

TEST(ArchiveSet, WildcardSummaries) {
    temp_dir dir;
    std::filesystem::create_directory(dir / "three");
    for (const char* name : {"A.QEL", "B.QEL", "C.QEL"}) write_file(dir / "three/" + name, build_archive(small_archive()));
    // The lower-case pattern is expected to match the upper-case names.
    run_result r = run_unqel({"-vq", "three/*.qel"}, dir.path);
    EXPECT_EQ(r.out, TITLE + small_listing() + small_listing() + small_listing());
    // After several archives a lone newline goes to the error stream even when all of them
    // succeeded.
    EXPECT_EQ(r.err, "\n");
    EXPECT_EQ(r.status, 0);

    r = run_unqel({"-v", "three/*.qel"}, dir.path);
    for (const char* name : {"A.QEL", "B.QEL", "C.QEL"})
        EXPECT_NE(r.out.find(std::string("Archive:  three/") + name + "\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Archive:  three/"), TITLE.size()) << "no blank line before the first archive";
    // Each archive takes its "Archive:" line and five lines of listing, and two blank lines part
    // the three: 3 * 6 + 2 = 20 beyond the title.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'),
              std::count(TITLE.begin(), TITLE.end(), '\n') + 3 * 6 + 2) << "a blank line between two archives";

    r = run_unqel({"-v", "*.zzz"}, dir.path);
    EXPECT_EQ(r.err, "\nNo zipfiles found.\n");
    EXPECT_EQ(r.status, 9);

    std::filesystem::create_directory(dir / "mixed");
    archive_spec warned = small_archive();
    warned.prefix = "stub";
    archive_spec broken = small_archive();
    broken.central_size = 65;
    write_file(dir / "mixed/one.qel", build_archive(warned));
    write_file(dir / "mixed/two.qel", build_archive(broken));
    r = run_unqel({"-vq", "mixed/*.qel"}, dir.path);
    // Only the archive with the stub, status 1, is counted here. The one with the wrong size has
    // status 2, which becomes the status of the run.
    EXPECT_NE(r.err.find("\n1 archive had warnings but no fatal errors.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 2);

    r = run_unqel({"-v", "nodir/*.qel"}, dir.path);
    EXPECT_EQ(r.err, "\nNo zipfiles found.\n");
}

// An archive of more entries than the end record can count, as Python's
// zipfile writes it (with a ZIP64 end record and locator in front of the end
// record): the first 65,535 entries are read, with the messages the manual
// gives, and the run ends with status 2.
TEST(ArchiveLimits, MoreEntriesThanTheEndRecordCounts) {
    temp_dir dir;
    // The 65537 entries are two more than a 16-bit count can hold. zipfile dates entries in local
    // time, so the zone is fixed for them to carry 09:00 on every machine.
    write_file(dir / "make.py",
               "import calendar, os, sys, time, zipfile\n"
               "os.environ['TZ'] = 'UTC0'\n"
               "time.tzset()\n"
               "moment = calendar.timegm((1995, 3, 14, 9, 0, 0, 0, 0, 0))\n"
               "time.time = lambda: moment  # the date zipfile gives each entry\n"
               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
               "    for i in range(65537):\n"
               "        z.writestr('f%05d' % i, b'')\n");
    ASSERT_EQ(std::system(("/usr/bin/python3 " + (dir / "make.py") + " " + (dir / "many.qel")).c_str()), 0);
    run_result r = run_unqel({"-t", "many.qel"}, dir.path);
    EXPECT_EQ(r.status, 2);
    // The 76 bytes are the ZIP64 end record of 56 and its locator of 20. The note follows because
    // f65535 and f65536 still stand after the last entry read, where the end signature is
    // expected.
    EXPECT_EQ(r.err,
              "warning [many.qel]:  extra 76 bytes at beginning or within zipfile\n"
              "Error: many.qel:  reported length of central directory is\n  -76 bytes too long (Atari STZip zipfile?  "
              "Borvath ZIPSPLIT 1.1\n  zipfile?).  Compensating...\n"
              "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");
    size_t tested = 0;
    // The marker is 13 characters long, so each step moves past the match just counted.
    for (size_t at = 0; (at = r.out.find("    testing: ", at)) != std::string::npos; at += 13) ++tested;
    EXPECT_EQ(tested, 65535u);
    EXPECT_NE(r.out.find("    testing: f65534 "), std::string::npos);
    EXPECT_EQ(r.out.find("    testing: f65535 "), std::string::npos);
    const std::string summary = "At least one warning-error was detected in many.qel.\n";
    // Guards the subtraction below, which would wrap on shorter output and make substr() throw.
    ASSERT_GE(r.out.size(), summary.size());
    EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary);
}

}  // namespace
