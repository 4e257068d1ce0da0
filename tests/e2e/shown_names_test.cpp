// Member names with control bytes in every message and question that shows
// them: each byte below 0x20 is shown as '^' and the byte + 0x40, so that an
// archive cannot drive the user's terminal. Names on disk and piped data
// keep their bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "e2e/extract_expect.h"
#include "support/stored_gif_builder.h"

using namespace test_support;
using namespace extract_check;

namespace {

// Builds small archives whose member names carry control bytes, runs unqel on each in a fresh
// directory, and looks for the escaped name in its output. The helpers turn ordinary members into
// ones that provoke a particular message, and a table pairs them with arguments, typed input and
// expected results. One loop runs the whole table and also scans both streams for raw control
// bytes, so a leak outside the expected parts fails as well. Two further tests compare complete
// output, for piped data and for names that need no escaping.
constexpr char QUOTE = '\x16';   // Ctrl-V: the name mapping keeps the next byte as it is

// No byte of the output below 0x20 but the line ends and the progress
// lines' carriage returns.
bool terminal_safe(const std::string& text) {
    // The bytes are read as unsigned char because a signed char would make those from 0x80 up
    // negative, and UTF-8 names would then count as control bytes. A tab fails here too.
    for (unsigned char c : text)
        if (c < 0x20 && c != '\n' && c != '\r') return false;
    return true;
}

// Models the expected display: ESC, 0x1b, becomes '^' and 0x5b, which is "^[", and 0x07 becomes
// "^G". Tabs and line ends are escaped as well, while 0x7f and higher bytes pass through.
std::string shown_control(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c < 0x20) {
            shown += '^';
            shown += static_cast<char>(c + 0x40);
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// One run of unqel and what it must leave behind. The out_has and err_has texts may stand anywhere
// in their stream, so an empty list checks nothing there, while status must match exactly.
struct shown_case {
    const char* what;
    std::vector<member_spec> members;
    std::vector<std::string> args;      // before the archive name
    std::string input;
    std::function<void(const temp_dir&)> before;   // files made before the run
    std::vector<std::string> out_has;
    std::vector<std::string> err_has;
    int status;
    std::vector<std::pair<std::string, std::string>> files;   // on disk afterwards: raw name, content
};

// Sets only the flag bit that marks a member as encrypted; the data stays plain, which is enough
// because the member is expected to be skipped.
member_spec encrypted(member_spec m) {
    m.flags = 0x0001;
    return m;
}

member_spec with_crc(member_spec m, uint32_t crc) {
    m.crc32 = crc;
    return m;
}

// The data goes in as it is under the given method number, so the number alone has to cause the
// message.
member_spec with_method(member_spec m, uint16_t method) {
    m.method = method;
    m.compressed = m.data;
    return m;
}

// The low three bits of the first 0xff byte are a final-block mark and block type 3, which deflate
// reserves, so inflating fails at the very first block.
member_spec bad_deflate(const std::string& name) {
    member_spec m = deflated(name, "x");
    m.compressed = std::string("\xff\xff\xff\xff", 4);
    return m;
}

// Large enough for the encoder's own progress lines before the last one.
std::string picture() {
    // The assembling case expects a progress line at 27% besides the one at 100%; another size or
    // other pixels may move the first figure.
    stored_screen screen;
    screen.width = 200;
    screen.height = 100;
    std::string stream = stored_gif_header(screen);
    stored_image image;
    image.width = 200;
    image.height = 100;
    image.pixels = photo_pixels(200, 100, 8, 4);
    add_image(stream, image);
    add_trailer(stream);
    return stream;
}

const std::string TITLE_NAME = "\x1b]0;owned\x07.txt";   // would retitle a terminal
const std::string CLEAR_NAME = "\x1b[2J\x1b[Hclr.txt";   // would clear it
// That is 1030 bytes. The long-name case expects ESC and 1023 letters, so the cut comes at 1024
// raw bytes, before ESC grows to two shown characters.
const std::string LONG_NAME = "\x1b" + std::string(1029, 'n');

TEST(ShownNames, EveryMessageShowsControlBytesEscaped) {
    const std::string title = shown_control(TITLE_NAME), clear = shown_control(CLEAR_NAME);
    // Where a control byte must reach the disk, QUOTE stands before it in the member name or in
    // the typed new name, and QUOTE itself does not appear in the message. Without it the byte is
    // dropped on disk: f\x01/g.txt runs into the existing file f, although the message still shows
    // f^A/g.txt.
    const shown_case cases[] = {
        {"testing lines", {stored(TITLE_NAME, "one"), deflated(CLEAR_NAME, text_bytes(3000, 1))}, {"-t"}, "", {},
         {testing_line(title) + " OK\n", tested_one_block(clear)}, {}, 0, {}},
        {"extracting and inflating lines; the names on disk keep their bytes",
         {stored(std::string(1, QUOTE) + "\x1bq.txt", "one"), deflated(std::string("d") + QUOTE + "\x07.txt", "two")},
         {},
         "",
         {},
         {extracted("^[q.txt"), inflated_one_block("d^G.txt") + "\n"},
         {},
         0,
         {{"\x1bq.txt", "one"}, {"d\x07.txt", "two"}}},
        {"skipping lines", {encrypted(stored(TITLE_NAME, "one")), stored("ok.txt", "ok")}, {"-t"}, "", {},
         {testing_line("ok.txt")}, {format("   skipping: %-22s  encrypted (not supported)\n", title.c_str())}, 1, {}},
        {"unknown method line", {with_method(stored(TITLE_NAME, "one"), 1)}, {"-t"}, "", {}, {testing_line(title)},
         {title + ":  unknown compression method\n"}, 1, {}},
        {"CRC line", {with_crc(stored(CLEAR_NAME, "one"), 0x12345678)}, {"-qt"}, "", {}, {},
         {format("%-22s ", clear.c_str()) + " warning: file as bad CRC "}, 2, {}},
        {"inflate error line", {bad_deflate(CLEAR_NAME)}, {"-qt"}, "", {}, {},
         {"  error:  invalid compressed data to inflate " + clear + "\n"}, 2, {}},
        {"the overwrite question and a typed-back name",
         {stored(std::string(1, QUOTE) + "\x1bq.txt", "new")},
         {},
         std::string("r\nnew") + QUOTE + "\x07.txt\n",
         [](const temp_dir& dir) { write_file(dir / "\x1bq.txt", "old"); },
         {extracted("new^G.txt")},
         {"Warning: ^[q.txt already exist overwrite (y/n/A/N/r)?new name: "},
         0,
         {{"\x1bq.txt", "old"}, {"new\x07.txt", "new"}}},
        {"checkdir lines", {stored("f\x01/g.txt", "one")}, {}, "", [](const temp_dir& dir) { write_file(dir / "f", ""); },
         {}, {"checkdir error:  f exists but is not directory\n                 unable to process f^A/g.txt.\n"}, 2,
         {{"f", ""}}},
        {"creating line", {stored(std::string("sub") + QUOTE + "\x1b/", "")}, {}, "", {}, {"   creating: sub^[/\n"}, {}, 0,
         {}},
        {"long-name line", {stored(LONG_NAME, "one")}, {"-Z"}, "", {}, {" ^[" + std::string(1023, 'n') + "\n"},
         {"warning:  filename too long--truncating.\n[ ^[" + std::string(1023, 'n') + " ]\n"}, 1, {}},
        {"assembling lines", {stored(std::string(1, QUOTE) + "\x1bp.gif", picture())}, {}, "", {},
         {format("\rAssembling: %-22s  %3d%%", "^[p.gif", 27), format("\rAssembling: %-22s  %3d%%", "^[p.gif", 100)},
         {}, 0, {}},
        {"listing", {stored(TITLE_NAME, "one")}, {"-v"}, "", {}, {"  " + title + "\n"}, {}, 0, {}},
    };
    for (const shown_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        archive_spec spec;
        spec.members = c.members;
        write_file(dir / "x.qel", build_archive(spec));
        // Most cases prepare nothing, and calling an empty std::function would throw.
        if (c.before) c.before(dir);
        std::vector<std::string> args = c.args;
        args.push_back("x.qel");
        run_result r = run(args, dir.path, c.input);
        EXPECT_TRUE(terminal_safe(r.out)) << r.out;
        EXPECT_TRUE(terminal_safe(r.err)) << r.err;
        for (const std::string& part : c.out_has) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
        for (const std::string& part : c.err_has) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        // Files are looked up by their raw names, but a failure prints the escaped form so that
        // the test log cannot drive a terminal either.
        for (const auto& [name, content] : c.files) EXPECT_EQ(read_file(dir / name), content) << shown_control(name);
    }
}

TEST(ShownNames, PipedDataKeepsItsBytes) {
    temp_dir dir;
    archive_spec spec;
    spec.members.push_back(stored(TITLE_NAME, "raw \x1b[0m data\x07"));
    write_file(dir / "x.qel", build_archive(spec));
    run_result r = run({"-c", "x.qel"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // The same bytes are treated in two ways within one stream: escaped in the line that names the
    // member, untouched in its data.
    EXPECT_EQ(r.out, TITLE + archive_line("x.qel") + piped(shown_control(TITLE_NAME)) + "raw \x1b[0m data\x07");
}

TEST(ShownNames, PlainNamesUnchanged) {
    temp_dir dir;
    archive_spec spec;
    spec.members.push_back(stored("plain name.txt", "one"));
    // The 0x7f tells the two paths apart: extraction drops it from the name it writes and shows,
    // while -t shows the stored name with it. The UTF-8 bytes before it survive both.
    spec.members.push_back(stored("caf\xc3\xa9\x7f.txt", "two"));
    write_file(dir / "x.qel", build_archive(spec));
    run_result r = run({"x.qel"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, TITLE + archive_line("x.qel") + extracted("plain name.txt") + extracted("caf\xc3\xa9.txt"));
    run_result t = run({"-t", "x.qel"}, dir.path);
    EXPECT_EQ(t.out, TITLE + archive_line("x.qel") + testing_line("plain name.txt") + " OK\n" +
                         testing_line("caf\xc3\xa9\x7f.txt") + " OK\n");
}

}  // namespace
