// Vistrel mode as a user runs it: chosen by the program's name or -Z, one
// line per entry, the header and totals lines, selection with case
// significant, the cautions, the usage screen and the statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"

namespace {

using test_support::archive_spec;
using test_support::build_archive;
using test_support::member_spec;
using test_support::run_program;
using test_support::run_request;
using test_support::run_result;
using test_support::temp_dir;
using test_support::TITLE;
using test_support::write_file;

// The usage screen, as shown after an option error or when nothing is named.
const std::string& USAGE = test_support::USAGE_SCREEN;

// A stored FAT entry of `size` bytes, made by version 2.0, with the archive
// bit, dated 14 March 1995 09:00; its compressed size as recorded.
member_spec entry(const std::string& name, uint32_t size, uint32_t compressed) {
    // The uncompressed size is left to follow from the data, while the compressed size is whatever
    // the test asks for, even though the data is stored as it is.
    member_spec m;
    m.name = name;
    m.data = std::string(size, 'a');
    m.compressed_size = compressed;
    return m;
}

// The line such an entry gets.
std::string line_of(const std::string& name, uint32_t size) {
    // The buffer holds only the fixed-width part, 52 characters or 55 with a ten-digit size. The
    // name is appended as a string, so its length does not matter.
    char text[64];
    std::snprintf(text, sizeof text, "-rw-a--     2.0 fat %7u b- stor 14-Mar-95 09:00 ", size);
    return text + name + "\n";
}

// The form for names short enough to leave room for the words. One file is singular; zero takes
// the plural, which the empty archive relies on.
std::string header_of(const std::string& name, size_t length, int files) {
    return "Archive:  " + name + "   " + std::to_string(length) + " bytes   " + std::to_string(files) +
           (files == 1 ? " file\n" : " files\n");
}

// How to start the program: argv[0] is the name it is run under, which can choose the mode, and
// env holds NAME=value strings. The default lets a test give the words alone.
struct report_run {
    std::vector<std::string> argv;
    std::vector<std::string> env = {};
};

// Writes the archive as `name` in a fresh directory and runs there.
run_result run_on(const archive_spec& spec, const report_run& how, const std::string& name = "x.qel",
                  size_t* length = nullptr) {
    // Each call gets its own directory, so the archive of an earlier run cannot be picked up by
    // mistake.
    temp_dir dir;
    std::string bytes = build_archive(spec);
    write_file(dir / name, bytes);
    if (length) *length = bytes.size();
    run_request request;
    request.argv = how.argv;
    request.env = how.env;
    request.cwd = dir.path;
    return run_program(request);
}

// The sizes add up to 3000 and 1500, a ratio of 50.0%. One upper-case name without an extension
// and two .txt names let the selection cases tell case and wildcards apart.
archive_spec three_entries() {
    archive_spec spec;
    spec.members = {entry("README", 1000, 500), entry("a.txt", 1200, 600), entry("b.txt", 800, 400)};
    return spec;
}

TEST(VistrelReport, HeaderEntriesAndTotals) {
    size_t length = 0;
    // With nothing after the archive name the full report is due, so the whole output is compared,
    // from title to totals.
    run_result r = run_on(three_entries(), {{"unqel", "-Z", "x.qel"}}, "x.qel", &length);
    EXPECT_EQ(r.out, TITLE + header_of("x.qel", length, 3) + line_of("README", 1000) + line_of("a.txt", 1200) +
                         line_of("b.txt", 800) +
                         "3 files, 3000 bytes uncompressed, 1500 bytes compressed:  50.0%\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(VistrelReport, ModeChosenByProgramName) {
    struct name_case {
        std::vector<std::string> argv;
        bool report;
    };
    // The directory part, with either kind of slash, and the letter case of the name are ignored,
    // and vistrel or ii at its start is enough, as vistrelly shows. Shorter beginnings such as
    // vistre or i do not count. Under another name, -Z selects the mode; a repeated Z or a lone
    // dash changes nothing.
    const name_case cases[] = {
        {{"vistrel", "x.qel"}, true},
        {{"VISTREL.EXE", "x.qel"}, true},
        {{"/usr/local/bin/vistrel", "x.qel"}, true},
        {{"C:\\UNQEL\\Vistrel.exe", "x.qel"}, true},
        {{"vistrelly", "x.qel"}, true},
        {{"ii", "x.qel"}, true},
        {{"II.EXE", "x.qel"}, true},
        {{"unqel", "-Z", "x.qel"}, true},
        {{"unqel", "-ZZ", "-", "x.qel"}, true},
        {{"vis", "-v", "x.qel"}, false},
        {{"vistre", "-v", "x.qel"}, false},
        {{"i", "-v", "x.qel"}, false},
        {{"unqel", "-v", "x.qel"}, false},
    };
    archive_spec spec;
    spec.members = {entry("a.txt", 10, 10)};
    for (const name_case& c : cases) {
        size_t length = 0;
        run_result r = run_on(spec, {c.argv}, "x.qel", &length);
        std::string report = TITLE + header_of("x.qel", length, 1) + line_of("a.txt", 10) +
                             "1 file, 10 bytes uncompressed, 10 bytes compressed:  0.0%\n";
        // The report is compared in full, but for the other mode two signs are enough: its own
        // archive line, and no permission text.
        if (c.report) {
            EXPECT_EQ(r.out, report) << c.argv[0];
            EXPECT_EQ(r.status, 0) << c.argv[0];
        } else {
            // Extract mode lists instead.
            EXPECT_NE(r.out.find("Archive:  x.qel\n"), std::string::npos) << c.argv[0] << "\n" << r.out;
            EXPECT_EQ(r.out.find("-rw-a--"), std::string::npos) << c.argv[0];
        }
    }
}

TEST(VistrelReport, OptionsAndUsageScreen) {
    // Standard output and the error stream are separate columns, because the usage screen moves
    // from one to the other depending on why it is shown.
    struct option_case {
        const char* what;
        report_run how;
        std::string out, err;
        int status;
    };
    // A bad option sends the usage screen to the error stream with status 10; naming nothing is no
    // error, so it goes to standard output with status 0. The -t row names no archive and still
    // fails, so options are judged first. The two environment rows have a valid command line,
    // which leaves the variable as the one source of the error.
    const option_case cases[] = {
        {"letter other than Z", {{"unqel", "-Zq", "x.qel"}}, TITLE, USAGE, 10},
        {"-x before the archive", {{"vistrel", "-x", "x.qel"}}, TITLE, USAGE, 10},
        {"extract-mode letter", {{"vistrel", "-v", "x.qel"}}, TITLE, USAGE, 10},
        {"error even without an archive", {{"vistrel", "-t"}}, TITLE, USAGE, 10},
        {"no archive named", {{"vistrel"}}, TITLE + USAGE, "", 0},
        {"only -Z", {{"unqel", "-Z"}}, TITLE + USAGE, "", 0},
        {"environment words first", {{"vistrel", "x.qel"}, {"VISTREL=-q"}}, TITLE, USAGE, 10},
        {"second variable", {{"vistrel", "x.qel"}, {"VISTRELOPT=-v"}}, TITLE, USAGE, 10},
    };
    for (const option_case& c : cases) {
        // The archive is written for each case, even where the command names none, so a missing
        // file cannot be the reason for a result.
        run_result r = run_on(three_entries(), c.how);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

TEST(VistrelReport, EnvironmentOptions) {
    // VISTREL's words come before the command line's; extract mode's
    // variables are not consulted.
    size_t length = 0;
    // A letter other than Z is an option error here, so a -k taken from either OPSEL variable
    // would end in status 10 instead of 0.
    run_result r = run_on(three_entries(), {{"vistrel", "x.qel"}, {"VISTREL=-Z", "OPSEL=-k", "OPSELOPT=-k"}},
                          "x.qel", &length);
    EXPECT_EQ(r.status, 0);
    // Comparing the start is enough. It also shows that a word from the environment does not count
    // as one after the archive name, which would have removed the header.
    EXPECT_EQ(r.out.substr(0, TITLE.size() + header_of("x.qel", length, 3).size()),
              TITLE + header_of("x.qel", length, 3));
    // A set VISTREL hides VISTRELOPT.
    r = run_on(three_entries(), {{"vistrel", "x.qel"}, {"VISTREL=-Z", "VISTRELOPT=-k"}});
    // Had VISTRELOPT been read as well, its -k would have given the usage screen on the error
    // stream and status 10.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(VistrelReport, SelectionAndCautions) {
    // The names are the words placed after the archive name, so they may hold patterns, -x with
    // its list, or -d with its directory.
    struct selection_case {
        const char* what;
        std::vector<std::string> names;
        std::string lines;
        std::string err;
        int status;
    };
    const std::string readme = line_of("README", 1000), a = line_of("a.txt", 1200), b = line_of("b.txt", 800);
    // Status 11 means that no entry was listed; an unmatched pattern beside a successful one only
    // brings a caution and leaves 0. An entry is credited to the first pattern that matches it:
    // after the star has taken the three entries, a.txt counts as unmatched. Excluding everything
    // gives 11 with no caution, since the exclusion did match. For -d the following word is
    // consumed too, or "out" would be reported as an unmatched pattern.
    const selection_case cases[] = {
        {"one name", {"a.txt"}, a, "", 0},
        {"case is significant", {"readme"}, "", "caution: filename not matched:  readme\n", 11},
        {"upper case selects", {"README"}, readme, "", 0},
        {"wildcard, case significant", {"*.TXT"}, "", "caution: filename not matched:  *.TXT\n", 11},
        {"wildcards", {"?.txt"}, a + b, "", 0},
        {"every pattern reported once", {"b.txt", "nothing", "a*", "none"}, a + b,
         "caution: filename not matched:  nothing\ncaution: filename not matched:  none\n", 0},
        {"first matching pattern takes the entry", {"*", "a.txt"}, readme + a + b,
         "caution: filename not matched:  a.txt\n", 0},
        {"exclusion alone: no include caution", {"-x", "a.txt"}, readme + b, "", 0},
        {"exclusion that matches nothing", {"-x", "zz"}, readme + a + b,
         "caution: excluded filename not matched:  zz\n", 0},
        {"include and exclusion", {"*.txt", "-x", "b*", "q"}, a,
         "caution: excluded filename not matched:  q\n", 0},
        {"everything excluded", {"-x", "*"}, "", "", 11},
        {"exclusion list empty", {"-x"}, readme + a + b, "", 0},
        {"-d is ignored", {"-d", "out"}, readme + a + b, "caution:  not extracting; -d ignored\n", 0},
        {"backslash becomes slash", {"sub\\*"}, "", "caution: filename not matched:  sub/*\n", 11},
    };
    for (const selection_case& c : cases) {
        report_run how{{"unqel", "-Z", "x.qel"}};
        // The words go last, after the archive name, where the program reads them as patterns
        // instead of archives.
        how.argv.insert(how.argv.end(), c.names.begin(), c.names.end());
        run_result r = run_on(three_entries(), how);
        // Anything after the archive name turns the header and totals off.
        EXPECT_EQ(r.out, TITLE + c.lines) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

TEST(VistrelReport, HeaderForms) {
    archive_spec spec;
    spec.members = {entry("only", 7, 7)};
    // The two lengths lie on either side of the limit: up to 38 characters the header has its full
    // wording, from 39 on the words "bytes" and "files" are dropped.
    const std::string name38(34, 'n'), name39(35, 'n');   // with ".qel": 38 and 39 characters
    size_t length = 0;
    run_result r = run_on(spec, {{"ii", name38 + ".qel"}}, name38 + ".qel", &length);
    EXPECT_EQ(r.out, TITLE + header_of(name38 + ".qel", length, 1) + line_of("only", 7) +
                         "1 file, 7 bytes uncompressed, 7 bytes compressed:  0.0%\n");
    r = run_on(spec, {{"ii", name39 + ".qel"}}, name39 + ".qel", &length);
    // The short form is spelled out here because header_of knows only the long one.
    EXPECT_EQ(r.out, TITLE + "Archive:  " + name39 + ".qel   " + std::to_string(length) + "   1\n" +
                         line_of("only", 7) + "1 file, 7 bytes uncompressed, 7 bytes compressed:  0.0%\n");
    // The name is tried with ".qel" when it is not found as given.
    r = run_on(spec, {{"ii", "x"}}, "x.qel", &length);
    // The header shows the name under which the archive was found, x.qel, not the x that was
    // typed.
    EXPECT_EQ(r.out, TITLE + header_of("x.qel", length, 1) + line_of("only", 7) +
                         "1 file, 7 bytes uncompressed, 7 bytes compressed:  0.0%\n");
}

TEST(VistrelReport, TotalsRatio) {
    // One archive per case, with one entry for each pair of sizes, judged by its last output line
    // alone.
    struct ratio_case {
        std::vector<std::pair<uint32_t, uint32_t>> sizes;   // uncompressed, compressed
        bool encrypted;
        const char* totals;
    };
    // Ratios are rounded to tenths of a percent: 3 and 2 give 33.3, and 2000 against 1 rounds up
    // to 100.0 although a byte remains. Growth is negative and may pass 100: from 100 to 1000 is
    // -900.0. An uncompressed total of zero gives 0.0 whatever the compressed one. In the
    // encrypted case each 512 counts as 500, so 1000 of 2000 is 50.0. The word "bytes" stays
    // plural even for 1.
    const ratio_case cases[] = {
        {{{1000, 1125}}, false, "1 file, 1000 bytes uncompressed, 1125 bytes compressed:  -12.5%\n"},
        {{{2000, 831}}, false, "1 file, 2000 bytes uncompressed, 831 bytes compressed:  58.5%\n"},
        {{{3, 2}}, false, "1 file, 3 bytes uncompressed, 2 bytes compressed:  33.3%\n"},
        {{{1000, 1}, {1000, 0}}, false, "2 files, 2000 bytes uncompressed, 1 bytes compressed:  100.0%\n"},
        {{{0, 0}}, false, "1 file, 0 bytes uncompressed, 0 bytes compressed:  0.0%\n"},
        {{{0, 50}}, false, "1 file, 0 bytes uncompressed, 50 bytes compressed:  0.0%\n"},
        {{{100, 1000}}, false, "1 file, 100 bytes uncompressed, 1000 bytes compressed:  -900.0%\n"},
        // Encrypted entries count their compressed size less the 12-byte header.
        {{{1000, 512}, {1000, 512}}, true, "2 files, 2000 bytes uncompressed, 1000 bytes compressed:  50.0%\n"},
    };
    for (const ratio_case& c : cases) {
        archive_spec spec;
        for (auto [u, k] : c.sizes) {
            // The entry holds no data; the sizes are only recorded in its headers, which is all
            // the totals depend on. The count of members so far makes the names f0, f1 and so on.
            member_spec m = entry("f" + std::to_string(spec.members.size()), 0, k);
            m.uncompressed_size = u;
            if (c.encrypted) m.flags = 1;
            spec.members.push_back(m);
        }
        run_result r = run_on(spec, {{"vistrel", "x.qel"}});
        // The output ends in a newline, so the search starts one character before it and finds the
        // end of the line above. If there is no such newline, npos + 1 is 0 and the whole output
        // is compared.
        size_t at = r.out.rfind('\n', r.out.size() - 2);
        EXPECT_EQ(r.out.substr(at + 1), c.totals) << r.out;
        EXPECT_EQ(r.status, 0);
    }
}

TEST(VistrelReport, NamesExtraFieldsAndComments) {
    archive_spec spec;
    // The dot follows eight characters here, so as a label on a FAT host it loses it. SHORT.ABC
    // has its dot earlier and keeps it.
    member_spec label = entry("LABEL123.ABC", 0, 0);
    label.external_attributes = 0x08;
    member_spec short_label = entry("SHORT.ABC", 0, 0);
    short_label.external_attributes = 0x08;
    // The name has its dot after eight characters and the low attribute byte has the label bit,
    // yet neither matters: for this host the mode is read from the upper 16 bits and the name
    // stays whole.
    member_spec unix_entry = entry("unixfile.txt", 0, 0);
    unix_entry.host_system = 3;
    unix_entry.external_attributes = (0100644u << 16) | 0x08;
    // Host 13 shows the V of a label but keeps the dot, unlike the FAT label. The .COM brings no
    // x, because a label's extension is ignored.
    member_spec acorn = entry("ACORNDSK.COM", 0, 0);
    acorn.host_system = 13;
    acorn.external_attributes = 0x08;
    member_spec control = entry(std::string("bell\x07") + "\x1b" + "x", 3, 3);
    // A block with id UT and length 5, nine bytes in all; the explicit count keeps the zeros. Its
    // presence turns the second flag letter into x.
    control.central_extra = std::string("UT\x05\x00\x01\x00\x00\x00\x00", 9);
    control.comment = "a comment that is skipped";
    // This entry follows one with both an extra field and a comment, so its line is right only if
    // both were skipped by their full lengths.
    member_spec after = entry("after", 5, 5);
    after.comment = "x";
    spec.members = {label, short_label, unix_entry, acorn, control, after};
    // The star leaves out the header and totals, so the expected text is the title and the entry
    // lines.
    run_result r = run_on(spec, {{"vistrel", "x.qel", "*"}});
    EXPECT_EQ(r.out, TITLE + "Vrw----     2.0 fat       0 b- stor 14-Mar-95 09:00 LABEL123ABC\n" +
                         "Vrw----     2.0 fat       0 b- stor 14-Mar-95 09:00 SHORT.ABC\n" +
                         "-rw-r--r--  2.0 unx       0 b- stor 14-Mar-95 09:00 unixfile.txt\n" +
                         "Vrw----     2.0 aco       0 b- stor 14-Mar-95 09:00 ACORNDSK.COM\n" +
                         "-rw-a--     2.0 fat       3 bx stor 14-Mar-95 09:00 bell^G^[x\n" + line_of("after", 5));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// The central directory's size as the end record of the finished archive
// gives it (the archive has no comment: the record is the last 22 bytes).
uint32_t recorded_central_size(const archive_spec& spec) {
    std::string bytes = build_archive(spec);
    // The size is the four-byte field at offset 12 of the end record. Unsigned bytes avoid sign
    // extension when they are joined.
    const unsigned char* field = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size() - 22 + 12;
    // The field is little-endian. The top byte is widened before its shift, since a value from
    // 0x80 up would not fit in a signed int.
    return field[0] | field[1] << 8 | field[2] << 16 | static_cast<uint32_t>(field[3]) << 24;
}

// Each case damages one thing and states how far the report gets, what goes to the error stream,
// and the status.
TEST(VistrelReport, DamagedDirectories) {
    struct damage_case {
        const char* what;
        archive_spec spec;
        std::string out_tail;   // after the title and header
        std::string err;
        int status;
    };
    std::vector<damage_case> cases;
    {
        archive_spec s = three_entries();
        // The message counts entries from zero, so the third one is file #2. The two lines before
        // it are already out, and the totals never come.
        s.members[2].central_signature = "PK\x09\x09";
        cases.push_back({"wrong signature at the third entry", s, line_of("README", 1000) + line_of("a.txt", 1200),
                         "Error:  expected central file header signature not found (file #2).\n", 3});
    }
    {
        // Junk after the last entry, counted in the directory's size so
        // that the end record stands where the size says.
        archive_spec s = three_entries();
        // The size is taken from the archive as built before this change; the 4 added is the
        // length of the junk placed before the end record.
        s.central_size = recorded_central_size(s) + 4;
        s.before_end = "junk";
        cases.push_back({"no end signature after the directory", s,
                         line_of("README", 1000) + line_of("a.txt", 1200) + line_of("b.txt", 800) +
                             "3 files, 3000 bytes uncompressed, 1500 bytes compressed:  50.0%\n",
                         "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n", 1});
    }
    {
        archive_spec s = three_entries();
        // Both counts are raised so that they agree. The header repeats the recorded 4, and where
        // a fourth entry should start the end record is found instead, reported as file #3.
        s.total_entries = 4;
        s.entries_this_disk = 4;
        cases.push_back({"more entries counted than there are", s,
                         line_of("README", 1000) + line_of("a.txt", 1200) + line_of("b.txt", 800),
                         "Error:  expected central file header signature not found (file #3).\n", 3});
    }
    {
        archive_spec s = three_entries();
        // The header is already out when the disk number is found not to fit, so it is expected
        // along with status 11.
        s.central_disk = 1;
        cases.push_back({"directory on another disk", s, "", "central zipfile directory not found.\n", 11});
    }
    {
        // No members at all: the header says 0 files, and the message goes to standard output with
        // status 1.
        archive_spec s;
        cases.push_back({"empty archive", s, "Empty zipfile.\n", "", 1});
    }
    for (damage_case& c : cases) {
        size_t length = 0;
        run_result r = run_on(c.spec, {{"vistrel", "x.qel"}}, "x.qel", &length);
        // The header shows the count in the end record, which is the case's override if it has one
        // and otherwise the number of members.
        EXPECT_EQ(r.out, TITLE + header_of("x.qel", length, c.spec.total_entries.value_or(static_cast<uint16_t>(c.spec.members.size()))) + c.out_tail)
            << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

TEST(VistrelReport, EndRecordSearchCoversTheWholeFile) {
    // An archive followed by 70000 bytes that hold no record: the search
    // in Vistrel mode goes back through all of them.
    archive_spec spec;
    spec.members = {entry("a.txt", 10, 10)};
    temp_dir dir;
    // A zip end record is 22 bytes plus a comment of at most 65535, so 70000 bytes put it out of
    // reach of a search limited to that span. Adding them at the end leaves the offsets in the
    // archive valid.
    std::string bytes = build_archive(spec) + std::string(70000, '\0');
    write_file(dir / "x.qel", bytes);
    run_request request;
    request.argv = {"vistrel", "x.qel"};
    request.cwd = dir.path;
    run_result r = run_program(request);
    // The header counts the added bytes as well, so the size comes from the whole file and not
    // from the archive alone.
    EXPECT_EQ(r.out, TITLE + header_of("x.qel", bytes.size(), 1) + line_of("a.txt", 10) +
                         "1 file, 10 bytes uncompressed, 10 bytes compressed:  0.0%\n");
    EXPECT_EQ(r.status, 0);

    // A file that is no archive at all.
    write_file(dir / "x.qel", std::string(5000, 'z'));
    r = run_program(request);
    // The header takes its file count from the end record, so without one only the title is
    // printed, and the status is 9.
    EXPECT_EQ(r.out, TITLE);
    EXPECT_EQ(r.err, "  NOT QELFILE, end-of-central-directory signature not found.\n\n");
    EXPECT_EQ(r.status, 9);
    // Without the header line, the name is given.
    request.argv = {"vistrel", "x.qel", "a"};
    // The word after the archive name suppresses the header, so the message itself has to say
    // which file it is about.
    r = run_program(request);
    EXPECT_EQ(r.err, "[x.qel]\n  NOT QELFILE, end-of-central-directory signature not found.\n\n");
}

TEST(VistrelReport, FortyThousandEntries) {
    archive_spec spec;
    // More than 32767, so a count kept in a signed 16-bit number would turn negative, yet below
    // 65535, the most that the end record's 16-bit field can hold.
    const int COUNT = 40000;
    spec.members.reserve(COUNT);
    for (int i = 0; i < COUNT; ++i) {
        // The entries carry no data, only recorded sizes, which keeps the archive small. The other
        // fields are member_spec's defaults, checked in the last entry's line below.
        member_spec m;
        m.name = "f" + std::to_string(i);
        m.uncompressed_size = 3;
        m.compressed_size = 2;
        spec.members.push_back(m);
    }
    size_t length = 0;
    run_result r = run_on(spec, {{"vistrel", "x.qel"}}, "x.qel", &length);
    // A failure here ends the test and shows the error stream, because the checks that follow
    // would only fail for the same reason.
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected_header = TITLE + header_of("x.qel", length, COUNT);
    EXPECT_EQ(r.out.substr(0, expected_header.size()), expected_header);
    size_t lines = 0;
    // Counting newlines checks the number of entry lines without building 40000 expected ones: 2 +
    // 1 + 40000 + 1 is 40004.
    for (char ch : r.out) lines += ch == '\n';
    EXPECT_EQ(lines, 2u + 1u + COUNT + 1u);   // title and blank, header, entries, totals
    // Numbering starts at 0, so f39999 is the last entry; finding its full line shows that the
    // listing reached the end intact.
    EXPECT_NE(r.out.find("-rw-a--     2.0 fat       3 b- stor 14-Mar-95 09:00 f39999\n"), std::string::npos);
    size_t at = r.out.rfind('\n', r.out.size() - 2);
    // The totals are 40000 times 3 and 2. The ratio is (40000000 + 60000) / 120000 = 333 tenths,
    // so 33.3%.
    EXPECT_EQ(r.out.substr(at + 1), "40000 files, 120000 bytes uncompressed, 80000 bytes compressed:  33.3%\n");
}

}  // namespace
