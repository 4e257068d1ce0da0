/*
 * Runs `assemble_gif` in process on hand-built stored-GIF streams and checks all it leaves behind:
 * the returned status, both console streams, the GIF's bytes and the files in the directory. A
 * test builds a stream, `extract_member` puts it into the fixture's shared `pass` as an open file
 * with its name and size, and `assemble` makes the call and captures the output. That order
 * matters, because the reassembly takes its input from the pass and gives up the stream on return.
 * Success leaves one GIF under the member's name, while most failures leave the stream there and a
 * partial GIF in a temporary file beside it. Failures that need a broken environment come from a
 * lowered file size limit or a scripted input stream.
 */
#include "extract/gif_member.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/member_info.h"
#include "archive/records.h"
#include "cli/console_reporter.h"
#include "extract/extraction_run.h"
#include "extract/output_sink.h"
#include "extract/root_directory.h"
#include "gif/gif_decode.h"
#include "gif/gif_output_capture.h"
#include "gif/lzw_encoder.h"
#include "gif/lzw_reference.h"
#include "support/archive_builder.h"
#include "support/e2e_runner.h"
#include "support/local_time.h"
#include "support/stored_gif_builder.h"

namespace {

using gif_check::from_hex;
using gif_check::hex_bytes;
using namespace test_support;

const std::string PROGRESS_100_FORMAT = "\r%s: %-22s  %3d%%";

// The line starts with a carriage return and has no newline, so expected output is built by
// joining several of these directly. `%-22s` only pads: a longer path is shown whole, which is why
// tests can pass the full path.
std::string progress_line(const std::string& name, int percent) {
    char line[1200];
    std::snprintf(line, sizeof line, PROGRESS_100_FORMAT.c_str(), "Assembling", name.c_str(), percent);
    return line;
}

// The smallest complete stream: a 1 x 1 screen, black and white, one
// 1-bit pixel of colour 1.
stored_screen black_and_white_screen() {
    stored_screen s;
    s.width = 1;
    s.height = 1;
    // With a resolution of 1 and two colours the GIF's packed screen byte is just 0x80, the flag
    // for a global table, with both of its size fields 0.
    s.colour_resolution = 1;
    s.background = 0;
    s.colour_count = 2;
    s.colours = {{0, 0, 0}, {255, 255, 255}};
    return s;
}

// The stream has 2081 bytes: 1040 of screen header, 1 record byte, 1038 of image header, 1 pixel
// and 1 trailer byte. Several tests rely on these offsets, such as the first record byte standing
// at 1040.
std::string worked_example() {
    std::string stream = stored_gif_header(black_and_white_screen());
    stored_image image;
    image.width = 1;
    image.height = 1;
    image.bits_per_pixel = 1;
    image.pixels = "\x01";
    add_image(stream, image);
    add_trailer(stream);
    return stream;
}

// The 35 bytes are 13 of signature and screen, 6 of colour table, 10 of image descriptor, 5 of LZW
// data and the trailer. A 1-bit image still uses code size 2, GIF's smallest, so codes have 3
// bits: clear 4, pixel 1 and end 5, packed from the low bit up, give 0x14C, stored as 4C 01.
const char* WORKED_EXAMPLE_GIF =
    "47 49 46 38 39 61 01 00 01 00 80 00 00 00 00 00 FF FF FF "
    "2C 00 00 00 00 01 00 01 00 00 02 02 4C 01 00 3B";

// GIF89a, screen descriptor and table of the black-and-white screen.
const char* BLACK_AND_WHITE_SCREEN_GIF = "47 49 46 38 39 61 01 00 01 00 80 00 00 00 00 00 FF FF FF";

class AssembleGif : public ::testing::Test {
protected:
    temp_dir dir;
    std::string out, err;
    std::string stream_path;
    // The objects the reassembly works on: a run and a pass over no archive,
    // holding the member in hand as member decoding leaves it.
    unqel::run_options options;
    unqel::console_reporter events;
    // Members are built in the order they are declared, and `run` and `pass` take references to
    // objects above them. Moving `options`, `events`, `run` or `reader` below their user would
    // hand out something not yet constructed.
    std::unique_ptr<unqel::extraction_run> run = std::make_unique<unqel::extraction_run>(options, events);
    unqel::archive_reader reader;
    unqel::archive_pass pass{*run, reader};

