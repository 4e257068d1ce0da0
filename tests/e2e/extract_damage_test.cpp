// Damaged and unusual archives in the extraction pass: bad CRC, bad data,
// local headers not where the directory says (with the re-compensation of
// the extra-bytes correction), a damaged central directory, a missing end
// signature, refused entries, and the batches of 64 members.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "e2e/extract_expect.h"

using namespace test_support;
using namespace extract_check;

namespace {

// File offsets of the members' local headers in build_archive's layout,
// counted from the start of the archive proper (after any prefix).
std::vector<uint32_t> local_offsets(const archive_spec& spec) {
    std::vector<uint32_t> offsets;
    uint32_t at = 0;
    for (const member_spec& m : spec.members) {
        offsets.push_back(at);
        // The declared compressed bytes win over everything else. Otherwise a deflated member is
        // compressed here again, because only the length of the result tells where the next header
        // starts.
        std::string data = m.compressed ? *m.compressed
                                        : (m.method == METHOD_DEFLATED ? raw_deflate(m.data, m.level) : m.data);
        // A local header is 30 fixed bytes plus the name and the extra field, and a data
        // descriptor with its signature adds 16 after the data. In two_members, first.bin takes 30
        // + 9 + 3000 bytes, so second.txt starts at 3039. A local name that differs from the
        // directory's is the one that counts.
        at += static_cast<uint32_t>(30 + (m.local_name ? m.local_name->size() : m.name.size()) + m.local_extra.size() +
                                    data.size() + (m.data_descriptor ? 16 : 0));
    }
    return offsets;
}

// The file number counts from 0. The offset is a long so that values above 2 GiB, which some cases
// expect, print as positive numbers where long has 64 bits.
std::string bad_offset(int file, const char* what, long offset) {
    return format("file #%d:  bad zipfile offset (%s):  %ld\n", file, what, offset);
}
// The message carries the CRC of the bytes that came out, not the one the archive declares, so
// callers pass the data they expect to have been written.
std::string bad_crc(const std::string& data) {
    return format(" warning: file as bad CRC %08lx\n", static_cast<unsigned long>(crc32_of(data)));
}
// Printed after the complaint about an offset, when the run switches the extra-bytes correction
// off or on again and retries the same member.
const std::string RECOMPENSATE = "  (attempting to re-compensate)\n";
const std::string SEEK_BEFORE = "Error: x.qel  attempt to seek before beginning of zipfile\n";
const std::string STUB_WARNING = "warning [x.qel]:  extra 1000 bytes at beginning or within zipfile\n";
// The text begins with a newline, so it leaves an empty line when it follows another error line.
const std::string NO_END_NOTE = "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n";

// With 3000 bytes here the second member's header, at 3039, lies beyond the first 2048 bytes. The
// block size matters because the "lseek" messages give offsets rounded down to a multiple of 2048.
const std::string FIRST = random_bytes(3000, 1);
const std::string SECOND = "second member\n";

// The same two members, the short one first.
archive_spec small_first() {
    // Here second.txt takes 30 + 10 + 14 bytes, so first.bin starts at 54. Both offsets are below
    // 1000, so a correction of -1000 puts either of them before the start of the file.
    archive_spec spec;
    spec.members.push_back(stored("second.txt", SECOND));
    spec.members.push_back(stored("first.bin", FIRST));
    return spec;
}

// Where build_archive puts the central directory: after the last member.
uint32_t central_start(const archive_spec& spec) {
    // This holds only for a stored last member without a local name, extra field, data descriptor
    // or compressed bytes of its own, since it adds just the name and the data. For small_first it
    // gives 54 + 30 + 9 + 3000 = 3093.
    const member_spec& last = spec.members.back();
    return local_offsets(spec).back() + static_cast<uint32_t>(30 + last.name.size() + last.data.size());
}

const std::string MISSING = "Error: x.qel  missing 1000 bytes in zipfile\n";

archive_spec two_members() {
    archive_spec spec;
    spec.members.push_back(stored("first.bin", FIRST));
    spec.members.push_back(stored("second.txt", SECOND));
    return spec;
}

// One row of the table in MessagesAndStatuses. The archive is a function, so each row builds its
// bytes when its turn comes. For the rows with "running into" in their label, err is only the
// beginning of the expected text.
struct damage_case {
    const char* what;
    std::function<std::string()> archive;   // the bytes of x.qel
    std::vector<std::string> args;          // before the archive name
    std::string out;                        // after the title line
    std::string err;
    int status;
    std::vector<std::string> files;         // files afterwards besides x.qel
};

std::string with_bad_crc() {
    archive_spec spec = two_members();
    // The data itself stays intact, so the run computes the true CRC of FIRST, finds that it
    // differs from this one, and prints the true one.
    spec.members[0].crc32 = 0x12345678;
    return build_archive(spec);
}

std::string with_bad_local_signature(int index) {
    archive_spec spec = two_members();
    // Only the last byte differs from a real local header signature, PK\x03\x04. The length stays
    // 4, so the offsets from local_offsets still hold.
    spec.members[static_cast<size_t>(index)].local_signature = std::string("PK\x03\x05", 4);
    return build_archive(spec);
}

// A 1000-byte stub whose size the local offsets already count but the end
// record's directory offset does not.
archive_spec stub_counted_by_local_offsets() {
    archive_spec spec = two_members();
    spec.prefix = std::string(1000, 'S');
    spec.offsets_count_prefix = true;
    // local_offsets leaves the prefix out, so the directory offset below comes to 3039 + 30 + 10 +
    // 14 = 3093, while the directory really starts at 4093. The run takes the difference of 1000
    // as its correction and adds it to local offsets that already contain it: the first member, at
    // 1000, is looked for at 2000.
    std::vector<uint32_t> at = local_offsets(spec);
    uint32_t central = at.back() + 30 + 10 + static_cast<uint32_t>(SECOND.size());
    spec.central_offset = central;
    return spec;
}

// Each row goes through a whole run in a fresh directory, and its standard output, error output,
// exit status and remaining files are compared. Expected texts are put together from the same
// layout helpers that build the archives, so a change to the two standard members moves the
// expected offsets with it.
TEST(ExtractDamage, MessagesAndStatuses) {
    // These are 0 and 3039, without any prefix.
    const std::vector<uint32_t> at = local_offsets(two_members());
    const std::string first_line = extracted("first.bin"), second_line = extracted("second.txt");
    const std::vector<std::string> both = {"first.bin", "second.txt"};
    const damage_case cases[] = {
        {"bad CRC", with_bad_crc, {}, archive_line("x.qel") + extracting("first.bin") + second_line, bad_crc(FIRST), 2,
         both},
        {"bad CRC, quietly", with_bad_crc, {"-q"}, "", format("%-22s ", "first.bin") + bad_crc(FIRST), 2, both},
        {"bad CRC, tested", with_bad_crc, {"-t"},
         archive_line("x.qel") + testing_line("first.bin") + testing_line("second.txt") + " OK\n" +
             "At least one error was detected in x.qel.\n",
         bad_crc(FIRST), 2, {}},
        {"bad CRC, piped quietly", with_bad_crc, {"-cq"}, FIRST + SECOND, format("%-22s ", "first.bin") + bad_crc(FIRST),
         2, {}},
        {"bad local signature", [] { return with_bad_local_signature(1); }, {},
         archive_line("x.qel") + first_line, bad_offset(1, "local header sig", at[1]), 2, {"first.bin"}},
        {"bad first local signature, no correction to drop", [] { return with_bad_local_signature(0); }, {"-t"},
         archive_line("x.qel") + testing_line("second.txt") + " OK\n" + "At least one error was detected in x.qel.\n",
         bad_offset(0, "local header sig", at[0]), 2, {}},
        {"stub in front", [] {
             // Neither the local offsets nor the directory offset counts the stub, so one
             // correction of 1000 mends them all and the run ends with a mere warning, status 1.
             archive_spec spec = two_members();
             spec.prefix = std::string(1000, 'S');
             return build_archive(spec);
         }, {}, archive_line("x.qel") + first_line + second_line, STUB_WARNING, 1, both},
        {"stub counted by the local offsets: re-compensated", [] { return build_archive(stub_counted_by_local_offsets()); },
         {}, archive_line("x.qel") + first_line + second_line,
         STUB_WARNING + bad_offset(0, "local header sig", 2000) + RECOMPENSATE, 2, both},
        {"correction dropped, then taken up again", [] {
             // The two members disagree about the stub. The first counts it, so its header is
             // found at 1000 once the correction is dropped. The second says 3039 but lies at
             // 4039, so it fails without the correction and is found when the correction is taken
             // up again. Each switch costs one pair of messages.
             archive_spec spec = stub_counted_by_local_offsets();
             spec.members[1].local_header_offset = local_offsets(two_members())[1];
             return build_archive(spec);
         }, {}, archive_line("x.qel") + first_line + second_line,
         STUB_WARNING + bad_offset(0, "local header sig", 2000) + RECOMPENSATE +
             bad_offset(1, "local header sig", at[1]) + RECOMPENSATE,
         2, both},
        // Offsets are unsigned 32-bit: one past 2 GiB lies beyond the end of
        // this file, never before its start.
        {"offset past 4 GiB", [] {
             archive_spec spec = two_members();
             // As a signed number this would be -16. The expected message has 4294967280 rounded
             // down to a multiple of 2048, which is 4294965248. The member is given up, but the
             // next one is still extracted.
             spec.members[0].local_header_offset = 0xFFFFFFF0u;
             return build_archive(spec);
         }, {}, archive_line("x.qel") + second_line, bad_offset(0, "lseek", 0xFFFFFFF0L - 0xFFFFFFF0L % 2048), 3,
         {"second.txt"}},
        {"offset past 4 GiB with a stub in front", [] {
             archive_spec spec = two_members();
             spec.prefix = std::string(1000, 'S');
             // This is 0xFFFFF830, and the correction of 1000 makes it 0xFFFFFC18, still within 32
             // bits. Rounded down it is 4294965248 again; signed arithmetic would have given -1000
             // and the message about seeking before the beginning.
             spec.members[0].local_header_offset = static_cast<uint32_t>(-2000);
             return build_archive(spec);
         }, {}, archive_line("x.qel") + second_line,
         STUB_WARNING + bad_offset(0, "lseek", (0xFFFFF830L + 1000) - (0xFFFFF830L + 1000) % 2048), 3,
         {"second.txt"}},
        // Before the start: only with bytes missing in front.
        {"offset before the start, with and without the correction", [] {
             archive_spec spec = small_first();
             // The end record claims 4093 for a directory that starts at 3093, so the correction
             // is -1000. The first member's offset 0 becomes -1000, which is refused; without the
             // correction it is found. The correction then stays off, so first.bin at 54 needs no
             // second message.
             spec.central_offset = central_start(spec) + 1000;
             return build_archive(spec);
         }, {}, archive_line("x.qel") + extracted("second.txt") + first_line, MISSING + SEEK_BEFORE + RECOMPENSATE, 2,
         {"first.bin", "second.txt"}},
        {"re-compensated offset before the start ends the pass", [] {
             archive_spec spec = small_first();
             spec.central_offset = central_start(spec) + 1000;
             // The first member has already switched the correction off, as in the row above. This
             // one has no valid header at 54, so the correction is tried again, and 54 - 1000 =
             // -946 lies before the start. That ends the pass with status 3, and the closing
             // summary of the test is not printed.
             spec.members[1].local_signature = std::string("PK\x03\x05", 4);
             return build_archive(spec);
         }, {"-t"}, archive_line("x.qel") + testing_line("second.txt") + " OK\n",
         MISSING + SEEK_BEFORE + RECOMPENSATE + bad_offset(1, "local header sig", local_offsets(small_first())[1]) +
             RECOMPENSATE + SEEK_BEFORE,
         3, {}},
        {"offset beyond the end", [] {
             archive_spec spec = two_members();
             // Far beyond an archive of a few thousand bytes. The message names the start of the
             // block, 9998336, not the offset itself.
             spec.members[0].local_header_offset = 10000000;
             return build_archive(spec);
         }, {}, archive_line("x.qel") + second_line, bad_offset(0, "lseek", 10000000 - 10000000 % 2048), 3,
         {"second.txt"}},
        {"offset at the end", [] {
             archive_spec spec = two_members();
             spec.members[1].local_header_offset = 0;
             // The archive is built once just to learn its length. The offset field has a fixed
             // width, so putting the length into it does not change the length.
             uint32_t length = static_cast<uint32_t>(build_archive(spec).size());
             spec.members[1].local_header_offset = length;
             return build_archive(spec);
         }, {}, archive_line("x.qel") + first_line,
         bad_offset(1, "EOF", static_cast<long>(build_archive(two_members()).size())), 3, {"first.bin"}},
        {"local header cut off by the end of the file", [] {
             archive_spec spec = two_members();
             // The archive comment forms the last 4 bytes of the file, and the second member's
             // offset points at them. The signature is therefore right, but the other 26 bytes of
             // the header are not there. The run also prints the comment, with control characters
             // as ^C and ^D, hence the extra line in the output.
             spec.comment = std::string("PK\x03\x04", 4);
             spec.members[1].local_header_offset = static_cast<uint32_t>(build_archive(spec).size() - 4);
             return build_archive(spec);
         }, {}, archive_line("x.qel") + "PK^C^D\n" + first_line, "\nfile #1:  bad local header\n", 51,
         {"first.bin"}},
        {"local name cut off by the end of the file", [] {
             archive_spec spec = two_members();
             // A local header naming 5 bytes of name, with nothing after it.
             std::string header = std::string("PK\x03\x04", 4) + std::string(22, '\0') + std::string("\x05\0\0\0", 4);
             // Byte 4 is the low byte of the version needed, here 2.0. It shows up as ^T in the
             // printed comment, which stops at the zero byte after it.
             header[4] = 20;
             spec.comment = header;
             // The comment is exactly one 30-byte header at the end of the file, so the fixed part
             // can be read in full and the name is the first thing to fail.
             spec.members[1].local_header_offset = static_cast<uint32_t>(build_archive(spec).size() - 30);
             return build_archive(spec);
         }, {}, archive_line("x.qel") + "PK^C^D^T\n" + first_line,
         ":  bad filename length (local)\n", 51, {"first.bin"}},
        {"wrong central signature", [] {
             archive_spec spec = two_members();
             // The first entry was read before the bad one, so it is still extracted. The note
             // about the end signature follows as well, because the reading of the directory
             // stopped short of it.
             spec.members[1].central_signature = std::string("PK\x01\x03", 4);
             return build_archive(spec);
         }, {}, archive_line("x.qel") + first_line,
         "Error:  expected central file header signature not found (file #1).\n" + NO_END_NOTE, 3, {"first.bin"}},
        {"missing end signature after the directory", [] {
             archive_spec spec = two_members();
             spec.before_end = "JUNK";
             std::string plain = build_archive(two_members());
             // Taking the 22-byte end record and everything before the directory from the plain
             // archive leaves the directory's size; the 4 added bytes are JUNK. Offset plus size
             // thus still reaches the end record, no extra bytes are reported, and only the check
             // for the signature right after the last entry complains.
             spec.central_size = static_cast<uint32_t>(plain.size() - 22 - local_offsets(two_members()).back() - 30 -
                                                       10 - SECOND.size() + 4);
             return build_archive(spec);
         }, {"-t"}, archive_line("x.qel") + testing_line("first.bin") + " OK\n" + testing_line("second.txt") + " OK\n" +
                        "At least one warning-error was detected in x.qel.\n",
         NO_END_NOTE, 1, {}},
        {"unknown method", [] {
             archive_spec spec = two_members();
             // Unlike methods 9 and 12 in the rows below, this one is not turned away with a
             // "skipping" line; it fails when the member is to be decoded.
             spec.members[0].method = 6;
             return build_archive(spec);
         // A method that cannot be decoded creates no file.
         }, {}, archive_line("x.qel") + second_line, "first.bin:  unknown compression method\n", 1, {"second.txt"}},
        {"bad compressed data", [] {
             archive_spec spec = two_members();
             spec.members[0].method = METHOD_DEFLATED;
             // The first three bits of a deflate stream are the final-block flag and the block
             // type. All ones give type 3, which is reserved, so inflating fails at once. The file
             // has been created by then and stays in the directory.
             spec.members[0].compressed = std::string("\xff\xff\xff\xff", 4);
             return build_archive(spec);
         }, {"-q"}, "", "  error:  invalid compressed data to inflate first.bin\n", 2, both},
        {"bad compressed data, tested", [] {
             archive_spec spec = two_members();
             spec.members[0].method = METHOD_DEFLATED;
             // With -t the CRC is reported as well. No byte was produced, so it is the CRC of
             // empty data, 00000000.
             spec.members[0].compressed = std::string("\xff\xff\xff\xff", 4);
             return build_archive(spec);
         }, {"-tq"}, "At least one error was detected in x.qel.\n",
         "  error:  invalid compressed data to inflate first.bin\n" + format("%-22s ", "first.bin") + bad_crc(""), 2, {}},
        {"stored member running into the end of the archive", [] {
             archive_spec spec = two_members();
             // The data now runs on through the central directory to the end of the file. The CRC
             // in the message covers those bytes too, so the row gives the text only up to the
             // number. Both headers carry the size, so they agree with each other.
             spec.members[1].compressed_size = 0x7FFFFFF0;
             spec.members[1].local_compressed_size = 0x7FFFFFF0;
             return build_archive(spec);
         }, {"-q"}, "", format("%-22s ", "second.txt") + " warning: file as bad CRC ", 2, both},
        {"stored member past 2 GB running into the end of the archive", [] {
             archive_spec spec = two_members();
             // The first value that would be negative in a signed 32-bit integer. The outcome has
             // to be the same as for the size just below it.
             spec.members[1].compressed_size = 0x80000000u;
             spec.members[1].local_compressed_size = 0x80000000u;
             return build_archive(spec);
         }, {"-q"}, "", format("%-22s ", "second.txt") + " warning: file as bad CRC ", 2, both},
        {"refused entries", [] {
             archive_spec spec = two_members();
             // Three entries are refused for three different reasons: the method, bit 0 of the
             // flags (encryption), and a needed version of 21, that is 2.1, where 2.0 is the
             // highest supported. Only second.txt is left to test, and the refusals alone make the
             // status 1.
             spec.members[0].method = 9;
             member_spec secret = stored("secret", "s");
             secret.flags = 1;
             spec.members.push_back(secret);
             member_spec newer = stored("newer", "n");
             newer.version_needed = 21;
             spec.members.push_back(newer);
             return build_archive(spec);
         }, {"-t"},
         archive_line("x.qel") + testing_line("second.txt") + " OK\n" +
             "No errors detected in x.qel for the 1 file tested.\n" +
             "3 files skipped because of unsupported compression or encoding.\n",
         format("   skipping: %-22s  compression method %d\n", "first.bin", 9) +
             format("   skipping: %-22s  encrypted (not supported)\n", "secret") +
             format("   skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n", "newer", "PK", 2, 1, 2, 0),
         1, {}},
        {"every entry refused", [] {
             archive_spec spec;
             member_spec m = stored("only", "o");
             // With -q the "skipping" line is left out, so the error output is empty and the
             // refusal shows only in the summary and in status 11.
             m.method = 12;
             spec.members.push_back(m);
             return build_archive(spec);
         }, {"-tq"}, "Caution:  zero files tested in x.qel.\n1 file skipped because of unsupported compression or encoding.\n",
         "", 11, {}},
        {"sizes and CRC after the data", [] {
             archive_spec spec = two_members();
             member_spec m = deflated("later.txt", text_bytes(5000, 4));
             // Bit 3 says that the CRC and sizes follow the data, and the local header holds
             // zeros. The run has to use the directory's values to find the end of the data.
             m.flags = 0x0008;
             m.local_crc32 = 0;
             m.local_compressed_size = 0;
             m.local_uncompressed_size = 0;
             m.data_descriptor = true;
             // Placed in front, so that the two members after it also have to be found behind the
             // data descriptor.
             spec.members.insert(spec.members.begin(), m);
             return build_archive(spec);
         }, {"-q"}, "", "", 0, {"first.bin", "later.txt", "second.txt"}},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir / "x.qel", c.archive());
        std::vector<std::string> args = c.args;
        args.push_back("x.qel");
        run_result r = run(args, dir.path);
        // The rows are picked by the words in their label, so rewording one of those labels would
        // turn its partial comparison into an exact one. The output file starts with the real
        // data, and what follows it is not checked.
        if (std::string(c.what).find("running into") != std::string::npos) {
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
            EXPECT_EQ(read_file(dir / "second.txt").substr(0, SECOND.size()), SECOND);
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(r.out, TITLE + c.out);
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> files = c.files;
        files.push_back("x.qel");
        // The list is compared element by element with list_tree, so it has to be in sorted order
        // whatever order the row uses.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(list_tree(dir.path), files);
    }
}

// A member that failed leaves its file as written and the next one is
// created normally; a good one is finished.
TEST(ExtractDamage, FailedMembersKeepWhatWasWritten) {
    temp_dir dir;
    write_file(dir / "x.qel", with_bad_crc());
    run_result r = run({"-q", "x.qel"}, dir.path);
    EXPECT_EQ(r.status, 2);
    // Comparing inside EXPECT_TRUE keeps 3000 random bytes out of the failure message.
    EXPECT_TRUE(read_file(dir / "first.bin") == FIRST);
    EXPECT_EQ(read_file(dir / "second.txt"), SECOND);
    // The failed member keeps the time at which it was written, which is later than the date the
    // finished one took from the archive.
    std::filesystem::file_time_type unfinished = std::filesystem::last_write_time(dir / "first.bin");
    std::filesystem::file_time_type finished = std::filesystem::last_write_time(dir / "second.txt");
    EXPECT_GT(unfinished, finished) << "only the good member has the archive's 1995 date";
}

// 130 members are read in batches of 64, 64 and 2; file numbers in the
// messages count the gathered members.
TEST(ExtractDamage, BatchesOf64) {
    archive_spec spec;
    for (int i = 0; i < 130; ++i) spec.members.push_back(stored(format("m%03d", i), format("member %d\n", i)));
    // These are the edges of the batches: 0 and 63 in the first, 64 and 127 in the second. The
    // third consists of 128 and 129 alone, so it has no good member at all.
    const int bad[] = {0, 5, 63, 64, 65, 127, 128, 129};
    for (int i : bad) spec.members[static_cast<size_t>(i)].local_signature = std::string("PK\x03\x05", 4);
    const std::vector<uint32_t> at = local_offsets(spec);

    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    run_result r = run({"-q", "x.qel"}, dir.path);
    std::string expected_err;
    // The archive has no extra bytes, so there is no correction to drop and each bad header gives
    // exactly one line.
    for (int i : bad) expected_err += bad_offset(i, "local header sig", at[static_cast<size_t>(i)]);
    EXPECT_EQ(r.err, expected_err);
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> files = list_tree(dir.path);
    // 130 members less 8 bad ones, plus x.qel itself, makes 123.
    EXPECT_EQ(files.size(), 130 - std::size(bad) + 1);
    for (int i = 0; i < 130; ++i) {
        bool is_bad = std::find(std::begin(bad), std::end(bad), i) != std::end(bad);
        EXPECT_EQ(file_exists(dir / format("m%03d", i)), !is_bad) << i;
        if (!is_bad) {
            EXPECT_EQ(read_file(dir / format("m%03d", i)), format("member %d\n", i));
        }
    }

    // With a member list only the selected members are numbered: m060..m069
    // are #0..#9 and m100..m129 are #10..#39.
    temp_dir listed;
    write_file(listed / "x.qel", build_archive(spec));
    // The pattern M1* selects the lower-case names, so matching ignores case here. The damaged
    // m000 and m005 are not selected and cause no message. Member m127 is number 10 + 27 = 37.
    run_result some = run({"-t", "x.qel", "m06*", "M1*"}, listed.path);
    EXPECT_EQ(some.err, bad_offset(3, "local header sig", at[63]) + bad_offset(4, "local header sig", at[64]) +
                            bad_offset(5, "local header sig", at[65]) + bad_offset(37, "local header sig", at[127]) +
                            bad_offset(38, "local header sig", at[128]) + bad_offset(39, "local header sig", at[129]));
    EXPECT_EQ(some.status, 2);
    size_t ok_lines = 0;
    for (size_t p = some.out.find(" OK\n"); p != std::string::npos; p = some.out.find(" OK\n", p + 1)) ++ok_lines;
    // The patterns select 10 + 30 members, of which 63, 64, 65, 127, 128 and 129 are bad, leaving
    // 34 OK lines.
    EXPECT_EQ(ok_lines, 40u - 6u);
    EXPECT_NE(some.out.find("At least one error was detected in x.qel.\n"), std::string::npos);

    // A wrong central signature in the third batch: the first two batches
    // are extracted, and the message counts within the batch.
    spec.members[129].central_signature = std::string("PK\x01\x03", 4);
    // The local signatures are made good again, so the central one is the only damage left.
    for (int i : bad) spec.members[static_cast<size_t>(i)].local_signature.reset();
    temp_dir broken;
    write_file(broken / "x.qel", build_archive(spec));
    run_result cut = run({"-q", "x.qel"}, broken.path);
    EXPECT_EQ(cut.err, "Error:  expected central file header signature not found (file #1).\n" + NO_END_NOTE);
    EXPECT_EQ(cut.status, 3);
    // m128 comes before the bad entry in the same batch and is still extracted, so m000 to m128
    // are there, plus x.qel.
    EXPECT_EQ(list_tree(broken.path).size(), 129u + 1u);
}

// 40000 entries, more than a signed 16-bit count holds: the summary's count
// and the file numbers of the messages stay positive.
TEST(ExtractDamage, CountsPastSigned16Bits) {
    // Above 32767, the limit of a signed 16-bit number, but below the 65535 that the 16-bit entry
    // count of the end record can hold.
    constexpr int MEMBERS = 40000;
    archive_spec spec;
    for (int i = 0; i < MEMBERS; ++i) spec.members.push_back(stored(format("m%05d", i), "x"));
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    run_result clean = run({"-qt", "x.qel", "m*"}, dir.path);
    EXPECT_EQ(clean.err, "");
    EXPECT_EQ(clean.out, TITLE + "No errors detected in x.qel for the 40000 files tested.\n");
    EXPECT_EQ(clean.status, 0);

    // The last number that fits in a signed 16-bit integer, the first that does not, and the last
    // member. If they wrapped, 32768 would print as -32768 and 39999 as -25537.
    const int bad[] = {32767, 32768, 39999};
    for (int i : bad) spec.members[static_cast<size_t>(i)].local_signature = std::string("PK\x03\x05", 4);
    const std::vector<uint32_t> at = local_offsets(spec);
    // The same directory can be used again, because -t extracts nothing and only x.qel is
    // replaced.
    write_file(dir / "x.qel", build_archive(spec));
    run_result damaged = run({"-qt", "x.qel"}, dir.path);
    std::string expected_err;
    for (int i : bad) expected_err += bad_offset(i, "local header sig", at[static_cast<size_t>(i)]);
    EXPECT_EQ(damaged.err, expected_err);
    EXPECT_EQ(damaged.out, TITLE + "At least one error was detected in x.qel.\n");
    EXPECT_EQ(damaged.status, 2);
}

}  // namespace
