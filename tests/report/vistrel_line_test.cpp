// The one-line entry format: attribute notations by host, type letters,
// method and host abbreviations, the date and time text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "archive/archive_reader.h"
#include "archive/records.h"
#include "core/status.h"
#include "report/vistrel_line.h"

namespace unqel {
namespace {

// The entry being shown, and the reader its extra field and comment are
// skipped in (none: nothing to skip).
zip_central_fields central_entry;
// Set by the constructor of backing_archive and cleared by its destructor; nothing is owned here.
// While it is null, entry_line composes the text, skips nothing and gives status 0, so tables of
// lines can run without an archive on disk, even for an entry with lengths set.
archive_reader* reader_in_use = nullptr;

// The entry's whole line as the report shows it, and the status of the
// skips behind it.
std::string entry_line(const char* name, int& status) {
    // The composed text ends where the name starts, so the name and the newline are appended here.
    // The name is passed to compose_entry_line as well because it can change the attributes:
    // run.COM gains an x that read.me does not have.
    entry_line_text line;
    compose_entry_line(central_entry, name, line);
    // The skip acts on the reader's current position, so a caller that cares about the offset has
    // to seek before calling. It reads the lengths from central_entry, not from the line.
    status = reader_in_use != nullptr ? skip_entry_tail(*reader_in_use, central_entry) : 0;
    return std::string(line.data()) + name + "\n";
}

// An archive file of the given bytes, opened through the program's reader,
// for the skips of the extra field and the comment.
struct backing_archive {
    // Holds the characters that reader.name points to. It is declared before the reader, so it is
    // destroyed after it. A copy of this struct would still have reader_in_use and reader.name
    // pointing into the first object, so keep it as one local per test.
    std::string path;
    explicit backing_archive(const std::string& bytes) {
        // mkstemp replaces the six X characters in place, so this has to be a writable array, and
        // the path can be taken only after the call.
        char name[] = "/tmp/vistrel_lineXXXXXX";
        int fd = ::mkstemp(name);
        path = name;
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        reader.name = path.c_str();
        reader.block_start = -1;   // nothing held yet
        EXPECT_EQ(open_archive(reader), 0);
        // From here on entry_line skips through this reader. There is one such pointer, so two of
        // these objects must not be alive together: the second would take over, and whichever ends
        // first would clear the pointer for both.
        reader_in_use = &reader;
    }
    ~backing_archive() {
        // Cleared before the reader is closed, so that a later test without an archive finds null
        // rather than a reader that has gone out of scope.
        reader_in_use = nullptr;
        close_archive(reader);
        ::unlink(path.c_str());
    }
    archive_reader reader;
};

// The archive offset of the reader's next byte.
long reader_offset(const backing_archive& b) { return reader_position(b.reader) - b.reader.extra_bytes; }

// DOS date: years since 1980 in the top seven bits, then four bits of month and five of day. Here
// 1980 + 15 = 1995, month 3, day 14, which packs to 0x1E6E.
constexpr uint16_t DATE_1995_03_14 = (15 << 9) | (3 << 5) | 14;
// DOS time: hours from bit 11, minutes from bit 5, and the low five bits for seconds in steps of
// two, left at zero here. 09:05 packs to 0x48A0.
constexpr uint16_t TIME_09_05 = (9 << 11) | (5 << 5);

// One entry as the central directory describes it; fields not named take
// the values of the worked example: FAT, version 2.0, archive bit, stored,
// 1234 bytes, text, 14 March 1995 09:05, named read.me.
struct entry_case {
    // The tables below use designated initializers, which must follow the declaration order, so
    // moving a member here stops them from compiling. This label has no default and is streamed
    // into failure messages, so give it in each case.
    const char* what;
    const char* name = "read.me";
    uint8_t host = 0;
    // Shown as tens and units with a point between: 20 gives 2.0, 101 gives 10.1 and 255 gives
    // 25.5.
    uint8_t version = 20;
    // The FAT cases use the low byte, where 0x20 is the archive bit. The Unix, Amiga and VMS cases
    // put their bits in the upper sixteen, hence the shifts by 16 in those tables. A Unix case
    // that leaves this default has a mode of zero.
    uint32_t external = 0x20;
    uint16_t internal = 1;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t size = 1234;
    // A nonzero length changes the letter after the text or binary one, and also makes the skip
    // move the reader when one is in use.
    uint16_t extra_length = 0;
    uint16_t date = DATE_1995_03_14;
    uint16_t time = TIME_09_05;
    const char* expected = "";
};

// Starts from a zeroed entry, so nothing carries over from the case before, and the comment length
// stays zero. The filled entry remains in central_entry after the return;
// SkipsExtraFieldThenComment relies on that to add a comment to it.
std::string print_line(const entry_case& c) {
    central_entry = zip_central_fields{};
    central_entry.host_system = c.host;
    central_entry.version_made_by = c.version;
    central_entry.external_attributes = c.external;
    central_entry.internal_attributes = c.internal;
    central_entry.entry.flags = c.flags;
    central_entry.entry.method = c.method;
    central_entry.entry.uncompressed_size = c.size;
    central_entry.entry.extra_length = c.extra_length;
    central_entry.entry.mod_date = c.date;
    central_entry.entry.mod_time = c.time;
    // Starts nonzero, so the check after the call passes only if entry_line has stored a zero.
    int status = -1;
    std::string out = entry_line(c.name, status);
    EXPECT_EQ(status, 0) << c.what;
    return out;
}

// The low attribute byte picks the letters. 0x27 is archive, system, hidden and read-only, so w is
// dropped and ahs appears: -r--ahs. An x comes from the directory bit, or from an extension after
// the last dot that begins with com, exe, btm, cmd or bat in either case. The volume bit gives V
// even with the directory bit set, and turns the extension rule off, but 0x18 still shows the
// directory's x.
TEST(VistrelLine, DosNotationAttributesAndExecutableExtensions) {
    const entry_case cases[] = {
        {.what = "worked example", .expected = "-rw-a--     2.0 fat    1234 t- stor 14-Mar-95 09:05 read.me\n"},
        {.what = "extension .COM", .name = "run.COM",
         .expected = "-rwxa--     2.0 fat    1234 t- stor 14-Mar-95 09:05 run.COM\n"},
        {.what = "only the last dot counts", .name = "exe.txt",
         .expected = "-rw-a--     2.0 fat    1234 t- stor 14-Mar-95 09:05 exe.txt\n"},
        {.what = "extension only has to begin so", .name = "x.batch",
         .expected = "-rwxa--     2.0 fat    1234 t- stor 14-Mar-95 09:05 x.batch\n"},
        {.what = "no dot, extension-like tail", .name = "runexe",
         .expected = "-rw-a--     2.0 fat    1234 t- stor 14-Mar-95 09:05 runexe\n"},
        {.what = "short extension", .name = "a.ex",
         .expected = "-rw-a--     2.0 fat    1234 t- stor 14-Mar-95 09:05 a.ex\n"},
        {.what = "each executable extension", .name = "A.Btm",
         .expected = "-rwxa--     2.0 fat    1234 t- stor 14-Mar-95 09:05 A.Btm\n"},
        {.what = "cmd", .name = "b.cmd", .external = 0,
         .expected = "-rwx---     2.0 fat    1234 t- stor 14-Mar-95 09:05 b.cmd\n"},
        {.what = "exe", .name = "c.exe", .external = 0,
         .expected = "-rwx---     2.0 fat    1234 t- stor 14-Mar-95 09:05 c.exe\n"},
        {.what = "directory", .name = "sub/", .external = 0x10,
         .expected = "drwx---     2.0 fat    1234 t- stor 14-Mar-95 09:05 sub/\n"},
        {.what = "read-only hidden system", .external = 0x27,
         .expected = "-r--ahs     2.0 fat    1234 t- stor 14-Mar-95 09:05 read.me\n"},
        {.what = "volume label, never the extension's x", .name = "LABEL.EXE", .external = 0x28,
         .expected = "Vrw-a--     2.0 fat    1234 t- stor 14-Mar-95 09:05 LABEL.EXE\n"},
        {.what = "volume label with directory bit", .name = "LABEL", .external = 0x18,
         .expected = "Vrwx---     2.0 fat    1234 t- stor 14-Mar-95 09:05 LABEL\n"},
        {.what = "Acorn volume label", .name = "DISK.COM", .host = 13, .external = 0x08,
         .expected = "Vrw----     2.0 aco    1234 t- stor 14-Mar-95 09:05 DISK.COM\n"},
        {.what = "high attribute bits ignored", .host = 11, .external = 0xFFFF0000u,
         .expected = "-rw----     2.0 ntf    1234 t- stor 14-Mar-95 09:05 read.me\n"},
        {.what = "Atari", .host = 5, .expected = "-rw-a--     2.0 atr    1234 t- stor 14-Mar-95 09:05 read.me\n"},
        {.what = "HPFS", .host = 6, .expected = "-rw-a--     2.0 hpf    1234 t- stor 14-Mar-95 09:05 read.me\n"},
        {.what = "version 10.1 fills the field", .version = 101,
         .expected = "-rw-a--     10.1 fat    1234 t- stor 14-Mar-95 09:05 read.me\n"},
        {.what = "largest version", .version = 255,
         .expected = "-rw-a--     25.5 fat    1234 t- stor 14-Mar-95 09:05 read.me\n"},
    };
    // No archive is open in this test, so the status that print_line checks is zero without any
    // skip.
    for (const entry_case& c : cases) EXPECT_EQ(print_line(c), c.expected) << c.what;
}

// The upper half is a Unix mode: the top four bits choose the type letter, with ? for one not
// known, and the low nine give rwx three times. The special bits replace an x position, in lower
// case when execute is set too. 0x8900 is a regular file with set-user-id and owner read, so r-S;
// 0x89C0 has all three owner bits, so rws. Hosts 7, 14 and 20 take this notation as well.
TEST(VistrelLine, UnixNotation) {
    const entry_case cases[] = {
        {.what = "0100755", .name = "run", .host = 3, .external = 0x81EDu << 16,
         .expected = "-rwxr-xr-x  2.0 unx    1234 t- stor 14-Mar-95 09:05 run\n"},
        {.what = "040755", .name = "d/", .host = 3, .external = 0x41EDu << 16,
         .expected = "drwxr-xr-x  2.0 unx    1234 t- stor 14-Mar-95 09:05 d/\n"},
        {.what = "symbolic link", .name = "l", .host = 3, .external = 0xA1FFu << 16,
         .expected = "lrwxrwxrwx  2.0 unx    1234 t- stor 14-Mar-95 09:05 l\n"},
        {.what = "set-user-id without execute", .name = "s", .host = 3, .external = 0x8900u << 16,
         .expected = "-r-S------  2.0 unx    1234 t- stor 14-Mar-95 09:05 s\n"},
        {.what = "set-user-id with execute", .name = "s", .host = 3, .external = 0x89C0u << 16,
         .expected = "-rws------  2.0 unx    1234 t- stor 14-Mar-95 09:05 s\n"},
        {.what = "set-group-id", .name = "g", .host = 3, .external = 0x8408u << 16,
         .expected = "------s---  2.0 unx    1234 t- stor 14-Mar-95 09:05 g\n"},
        {.what = "set-group-id without execute", .name = "g", .host = 3, .external = 0x8400u << 16,
         .expected = "------S---  2.0 unx    1234 t- stor 14-Mar-95 09:05 g\n"},
        {.what = "sticky directory", .name = "t/", .host = 3, .external = 0x43FFu << 16,
         .expected = "drwxrwxrwt  2.0 unx    1234 t- stor 14-Mar-95 09:05 t/\n"},
        {.what = "sticky without execute, unknown type", .name = "t", .host = 3, .external = 0x0200u << 16,
         .expected = "?--------T  2.0 unx    1234 t- stor 14-Mar-95 09:05 t\n"},
        {.what = "block, character, pipe, socket", .name = "b", .host = 3, .external = 0x6000u << 16,
         .expected = "b---------  2.0 unx    1234 t- stor 14-Mar-95 09:05 b\n"},
        {.what = "character device", .name = "c", .host = 3, .external = 0x2124u << 16,
         .expected = "cr--r--r--  2.0 unx    1234 t- stor 14-Mar-95 09:05 c\n"},
        {.what = "pipe", .name = "p", .host = 3, .external = 0x1092u << 16,
         .expected = "p-w--w--w-  2.0 unx    1234 t- stor 14-Mar-95 09:05 p\n"},
        {.what = "socket", .name = "so", .host = 3, .external = 0xC049u << 16,
         .expected = "s--x--x--x  2.0 unx    1234 t- stor 14-Mar-95 09:05 so\n"},
        {.what = "low attribute bits ignored", .name = "f", .host = 3, .external = (0x81A4u << 16) | 0x1F,
         .expected = "-rw-r--r--  2.0 unx    1234 t- stor 14-Mar-95 09:05 f\n"},
        {.what = "host 20 is unknown, Unix notation", .name = "f", .host = 20, .external = 0x81A4u << 16,
         .expected = "-rw-r--r--  2.0 ???    1234 t- stor 14-Mar-95 09:05 f\n"},
        {.what = "host 14", .name = "f", .host = 14, .expected = "?---------  2.0 ???    1234 t- stor 14-Mar-95 09:05 f\n"},
        {.what = "Macintosh", .name = "f", .host = 7, .version = 100, .expected = "?---------  10.0 mac    1234 t- stor 14-Mar-95 09:05 f\n"},
    };
    for (const entry_case& c : cases) EXPECT_EQ(print_line(c), c.expected) << c.what;
}

// Amiga bits 7 down to 0 stand for hsparwed, so 0xA5, binary 10100101, shows h-p--w-d; 0x0800
// marks a directory, 0x0400 a file, and both together give ?. VMS takes three groups of three
// bits, where write yields both W and D: 0x0090 is 010 010 000, so WD,WD, with an empty last
// group. The version starts after twelve columns, so eleven characters leave room for it and a
// space, while twelve or more push it out; the host name keeps its column.
TEST(VistrelLine, AmigaAndVmsNotations) {
    const entry_case cases[] = {
        {.what = "Amiga file, all bits", .name = "f", .host = 1, .external = 0x04FFu << 16,
         .expected = "-hsparwed   2.0 ami    1234 t- stor 14-Mar-95 09:05 f\n"},
        {.what = "Amiga directory, some bits", .name = "d", .host = 1, .external = 0x08A5u << 16,
         .expected = "dh-p--w-d   2.0 ami    1234 t- stor 14-Mar-95 09:05 d\n"},
        {.what = "Amiga, both type bits", .name = "x", .host = 1, .external = 0x0C00u << 16,
         .expected = "?--------   2.0 ami    1234 t- stor 14-Mar-95 09:05 x\n"},
        {.what = "VMS all bits: no room for the version", .name = "v", .host = 2, .external = 0x01FFu << 16,
         .expected = "RWED,RWED,RWED  vms    1234 t- stor 14-Mar-95 09:05 v\n"},
        {.what = "VMS no bits", .name = "v", .host = 2, .external = 0,
         .expected = ",,          2.0 vms    1234 t- stor 14-Mar-95 09:05 v\n"},
        {.what = "VMS 11 characters: version shown", .name = "v", .host = 2, .external = 0x01FCu << 16,
         .expected = "RWED,RWED,R 2.0 vms    1234 t- stor 14-Mar-95 09:05 v\n"},
        {.what = "VMS 12 characters: no version", .name = "v", .host = 2, .external = 0x01FDu << 16,
         .expected = "RWED,RWED,RE    vms    1234 t- stor 14-Mar-95 09:05 v\n"},
        {.what = "VMS read and execute only", .name = "v", .host = 2, .external = 0x016Du << 16,
         .expected = "RE,RE,RE    2.0 vms    1234 t- stor 14-Mar-95 09:05 v\n"},
        {.what = "VMS write means delete too", .name = "v", .host = 2, .external = 0x0090u << 16,
         .expected = "WD,WD,      2.0 vms    1234 t- stor 14-Mar-95 09:05 v\n"},
    };
    for (const entry_case& c : cases) EXPECT_EQ(print_line(c), c.expected) << c.what;
}

TEST(VistrelLine, TypeLettersAndMethods) {
    // An entry's extra field is skipped after its line: give the reader
    // bytes to skip.
    backing_archive backing(std::string(64, 'E'));
    // The first letter is upper case when flag bit 0 marks encryption. The second combines two
    // facts: - for neither, x for an extra field, l for a data descriptor (flag 0x0008), X for
    // both.
    struct middle_case {
        const char* what;
        uint16_t internal, flags, method, extra_length;
        const char* expected;
    };
    // Flag bits 1 and 2 mean different things by method. For imploding, 0x0002 selects i8 over i4
    // and 0x0004 three trees over two. For deflating they index N, X, F, S: flags 0x0007 leave 6
    // after the encryption bit, so index 3 and defS. Methods past 8 print as u with at least three
    // digits, so 9 is u009, while 65535 needs five and makes the line longer.
    const middle_case cases[] = {
        {"binary", 0, 0, 0, 0, "b- stor"},
        {"encrypted text", 1, 0x0001, 0, 0, "T- stor"},
        {"encrypted binary", 0, 0x0001, 0, 0, "B- stor"},
        {"extra field", 0, 0, 0, 4, "bx stor"},
        {"data descriptor", 0, 0x0008, 0, 0, "bl stor"},
        {"data descriptor and extra field", 0, 0x0008, 0, 4, "bX stor"},
        {"text, data descriptor, extra field", 1, 0x0008, 0, 9, "tX stor"},
        {"shrunk", 0, 0, 1, 0, "b- shrk"},
        {"reduced 1", 0, 0, 2, 0, "b- re:1"},
        {"reduced 2", 0, 0, 3, 0, "b- re:2"},
        {"reduced 3", 0, 0, 4, 0, "b- re:3"},
        {"reduced 4", 0, 0, 5, 0, "b- re:4"},
        {"imploded 4K, 2 trees", 0, 0, 6, 0, "b- i4:2"},
        {"imploded flags 6", 0, 0x0006, 6, 0, "b- i8:3"},
        {"imploded 4K, 3 trees", 0, 0x0004, 6, 0, "b- i4:3"},
        {"tokenized", 0, 0, 7, 0, "b- tokn"},
        {"deflated normal", 0, 0, 8, 0, "b- defN"},
        {"deflated flags 2", 0, 0x0002, 8, 0, "b- defX"},
        {"deflated flags 4", 0, 0x0004, 8, 0, "b- defF"},
        {"deflated flags 6, encrypted", 0, 0x0007, 8, 0, "B- defS"},
        {"deflated, all flag bits", 0, 0xFFFF, 8, 0, "Bl defS"},
        {"method 9", 0, 0, 9, 0, "b- u009"},
        {"method 10", 0, 0, 10, 0, "b- u010"},
        {"largest method", 0, 0, 65535, 0, "b- u65535"},
    };
    for (const middle_case& m : cases) {
        // Each case starts again at offset 0, because the case before may have moved the reader by
        // its extra field. Without this the offset check below would see a running total.
        ASSERT_EQ(seek_archive(backing.reader, 0), seek_result::OK);
        // The attributes are set to zero here in place of the default 0x20, which is why the
        // expected line has no a.
        entry_case c{.what = m.what, .name = "f", .external = 0, .internal = m.internal, .flags = m.flags,
                     .method = m.method, .extra_length = m.extra_length};
        std::string expected = std::string("-rw----     2.0 fat    1234 ") + m.expected + " 14-Mar-95 09:05 f\n";
        EXPECT_EQ(print_line(c), expected) << m.what;
        // This also covers the cases without an extra field, where the reader must not have moved
        // at all.
        EXPECT_EQ(reader_offset(backing), m.extra_length) << m.what << ": the extra field is skipped";
    }
}

TEST(VistrelLine, SkipsExtraFieldThenComment) {
    backing_archive backing(std::string(100, 'C'));
    ASSERT_EQ(seek_archive(backing.reader, 0), seek_result::OK);
    // Seven of the 100 bytes are to be skipped; the default internal attributes mark text, hence
    // tx in the line.
    entry_case c{.what = "extra field", .extra_length = 7};
    EXPECT_EQ(print_line(c), "-rw-a--     2.0 fat    1234 tx stor 14-Mar-95 09:05 read.me\n");
    EXPECT_EQ(reader_offset(backing), 7);

    // The same entry with a comment as well: both are skipped, in order.
    ASSERT_EQ(seek_archive(backing.reader, 0), seek_result::OK);
    // Only the comment length changes; the extra length of 7 is still in the entry from
    // print_line, so the reader should stop at 7 + 30 = 37. Another print_line call would zero the
    // comment length, so entry_line is called directly.
    central_entry.comment_length = 30;
    int status = -1;
    entry_line("read.me", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reader_offset(backing), 37);

    // A comment that runs past the end of the archive is reported.
    ASSERT_EQ(seek_archive(backing.reader, 0), seek_result::OK);
    // 7 + 5000 runs far beyond the 100 bytes of the file. The status still holds zero from the
    // call before, so the check below needs the failing skip to overwrite it.
    central_entry.comment_length = 5000;
    entry_line("read.me", status);
    EXPECT_EQ(status, STATUS_EARLY_EOF);
}

// Fields are shown as stored, without being corrected to a real date. A month outside 1 to 12
// appears as three digits in place of its name, and a day below 10 is padded with a space.
TEST(VistrelLine, EntryTimeText) {
    struct time_case {
        uint16_t date, time;
        const char* expected;
    };
    // The widest values follow from the field sizes: four bits of month reach 15, five of day and
    // hour 31, six of minute 63. The year is cut to two digits, so 1980 + 20 shows 00 and 1980 +
    // 127 = 2107 shows 07.
    const time_case cases[] = {
        {DATE_1995_03_14, TIME_09_05, "14-Mar-95 09:05"},
        {(15 << 9) | (0 << 5) | 5, 0, " 5-000-95 00:00"},          // month 0
        {(15 << 9) | (13 << 5) | 5, 0, " 5-013-95 00:00"},         // month 13
        {(15 << 9) | (15 << 5) | 31, 0xFFFF, "31-015-95 31:63"},  // every field at its widest
        {(20 << 9) | (1 << 5) | 1, (23 << 11) | (59 << 5) | 29, " 1-Jan-00 23:59"},   // 2000; seconds not shown
        {(127u << 9) | (12 << 5) | 0, 0, " 0-Dec-07 00:00"},       // 2107, day 0 as stored
        {(0 << 9) | (6 << 5) | 9, (1 << 11) | (2 << 5), " 9-Jun-80 01:02"},
        {0, 0, " 0-000-80 00:00"},
    };
    // One buffer serves all the calls, so each result has to be compared or copied before the next
    // call writes to it.
    entry_time_text text;
    for (const time_case& t : cases) EXPECT_STREQ(format_entry_time(t.date, t.time, text), t.expected) << t.expected;
    // Every month name in turn.
    const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int month = 1; month <= 12; ++month) {
        // The shifts are done in int, so the cast brings the packed date back to sixteen bits;
        // December gives 7680 + 384 + 1 = 8065, which fits. The result goes into a std::string, a
        // copy that does not depend on the shared buffer.
        std::string shown = format_entry_time(static_cast<uint16_t>((15 << 9) | (month << 5) | 1), 0, text);
        EXPECT_EQ(shown, std::string(" 1-") + names[month - 1] + "-95 00:00");
    }
}

}  // namespace
}  // namespace unqel