    void SetUp() override {
        pass.member.facts.attributes = 0x20;
        // DOS times count seconds in steps of two, so an even second is needed for the file's time
        // to come back exactly as set here.
        pass.member.header.mod_time = dos_time(14, 30, 10);
        pass.member.header.mod_date = dos_date(2001, 7, 4);
    }
    void TearDown() override {
        // Only a test that stops before `assemble` still has a stream here. The reassembly sets
        // the pointer to null when it closes the stream, so nothing is closed twice.
        if (pass.output_stream != nullptr) std::fclose(pass.output_stream);
        pass.output_stream = nullptr;
    }

    // The member's file as member decoding leaves it: open for update, the
    // bytes written through its descriptor.
    void extract_member(const std::string& bytes, const std::string& name = "pic.gif") {
        stream_path = dir / name;
        std::FILE* f = std::fopen(stream_path.c_str(), "w+b");
        ASSERT_NE(f, nullptr);
        // Writing through the descriptor bypasses the stdio buffer and leaves the file offset at
        // the end of the data, so the reassembly receives the stream without a rewind.
        ASSERT_EQ(::write(fileno(f), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        pass.output_stream = f;
        std::strcpy(pass.member.name, stream_path.c_str());
        // The progress percentages are fractions of this size, so it has to match the stream's
        // real length.
        pass.member.expected_size = static_cast<uint32_t>(bytes.size());
    }

    // Returns the status and leaves the console text in `out` and `err`. At quiet level 0 a
    // success prints progress lines; at level 1 standard output stays empty, but warnings and
    // errors still reach `err`.
    int assemble(int quiet = 0) {
        options.quiet_level = static_cast<int16_t>(quiet);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The member's directory, opened as the name mapper opens it (none
        // when it is missing).
        const std::string name = pass.member.name;
        int error = 0;
        // The name must contain a slash, since all before the last one is taken as the directory.
        // `error` is not checked: a directory that cannot be opened is one of the tested cases,
        // and the reassembly has to report it.
        pass.member.directory = unqel::open_directory_path(name.substr(0, name.rfind('/')).c_str(), error);
        int status = unqel::assemble_gif(pass);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        // Holds for success and for each failure alike: the stream belongs to the reassembly once
        // it is called, and callers may not use it afterwards.
        EXPECT_EQ(pass.output_stream, nullptr);
        return status;
    }

    // Files named like the temporary file, anywhere below `root`.
    static std::vector<std::string> temp_files(const std::string& root) {
        // The whole relative path must match, so a G followed by exactly six capitals or digits
        // counts in any subdirectory, while `pic.gif` does not.
        static const std::regex form("(.*/)?G[A-Z0-9]{6}");
        std::vector<std::string> found;
        for (const auto& name : list_tree(root))
            if (std::regex_match(name, form)) found.push_back(name);
        return found;
    }
    // Expects exactly one temporary file and gives its contents. With none it returns an empty
    // string, so the caller's comparison can go on after the failed check.
    std::string only_temp_file() {
        auto found = temp_files(dir.path);
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? "" : read_file(dir / found[0]);
    }
};

TEST_F(AssembleGif, WorkedExampleGivesExactlyItsThirtyFiveBytes) {
    std::string stream = worked_example();
    ASSERT_EQ(stream.size(), 2081u);
    extract_member(stream);
    EXPECT_EQ(assemble(), 0);
    EXPECT_EQ(hex_bytes(read_file(stream_path)), WORKED_EXAMPLE_GIF);
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, progress_line(stream_path, 100));
    // The exact listing also proves that the temporary file took over the member's name and did
    // not stay beside it.
    EXPECT_EQ(list_tree(dir.path), std::vector<std::string>{"pic.gif"});
}

TEST_F(AssembleGif, ReassembledFileKeepsTheMembersDateTimeAndAttributes) {
    // 0x21 differs from 0x20 in the DOS read-only bit alone, which must clear all three write
    // permissions. Each case has a file name of its own, so the read-only result is never opened
    // again for writing.
    struct { uint16_t attributes; bool writable; } cases[] = {{0x20, true}, {0x21, false}};
    for (const auto& c : cases) {
        pass.member.facts.attributes = c.attributes;
        extract_member(worked_example(), "attr" + std::to_string(c.attributes) + ".gif");
        ASSERT_EQ(assemble(1), 0);
        struct stat st {};
        ASSERT_EQ(::stat(stream_path.c_str(), &st), 0);
        EXPECT_EQ(test_support::local_time_text(st.st_mtime), "2001-07-04 14:30:10");
        EXPECT_EQ((st.st_mode & 0222) != 0, c.writable) << std::oct << st.st_mode;
        EXPECT_EQ(hex_bytes(read_file(stream_path)), WORKED_EXAMPLE_GIF);
        EXPECT_EQ(out, "");
    }
}

TEST_F(AssembleGif, HeaderAndTrailerOnlyGivesScreenTableAndTrailer) {
    // The table grows to the next power of two and has at least 2 entries: 3 colours give 4, 129
    // give 256, and 0 or a negative count gives 2. The entries past the count still come from the
    // stream's palette, which is why all 256 colours are set.
    struct { int16_t colour_count; int table_entries; } cases[] = {
        {256, 256}, {0, 2}, {1, 2}, {-5, 2}, {3, 4}, {129, 256}, {100, 128},
    };
    for (const auto& c : cases) {
        stored_screen screen;
        screen.width = 320;
        screen.height = 200;
        screen.colour_count = c.colour_count;
        screen.colours = random_palette(256, 7);
        std::string stream = stored_gif_header(screen);
        add_trailer(stream);
        extract_member(stream);
        ASSERT_EQ(assemble(), 0);
        std::string gif = read_file(stream_path);
        // For 3 colours this is 13 bytes of signature and screen, 4 entries of 3 bytes and the
        // trailer: 26 in all.
        ASSERT_EQ(gif.size(), 13u + 3u * c.table_entries + 1u) << c.colour_count;
        EXPECT_EQ(hex_bytes(gif.substr(0, 10)), "47 49 46 38 39 61 40 01 C8 00");
        // The packed byte holds the table size as its power of two less one. For 129 colours the
        // table has 256 entries, `bits` ends at 8 and the byte is 0xF7; for 2 entries it is 0xF0.
        int bits = 0;
        while ((1 << bits) < c.table_entries) ++bits;
        EXPECT_EQ(static_cast<uint8_t>(gif[10]), 0x80 | 0x70 | (bits - 1));
        for (int i = 0; i < c.table_entries; ++i) {
            EXPECT_EQ(static_cast<uint8_t>(gif[13 + 3 * i]), screen.colours[i].red);
            EXPECT_EQ(static_cast<uint8_t>(gif[15 + 3 * i]), screen.colours[i].blue);
        }
        EXPECT_EQ(gif.back(), ';');
        EXPECT_EQ(out, progress_line(stream_path, 100));
    }
}

// Record by record, the GIF bytes that follow the black-and-white screen.
TEST_F(AssembleGif, RecordsBecomeTheirGifBytes) {
    stored_image white;
    white.width = 1;
    white.height = 1;
    white.bits_per_pixel = 1;
    white.pixels = "\x01";
    const std::string white_gif = from_hex("2C 00 00 00 00 01 00 01 00 00 02 02 4C 01 00");

    stored_image local = white;
    // Two different bytes make the order visible: 0x0102 must appear as 02 01 in the descriptor.
    local.left = 0x0102;
    local.top = 3;
    local.interlace = 1;
    local.has_local_table = 1;
    local.colours = {{1, 2, 3}, {4, 5, 6}};
    // C0 is the local table flag 0x80 plus the interlace flag 0x40, with a size field of 0 for two
    // entries. The six colour bytes follow the descriptor and come before the code size.
    const std::string local_gif = from_hex("2C 02 01 03 00 01 00 01 00 C0 01 02 03 04 05 06 02 02 4C 01 00");

    const std::string comment = extension_bytes(0xFE, "made by hand");
    struct {
        const char* what;
        // What follows the 1040-byte screen header in the stream; `gif` below is what must follow
        // the 19 bytes of screen and table.
        std::string records;
        std::string gif;
    } cases[] = {
        {"pads before the trailer", std::string(5, '\0') + "\x03", ";"},
        {"image without local table", [&] { std::string s; add_image(s, white); add_trailer(s); return s; }(),
         white_gif + ";"},
        {"interlaced image with local table", [&] { std::string s; add_image(s, local); add_trailer(s); return s; }(),
         local_gif + ";"},
        {"extension copied unchanged", [&] { std::string s; add_extension(s, comment); add_trailer(s); return s; }(),
         "!" + comment + ";"},
        {"extension of length 0", [&] { std::string s; add_extension(s, 0, ""); add_trailer(s); return s; }(), "!;"},
        {"extension of negative length", [&] { std::string s; add_extension(s, -7, ""); add_trailer(s); return s; }(),
         "!;"},
        {"extension, pads, strays, two images",
         [&] {
             std::string s = "\x09";
             add_extension(s, comment);
             add_pad(s, 2);
             add_image(s, white);
             s += "\x07\x00\x04";
             add_image(s, local);
             add_trailer(s);
             // Reading ends at the trailer record, so these bytes neither reach the GIF nor make
             // the call fail.
             s += "ignored after the trailer";
             return s;
         }(),
         "!" + comment + white_gif + local_gif + ";"},
    };
    for (const auto& c : cases) {
        extract_member(stored_gif_header(black_and_white_screen()) + c.records);
        EXPECT_EQ(assemble(1), 0) << c.what;
        EXPECT_EQ(hex_bytes(read_file(stream_path)), hex_bytes(from_hex(BLACK_AND_WHITE_SCREEN_GIF) + c.gif)) << c.what;
        EXPECT_EQ(out, "") << c.what;
    }
}

// The first stray byte of a run passes in silence. Positions count the byte just read, so the 9 at
// offset 1041 is reported as 1042. The image between the two groups starts a new run, so only the
// second 9 after it is reported.
TEST_F(AssembleGif, SecondAndLaterStrayBytesOfARunAreReportedWithTheirPosition) {
    std::string stream = stored_gif_header(black_and_white_screen());
    std::string image_record;
    stored_image white;
    white.width = 1;
    white.height = 1;
    white.bits_per_pixel = 1;
    white.pixels = "\x01";
    add_image(image_record, white);
    // 1040: 7 9 9 | image | 0 9 0 9 | trailer. Pads neither count nor reset.
    stream += "\x07\x09\x09";
    stream += image_record;
    long after_image = static_cast<long>(stream.size());
    // The length is given because the literal contains zero bytes, at which a plain conversion
    // would stop.
    stream += std::string("\x00\x09\x00\x09", 4);
    add_trailer(stream);
    extract_member(stream);
    EXPECT_EQ(assemble(1), 0);
    EXPECT_EQ(err, "Warning: extra byte at pos 1042\n"
                   "Warning: extra byte at pos 1043\n"
                   "Warning: extra byte at pos " + std::to_string(after_image + 4) + "\n");
    EXPECT_EQ(hex_bytes(read_file(stream_path)), WORKED_EXAMPLE_GIF);
}

TEST_F(AssembleGif, LongRunsOfStrayBytesAreReportedToTheEnd) {
    // Far more than a 16-bit count in steps of 2 could tell apart.
    constexpr int RUN = 70000;
    std::string stream = stored_gif_header(black_and_white_screen()) + std::string(RUN, '\x09');
    add_trailer(stream);
    extract_member(stream);
    EXPECT_EQ(assemble(1), 0);
    size_t warnings = 0;
    for (size_t at = err.find("Warning"); at != std::string::npos; at = err.find("Warning", at + 1)) ++warnings;
    // One less than the run, as its first byte is silent. The last stray stands at offset 71039
    // and is reported as 71040.
    EXPECT_EQ(warnings, static_cast<size_t>(RUN - 1));
    EXPECT_NE(err.find("Warning: extra byte at pos " + std::to_string(1040 + RUN) + "\n"), std::string::npos);
}

TEST_F(AssembleGif, GeneratedStreamsDecodeToTheStoredImages) {
    struct {
        const char* what;
        int16_t colours;
        std::vector<stored_image> images;
    } cases[] = {
        {"0 x N and N x 0", 4, {[] { stored_image i; i.width = 0; i.height = 7; i.bits_per_pixel = 2; return i; }(),
                                [] { stored_image i; i.width = 9; i.height = 0; i.bits_per_pixel = 2; return i; }()}},
        {"bits 1 to 8, global table", 256, {}},
        {"local tables, interlaced", 16, {}},
    };
    // Fill the generated cases.
    for (int bits = 1; bits <= 8; ++bits) {
        stored_image i;
        // Sizes grow with the depth, from 14 x 10 at 1 bit to 105 x 59 at 8 bits, and still fit
        // the 200 x 100 screen at their left offset.
        i.width = static_cast<uint16_t>(13 * bits + 1);
        i.height = static_cast<uint16_t>(7 * bits + 3);
        i.left = static_cast<uint16_t>(bits);
        i.bits_per_pixel = static_cast<uint16_t>(bits);
        // Odd depths get random pixels and even ones photo-like pixels, so that the encoder meets
        // both data that hardly repeats and data that does.
        i.pixels = bits % 2 ? random_pixels(size_t{i.width} * i.height, bits, bits)
                            : photo_pixels(i.width, i.height, bits, bits);
        cases[1].images.push_back(i);
        stored_image l = i;
        l.has_local_table = 1;
        // A local table has exactly one colour for each value the depth allows, 2 at 1 bit and 256
        // at 8 bits, whatever the global table of 16 holds.
        l.colours = random_palette(1 << bits, 50u + bits);
        l.interlace = bits % 2;
        // The stream carries rows in the order the GIF will, so an interlaced image needs its rows
        // rearranged before it is stored; the flag alone moves no pixels.
        if (l.interlace) l.pixels = interlace_rows(l.pixels, l.width, l.height);
        cases[2].images.push_back(l);
    }
    for (auto& c : cases) {
        stored_screen screen;
        screen.width = 200;
        screen.height = 100;
        screen.colour_count = c.colours;
        screen.colours = random_palette(256, 3);
        std::string stream = stored_gif_header(screen);
        for (const auto& image : c.images) {
            add_image(stream, image);
            add_pad(stream);
        }
        add_trailer(stream);
        extract_member(stream);
        ASSERT_EQ(assemble(1), 0) << c.what << ": " << err;
        SCOPED_TRACE(c.what);
        // The result is read in two ways, once from its bytes and once from the file by path, and
        // both must show the same screen and images.
        gif_check::expect_gif_shows(gif_check::walk_gif(read_file(stream_path)), screen, c.images);
        gif_check::expect_gif_shows(gif_check::decode_gif(stream_path), screen, c.images);
    }
}

TEST_F(AssembleGif, ProgressLinesWhileCompressingThenOneHundred) {
    stored_screen screen;
    screen.width = 100;
    screen.height = 100;
    std::string stream = stored_gif_header(screen);
    stored_image image;
    image.width = 100;
    image.height = 100;
    image.pixels = photo_pixels(100, 100, 8, 1);
    add_image(stream, image);
    add_trailer(stream);
    extract_member(stream);
    ASSERT_EQ(assemble(), 0);
    // The stream has 12080 bytes, so with 5903 pixels left the line shows 617700 / 12080 = 51
    // percent, and with 1805 left 85 percent. The division is in integers and rounds down.
    uint32_t s = static_cast<uint32_t>(stream.size());
    // Reads 4098 and 8196 of 10001 show 10000 - 4097 and 10000 - 8195 left.
    EXPECT_EQ(out, progress_line(stream_path, static_cast<int>(100 * (s - 5903) / s)) +
                       progress_line(stream_path, static_cast<int>(100 * (s - 1805) / s)) +
                       progress_line(stream_path, 100));
}

TEST_F(AssembleGif, TemporaryFileIsMadeInTheMembersDirectory) {
    std::filesystem::create_directories(dir / "sub/deeper");
    std::string stream = worked_example();
    // Spoiling the signature makes the reassembly fail after the temporary file exists. A success
    // would rename that file and leave nothing whose place could be checked.
    stream[5] = '1';
    extract_member(stream, "sub/deeper/pic.gif");
    EXPECT_EQ(assemble(1), 3);
    auto found = temp_files(dir.path);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(std::regex_match(found[0], std::regex("sub/deeper/G[A-Z0-9]{6}"))) << found[0];
}

// Each failure: its message, its status, the stream kept under the
// member's name and the GIF written so far in the temporary file.
TEST_F(AssembleGif, FailuresKeepBothFiles) {
    const std::string screen = stored_gif_header(black_and_white_screen());
    const std::string screen_gif = from_hex(BLACK_AND_WHITE_SCREEN_GIF);
    stored_image white;
    white.width = 1;
    white.height = 1;
    white.bits_per_pixel = 1;
    white.pixels = "\x01";
    const std::string white_gif = from_hex("2C 00 00 00 00 01 00 01 00 00 02 02 4C 01 00");
    stored_image picture;
    picture.width = 40;
    picture.height = 30;
    picture.pixels = photo_pixels(40, 30, 8, 2);

    struct {
        const char* what;
        std::string stream;
        const char* message;
        int status;
        // The exact contents of the temporary file pin the order of the steps: a bad signature is
        // found only after screen and table are written, an extension's length is read before its
        // '!' goes out, and a refused bit depth leaves the separator and descriptor but no code
        // size.
        std::string gif_so_far;
    } cases[] = {
        {"header one byte short", screen.substr(0, 1039), "\nError: can't read screen header from gif\n", 3, ""},
        {"no header at all", "", "\nError: can't read screen header from gif\n", 3, ""},
        {"sixth signature byte '1'", [&] { std::string s = worked_example(); s[5] = '1'; return s; }(),
         "\nError: invalid QEL file (no signature)\n", 3, screen_gif},
        {"no records", screen, "\nError: unexpect end of file in GIF data\n", 51, screen_gif},
        {"no trailer after an image", [&] { std::string s = screen; add_image(s, white); return s; }(),
         "\nError: unexpect end of file in GIF data\n", 51, screen_gif + white_gif},
        {"pixel area cut short",
         [&] { std::string s = screen; stored_image p = picture; p.pixels.resize(700); add_image(s, p); return s; }(),
         "\nError: unexpect end of file in GIF data\n", 51,
         screen_gif + from_hex("2C 00 00 00 00 28 00 1E 00 00") + lzw_check::reference_lzw(picture.pixels.substr(0, 700), 8)},
        {"image header cut short", screen + "\x01" + std::string(1037, '\0'), "\nError: can't read image header from gif\n",
         3, screen_gif},
        {"10 bits per pixel",
         [&] { std::string s = screen; stored_image p = white; p.bits_per_pixel = 10; add_image(s, p); add_trailer(s); return s; }(),
         "\nError: can't compress GIF data\n", 3, screen_gif + from_hex("2C 00 00 00 00 01 00 01 00 00")},
        {"0 bits per pixel",
         [&] { std::string s = screen; stored_image p = white; p.bits_per_pixel = 0; add_image(s, p); add_trailer(s); return s; }(),
         "\nError: can't compress GIF data\n", 3, screen_gif + from_hex("2C 00 00 00 00 01 00 01 00 00")},
        // Code size 2 carries the values 0 to 3; the code size byte is out.
        {"pixel 7 at 2 bits per pixel",
         [&] {
             std::string s = screen;
             stored_image p = white;
             p.width = 4;
             p.height = 2;
             p.bits_per_pixel = 2;
             p.pixels = std::string("\x00\x01\x02\x03\x03\x07\x00\x01", 8);
             add_image(s, p);
             add_trailer(s);
             return s;
         }(),
         "\nError: can't compress GIF data\n", 3, screen_gif + from_hex("2C 00 00 00 00 04 00 02 00 00 02")},
        {"extension length cut short", screen + "\x02\x05\x00\x00", "\nError: can't read block object\n", 3, screen_gif},
        {"extension data cut short", screen + std::string("\x02\x0A\x00\x00\x00" "abcd", 9),
         "\nError: can't read object data\n", 3, screen_gif + "!abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty directory, since a temporary file left by the case before
        // would break the count of two files.
        std::filesystem::remove_all(dir.path);
        std::filesystem::create_directory(dir.path);
        extract_member(c.stream);
        EXPECT_EQ(assemble(), c.status);
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(out, "");
        EXPECT_TRUE(read_file(stream_path) == c.stream);
        EXPECT_EQ(list_tree(dir.path).size(), 2u);
        EXPECT_EQ(hex_bytes(only_temp_file()), hex_bytes(c.gif_so_far));
    }
}

TEST_F(AssembleGif, TemporaryFileThatCannotBeCreated) {
    // A `tmpfile` stream has no name in the test directory, so the final check for an empty tree
    // sees only what the reassembly itself created.
    std::FILE* stream = std::tmpfile();
    std::string bytes = worked_example();
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    pass.output_stream = stream;
    std::strcpy(pass.member.name, (dir / "no-such-directory/pic.gif").c_str());
    pass.member.expected_size = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(assemble(), 3);
    EXPECT_EQ(err, "\nError: Gif temp file can't be open\n");
    EXPECT_TRUE(list_tree(dir.path).empty());
}

// Writes to files fail once they would pass `limit` bytes, as on a full
// disk; the GIF's stream buffer shows it when it is written out.
struct file_size_limit {
    rlimit saved{};
    void (*saved_handler)(int) = nullptr;
    explicit file_size_limit(rlim_t limit) {
        // By default SIGXFSZ kills the process. Ignored, it lets the write fail with an error
        // instead, so this has to come before the limit is lowered.
        saved_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lowered = saved;
        // Only the soft limit changes. The hard limit stays, so the destructor can raise the soft
        // one again without special rights.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~file_size_limit() {
        // The limit goes up before the handler returns, the reverse of the constructor, so no
        // write can meet the low limit while the signal is deadly.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, saved_handler);
    }
    // A copy would restore the limit and the handler a second time, and possibly while the first
    // object still needs them lowered.
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;
};

TEST_F(AssembleGif, WriteFailuresAreReportedWhereTheBufferIsWrittenOut) {
    // The GIF goes out in 16384-byte pieces: the write of byte 16385 is the
    // first to fail. The screen takes 19 bytes, '!' 1 more.
    const std::string screen = stored_gif_header(black_and_white_screen());
    stored_image white;
    white.width = 1;
    white.height = 1;
    white.bits_per_pixel = 1;
    white.pixels = "\x01";
    stored_image noise;
    noise.width = 300;
    noise.height = 200;
    noise.pixels = random_pixels(60000, 8, 1);
    // An extension is copied by its length alone, so plain text serves as data without being split
    // into GIF sub-blocks.
    const std::string filler(16364, 'x');   // 19 + 1 + 16364 = 16384
    struct {
        const char* what;
        std::string records;
        const char* message;
    } cases[] = {
        {"image separator at byte 16385",
         [&] { std::string s; add_extension(s, filler); add_image(s, white); add_trailer(s); return s; }(),
         "\nError: can't write image header to gif\n"},
        {"'!' at byte 16385",
         [&] { std::string s; add_extension(s, filler); add_extension(s, "abc"); add_trailer(s); return s; }(),
         "\nError: can't write object byte\n"},
        {"extension data at byte 16385",
         [&] { std::string s; add_extension(s, filler + "y"); add_trailer(s); return s; }(),
         "\nError: can't write object data\n"},
        {"LZW data past 16384 bytes",
         [&] { std::string s; add_image(s, noise); add_trailer(s); return s; }(),
         "\nError: can't compress GIF data\n"},
        // The last piece goes out after the trailer: the stream must stay.
        {"final piece",
         [&] { std::string s; add_extension(s, std::string(3000, 'z')); add_trailer(s); return s; }(),
         "\nError: can't compress GIF data\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.path);
        std::filesystem::create_directory(dir.path);
        extract_member(screen + c.records);
        int status;
        {
            // The limit covers the whole process, including the files that hold the captured
            // output. The stream is longer than 1000 bytes, so it is written before this scope,
            // and quiet level 1 keeps the captured text short.
            file_size_limit limit(1000);
            status = assemble(1);
        }
        EXPECT_EQ(status, 3);
        EXPECT_EQ(err, c.message);
        EXPECT_TRUE(read_file(stream_path) == screen + c.records);
        std::string partial = only_temp_file();
        // The failed piece may have been written up to the limit, so the partial file is checked
        // by its bound and its first bytes, not by an exact length.
        EXPECT_LE(partial.size(), 1000u);
        EXPECT_EQ(partial.substr(0, 6), "GIF89a");
    }
}

// An input stream over memory whose close fails, or that removes the
// temporary files on closing, the way another program might.
struct scripted_input {
    std::string bytes;
    size_t at = 0;
    std::string directory;
    bool fail_close = false;
    bool remove_temporaries = false;

    static ssize_t read(void* cookie, char* buffer, size_t n) {
        auto* self = static_cast<scripted_input*>(cookie);
        // At the end of the data the count is 0, which stdio takes as end of file. The subtraction
        // is unsigned, so `at` must not pass the size of `bytes`.
        size_t count = std::min(n, self->bytes.size() - self->at);
        std::memcpy(buffer, self->bytes.data() + self->at, count);
        self->at += count;
        return static_cast<ssize_t>(count);
    }
    static int seek(void* cookie, off64_t* offset, int whence) {
        auto* self = static_cast<scripted_input*>(cookie);
        off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(self->at)
                                                                   : static_cast<off64_t>(self->bytes.size());
        // The new position goes back through `offset`, as `fopencookie` requires of a seek
        // function.
        self->at = static_cast<size_t>(base + *offset);
        *offset = static_cast<off64_t>(self->at);
        return 0;
    }
    static int close(void* cookie) {
        auto* self = static_cast<scripted_input*>(cookie);
        // Closing comes after the GIF is complete and before the rename, so removing the files
        // here takes the temporary file away at just that moment.
        if (self->remove_temporaries)
            for (const auto& entry : std::filesystem::directory_iterator(self->directory))
                if (entry.path().filename().string()[0] == 'G') std::filesystem::remove(entry.path());
        return self->fail_close ? -1 : 0;
    }
    std::FILE* open() {
        cookie_io_functions_t io{};
        io.read = &scripted_input::read;
        io.seek = &scripted_input::seek;
        io.close = &scripted_input::close;
        // The object itself is the cookie, so it must outlive the returned stream and stay where
        // it is.
        return fopencookie(this, "r+b", io);
    }
};

TEST_F(AssembleGif, FailuresAfterTheGifIsComplete) {
    const std::string stream = worked_example();
    // The three cases follow the last steps in order: close the stream, delete it, then rename the
    // temporary file. When the rename fails the stream is already deleted, so nothing is left in
    // that case.
    struct {
        const char* what;
        bool fail_close;
        bool remove_temporaries;
        bool member_file_exists;
        const char* message;
        std::vector<std::string> left_behind;   // "pic.gif", "temp"
    } cases[] = {
        {"closing the stream fails", true, false, true, "\nError: can't close gif infile\n", {"pic.gif", "temp"}},
        {"the stream file is gone", false, false, false, "\nError: can't delete temp file (GIF)\n", {"temp"}},
        {"the temporary file is gone", false, true, true, "\nError: can't renamge GIF<->TEMP\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.path);
        std::filesystem::create_directory(dir.path);
        // The values are given by position, so this line depends on the order of the fields in
        // `scripted_input`.
        scripted_input input{stream, 0, dir.path, c.fail_close, c.remove_temporaries};
        stream_path = dir / "pic.gif";
        // The reassembly reads from memory; this file exists only to be deleted by name. Leaving
        // it out is what makes the deletion fail.
        if (c.member_file_exists) write_file(stream_path, stream);
        pass.output_stream = input.open();
        std::strcpy(pass.member.name, stream_path.c_str());
        pass.member.expected_size = static_cast<uint32_t>(stream.size());
        EXPECT_EQ(assemble(1), 3);
        EXPECT_EQ(err, c.message);
        size_t expected_files = 0;
        for (const auto& kept : c.left_behind) {
            if (kept == "temp") {
                EXPECT_EQ(hex_bytes(only_temp_file()), WORKED_EXAMPLE_GIF);
                // The GIF was complete, so it got the member's time already.
                struct stat st {};
                ::stat((dir / temp_files(dir.path).at(0)).c_str(), &st);
                // Two cases keep a temporary file, and the time is checked only in the one where
                // the stream closed properly and its deletion failed.
                if (!c.fail_close) {
                    EXPECT_EQ(test_support::local_time_text(st.st_mtime), "2001-07-04 14:30:10");
                }
            } else {
                EXPECT_TRUE(read_file(dir / kept) == stream);
            }
            ++expected_files;
        }
        EXPECT_EQ(list_tree(dir.path).size(), expected_files);
    }
}

}  // namespace
