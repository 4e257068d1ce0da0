// .gif members through the whole program: extracted, verified, and
// replaced by the reassembled GIF89a file, which an independent decoder
// must show as the stored images.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "gif/gif_decode.h"
#include "gif/gif_output_capture.h"
#include "gif/lzw_reference.h"
#include "support/archive_builder.h"
#include "support/e2e_runner.h"
#include "support/local_time.h"
#include "support/stored_gif_builder.h"

using namespace test_support;
using gif_check::from_hex;
using gif_check::hex_bytes;

namespace {

// The expected output as upper-case hex pairs with single spaces, the form hex_bytes gives, so
// spacing and case matter. It holds 13 bytes of signature and screen, 6 of colour table, 10 of
// image descriptor, the code size 02, a data block 02 4C 01 closed by 00, and the trailer 3B: 35
// in all. Read from the low bit in 3-bit codes, 4C 01 is 4 (clear), 1 (the pixel), 5 (end).
const char* WORKED_EXAMPLE_GIF =
    "47 49 46 38 39 61 01 00 01 00 80 00 00 00 00 00 FF FF FF "
    "2C 00 00 00 00 01 00 01 00 00 02 02 4C 01 00 3B";

// Width and height stay at the defaults of stored_screen, which the worked example shows as 1 by
// 1. White must stay at index 1, because white_pixel stores that value.
stored_screen black_and_white_screen() {
    stored_screen s;
    s.colour_resolution = 1;
    s.colour_count = 2;
    s.colours = {{0, 0, 0}, {255, 255, 255}};
    return s;
}

// One bit per pixel still gives code size 2 in the GIF, the least its LZW coding allows, hence the
// 02 after the image descriptor in the worked example.
stored_image white_pixel() {
    stored_image i;
    i.width = 1;
    i.height = 1;
    i.bits_per_pixel = 1;
    i.pixels = "\x01";
    return i;
}

// The builder calls append to the stream, so their order is the record order: header, image,
// trailer.
std::string worked_example() {
    std::string stream = stored_gif_header(black_and_white_screen());
    add_image(stream, white_pixel());
    add_trailer(stream);
    return stream;
}

// Fields not set here keep the defaults of member_spec; the timestamp test counts on that for its
// plain member.
member_spec member(const std::string& name, const std::string& data, uint16_t method = METHOD_DEFLATED) {
    member_spec m;
    m.name = name;
    m.data = data;
    m.method = method;
    return m;
}

// Gives one state of the progress line. It starts with a carriage return and has no newline, so
// successive states overwrite each other on a terminal; callers add the newline after the 100%
// state. The name is padded to 22 columns and the number to 3, so pic.gif is followed by 15 blanks
// of padding and two more before 100%.
std::string progress_line(const std::string& name, int percent) {
    char line[1200];
    std::snprintf(line, sizeof line, "\r%s: %-22s  %3d%%", "Assembling", name.c_str(), percent);
    return line;
}

// Finds leftovers by the shape of their names alone: a G and six capitals or digits, in whatever
// directory. The member names used in these tests have a dot, an underscore or lower-case letters,
// so none of them is counted.
std::vector<std::string> temp_files(const std::string& root) {
    static const std::regex form("(.*/)?G[A-Z0-9]{6}");
    std::vector<std::string> found;
    for (const auto& name : list_tree(root))
        if (std::regex_match(name, form)) found.push_back(name);
    return found;
}

// giflib reads the GIF back and sees exactly the stored screen and images.
// Every GIF a run leaves under a member's name is checked so.
void expect_giflib_shows(const std::string& path, const stored_screen& screen, const std::vector<stored_image>& images) {
    SCOPED_TRACE(path);
    gif_check::expect_gif_shows(gif_check::decode_gif(path), screen, images);
}

void expect_giflib_shows_worked_example(const std::string& path) {
    expect_giflib_shows(path, black_and_white_screen(), {white_pixel()});
}

// The archive name goes after the options, and the program runs inside dir, so members land beside
// x.qel. A second call in the same directory meets the files of the first, which is why such
// callers pass -o when they extract again.
run_result extract(const temp_dir& dir, const archive_spec& spec, std::vector<std::string> args = {}) {
    write_file(dir / "x.qel", build_archive(spec));
    args.push_back("x.qel");
    return run_unqel(args, dir.path);
}

// Both storage methods must end in the same bytes, so reassembly may not depend on how the stream
// was packed.
TEST(GifExtraction, WorkedExampleBecomesItsThirtyFiveBytes) {
    for (uint16_t method : {METHOD_STORED, METHOD_DEFLATED}) {
        SCOPED_TRACE("method " + std::to_string(method));
        temp_dir dir;
        archive_spec spec;
        spec.members.push_back(member("pic.gif", worked_example(), method));
        run_result r = extract(dir, spec);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(hex_bytes(read_file(dir / "pic.gif")), WORKED_EXAMPLE_GIF);
        expect_giflib_shows_worked_example(dir / "pic.gif");
        // Only the end of the output is compared, since other text comes before it. The size check
        // has to be an ASSERT: with a shorter output the subtraction would wrap round and substr
        // would throw.
        std::string ending = progress_line("pic.gif", 100) + "\n";
        ASSERT_GE(r.out.size(), ending.size());
        EXPECT_EQ(r.out.substr(r.out.size() - ending.size()), ending);
        // The full listing also proves that a successful run leaves no temporary file.
        EXPECT_EQ(list_tree(dir.path), (std::vector<std::string>{"pic.gif", "x.qel"}));
    }
}

TEST(GifExtraction, HeaderOnlyStreamGivesScreenTableAndTrailer) {
    temp_dir dir;
    stored_screen screen;
    screen.width = 320;
    screen.height = 200;
    screen.colour_count = 256;
    screen.colours = grey_palette(256);
    std::string stream = stored_gif_header(screen);
    // The padding must leave no trace: the expected file goes straight from the colour table to
    // the trailer.
    add_pad(stream, 4);
    add_trailer(stream);
    archive_spec spec;
    spec.members.push_back(member("screen.gif", stream));
    run_result r = extract(dir, spec);
    EXPECT_EQ(r.status, 0);
    // Sizes are little-endian: 320 is 0x0140, written 40 01, and 200 is C8 00. F7 marks a global
    // table, 8 bits of colour resolution and, in its low three bits, 7 for 2^(7+1) = 256 colours.
    std::string expected = from_hex("47 49 46 38 39 61 40 01 C8 00 F7 00 00");
    for (const auto& c : screen.colours) expected += std::string{static_cast<char>(c.red), static_cast<char>(c.green), static_cast<char>(c.blue)};
    expected += ';';
    EXPECT_EQ(hex_bytes(read_file(dir / "screen.gif")), hex_bytes(expected));
    expect_giflib_shows(dir / "screen.gif", screen, {});
}

// Many kinds of streams in one archive; each GIF is read back by giflib and
// by walking its blocks, and compared with what was stored.
TEST(GifExtraction, GeneratedStreamsShowTheStoredImages) {
    // Holds what goes in and what must come out: the stream is built from the other fields, while
    // screen, images, extensions and warnings are compared with the result.
    struct generated {
        std::string name;
        stored_screen screen;
        std::vector<stored_image> images;
        std::vector<std::string> extensions;   // in front of the first image
        std::string stream;
        std::string warnings;
    };
    std::vector<generated> members;
    // Builds the stream from the fields and files the member. The extensions come before the first
    // image, so a reader attaches them to images[0], where they are looked for below. The bytes in
    // between_records go in front of each image.
    auto finish = [&](generated g, const std::string& between_records = "") {
        g.stream = stored_gif_header(g.screen);
        for (const auto& e : g.extensions) add_extension(g.stream, e);
        for (const auto& image : g.images) {
            g.stream += between_records;
            add_image(g.stream, image);
        }
        add_trailer(g.stream);
        members.push_back(g);
    };

    // Covers each pixel depth with a palette of just the matching size, from 2 colours at 1 bit to
    // 256 at 8 bits.
    for (int bits = 1; bits <= 8; ++bits) {
        generated g;
        g.name = "bits" + std::to_string(bits) + ".gif";
        g.screen.width = 64;
        g.screen.height = 48;
        g.screen.colour_resolution = static_cast<uint16_t>(bits);
        g.screen.colour_count = static_cast<int16_t>(1 << bits);
        g.screen.colours = random_palette(1 << bits, bits);
        stored_image image;
        image.width = 64;
        image.height = 48;
        image.bits_per_pixel = static_cast<uint16_t>(bits);
        image.pixels = photo_pixels(64, 48, bits, bits);
        g.images.push_back(image);
        finish(g);
    }
    {
        // Combines subdirectories, the upper-case suffix, local colour tables and interlacing in
        // one member. The 600-byte comment is longer than the 255 bytes a GIF sub-block can hold,
        // so it needs three of them.
        generated g;
        g.name = "dir/sub/local-tables.GIF";
        g.screen.width = 300;
        g.screen.height = 300;
        g.screen.colour_count = 4;
        g.screen.colours = grey_palette(4);
        // A graphic control block (delay 10, transparent index 2) and a long comment.
        g.extensions = {extension_bytes(0xF9, std::string("\x01\x0A\x00\x02", 4)),
                        extension_bytes(0xFE, std::string(600, 'c'))};
        // The images are 100x80 with 2 bits, 137x91 with 5 bits and interlaced, and 174x102 with 8
        // bits. All lie inside the 300x300 screen.
        for (int k = 0; k < 3; ++k) {
            stored_image image;
            image.left = static_cast<uint16_t>(10 * k);
            image.top = static_cast<uint16_t>(7 * k);
            image.width = static_cast<uint16_t>(100 + 37 * k);
            image.height = static_cast<uint16_t>(80 + 11 * k);
            image.bits_per_pixel = static_cast<uint16_t>(2 + 3 * k);
            image.has_local_table = 1;
            image.colours = random_palette(1 << image.bits_per_pixel, 40u + k);
            image.interlace = k % 2;
            // The last image gets random pixels, which hardly ever repeat: its 17748 values are
            // more than enough to fill the 4096 codes of a GIF's LZW table.
            std::string pixels = k == 2 ? random_pixels(size_t{image.width} * image.height, image.bits_per_pixel, 3)
                                        : photo_pixels(image.width, image.height, image.bits_per_pixel, k);
            // An interlaced image keeps its rows in pass order, so they are rearranged before they
            // are stored; the flag alone would show a scrambled picture.
            image.pixels = image.interlace ? interlace_rows(pixels, image.width, image.height) : pixels;
            g.images.push_back(image);
        }
        // Zero bytes between records are padding: warnings stays empty, so the run must pass over
        // them in silence.
        finish(g, std::string(3, '\0'));
    }
    {
        generated g;
        g.name = "one-by-one.gif";
        g.screen = black_and_white_screen();
        g.images = {white_pixel(), white_pixel()};
        finish(g);
    }
    {
        generated g;
        g.name = "empty-images.gif";
        g.screen = black_and_white_screen();
        // With one side 0 there are no pixels to store, yet both images must still appear in the
        // GIF with their sizes.
        stored_image tall = white_pixel();
        tall.width = 0;
        tall.height = 500;
        tall.pixels = "";
        stored_image wide = tall;
        wide.width = 500;
        wide.height = 0;
        g.images = {tall, wide};
        finish(g);
    }
    {
        generated g;
        g.name = "strays.gif";
        g.screen = black_and_white_screen();
        g.images = {white_pixel(), white_pixel()};
        // Built by hand because finish puts the same bytes before every image. The first three
        // strays are expected to bring two warnings, not three.
        g.stream = stored_gif_header(g.screen) + "\x07\x09\x09";
        add_image(g.stream, white_pixel());
        // The length is given because the literal has a zero byte inside, at which a plain C
        // string would end. This group is expected to bring a single warning.
        g.stream += std::string("\x05\x00\x05", 3);
        // Must be taken before the next image is added: the expected position is the stream's
        // length just after the last stray.
        long second_stray = static_cast<long>(g.stream.size());
        add_image(g.stream, white_pixel());
        add_trailer(g.stream);
        g.warnings = "Warning: extra byte at pos 1042\nWarning: extra byte at pos 1043\n"
                     "Warning: extra byte at pos " + std::to_string(second_stray) + "\n";
        // Pushed directly, since finish would rebuild the stream without the strays.
        members.push_back(g);
    }

    temp_dir dir;
    archive_spec spec;
    for (size_t i = 0; i < members.size(); ++i)
        spec.members.push_back(member(members[i].name, members[i].stream, i % 3 == 0 ? METHOD_STORED : METHOD_DEFLATED));
    run_result r = extract(dir, spec, {"-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Members are handled in archive order, so joining the expected warnings in that order gives
    // the whole error output. A warning from any other member would show up here too.
    std::string warnings;
    for (const auto& g : members) warnings += g.warnings;
    EXPECT_EQ(r.err, warnings);
    EXPECT_TRUE(temp_files(dir.path).empty());
    for (const auto& g : members) {
        SCOPED_TRACE(g.name);
        std::string path = dir / g.name;
        // The block walker works on the bytes and giflib on the file, so a fault in one reader
        // cannot hide a wrong GIF.
        auto walked = gif_check::walk_gif(read_file(path));
        gif_check::expect_gif_shows(walked, g.screen, g.images);
        if (!g.images.empty()) {
            EXPECT_EQ(walked.images[0].extensions, g.extensions);
        }
        auto decoded = gif_check::decode_gif(path);
        gif_check::expect_gif_shows(decoded, g.screen, g.images);
        // The failed expectations above do not end the test, so an empty result has to be ruled
        // out before images[0] is used.
        if (!g.images.empty() && !decoded.images.empty()) {
            EXPECT_EQ(decoded.images[0].extensions, g.extensions);
        }
    }
}

TEST(GifExtraction, FailedAssemblyKeepsTheStreamAndTheTemporaryFile) {
    const std::string screen = stored_gif_header(black_and_white_screen());
    // Each case stops the assembly at a different point, and gif_so_far records how far it got. A
    // wrong signature still leaves screen and colours; a missing trailer leaves all but the 3B; 12
    // bits per pixel stops before the code size byte, and a bad pixel just after it; a header cut
    // to 600 bytes leaves an empty file.
    struct {
        const char* what;
        std::string stream;
        const char* message;
        int status;
        const char* gif_so_far;
    } cases[] = {
        {"signature", [] { std::string s = worked_example(); s[5] = '1'; return s; }(),
         "\nError: invalid QEL file (no signature)\n", 3, "47 49 46 38 39 61 01 00 01 00 80 00 00 00 00 00 FF FF FF"},
        {"missing trailer", [&] { std::string s = screen; add_image(s, white_pixel()); return s; }(),
         "\nError: unexpect end of file in GIF data\n", 51,
         "47 49 46 38 39 61 01 00 01 00 80 00 00 00 00 00 FF FF FF 2C 00 00 00 00 01 00 01 00 00 02 02 4C 01 00"},
        {"12 bits per pixel",
         [&] { std::string s = screen; stored_image i = white_pixel(); i.bits_per_pixel = 12; add_image(s, i); add_trailer(s); return s; }(),
         "\nError: can't compress GIF data\n", 3,
         "47 49 46 38 39 61 01 00 01 00 80 00 00 00 00 00 FF FF FF 2C 00 00 00 00 01 00 01 00 00"},
        {"short header", screen.substr(0, 600), "\nError: can't read screen header from gif\n", 3, ""},
        // Code size 2 carries the values 0 to 3: a 7 would go out as a code.
        {"pixel 7 at 2 bits per pixel",
         [&] {
             std::string s = screen;
             stored_image i = white_pixel();
             i.width = 3;
             i.height = 2;
             i.bits_per_pixel = 2;
             // The fifth pixel is the bad one, after 3, 2, 1 and 0, which are all valid. The
             // length is explicit because of the zero byte.
             i.pixels = std::string("\x03\x02\x01\x00\x07\x01", 6);
             add_image(s, i);
             add_trailer(s);
             return s;
         }(),
         "\nError: can't compress GIF data\n", 3,
         "47 49 46 38 39 61 01 00 01 00 80 00 00 00 00 00 FF FF FF 2C 00 00 00 00 03 00 02 00 00 02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        archive_spec spec;
        spec.members.push_back(member("pics/bad.gif", c.stream));
        // A good member after the bad one shows that the run goes on, while the exit status still
        // reports the failure.
        spec.members.push_back(member("pics/good.gif", worked_example()));
        run_result r = extract(dir, spec, {"-q"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.message);
        // The member keeps the stream; the temporary file beside it the GIF so far.
        EXPECT_TRUE(read_file(dir / "pics/bad.gif") == c.stream);
        auto temps = temp_files(dir.path);
        // An ASSERT, because temps[0] is used right after it.
        ASSERT_EQ(temps.size(), 1u);
        // Searching from position 0 only makes rfind a prefix test: the file must lie in the
        // member's own directory.
        EXPECT_TRUE(temps[0].rfind("pics/G", 0) == 0) << temps[0];
        EXPECT_EQ(hex_bytes(read_file(dir / temps[0])), c.gif_so_far);
        // The next member is reassembled as usual.
        EXPECT_EQ(hex_bytes(read_file(dir / "pics/good.gif")), WORKED_EXAMPLE_GIF);
        expect_giflib_shows_worked_example(dir / "pics/good.gif");
    }
}

// Below a -d directory the temporary file of a failed reassembly stands
// beside its member there too; the current directory gets nothing.
TEST(GifExtraction, FailedAssemblyBelowTheExtractionDirectory) {
    std::string stream = stored_gif_header(black_and_white_screen());
    add_image(stream, white_pixel());   // no trailer
    archive_spec spec;
    spec.members.push_back(member("pics/cut.gif", stream));
    temp_dir other;
    write_file(other / "x.qel", build_archive(spec));
    run_result r = run_unqel({"-q", "x.qel", "-d", "out"}, other.path);
    EXPECT_EQ(r.status, 51);
    EXPECT_EQ(r.err, "\nError: unexpect end of file in GIF data\n");
    auto temps = temp_files(other.path);
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(temps[0].rfind("out/pics/G", 0), 0u) << temps[0];
    // The temporary name differs from run to run, so it is taken from the listing. Sorting is
    // needed because capitals come before small letters: out/pics/G... stands ahead of
    // out/pics/cut.gif.
    std::vector<std::string> expected = {"out/pics/cut.gif", temps[0], "x.qel"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_tree(other.path), expected);
    // The first six bytes tell the two files apart: the stream begins with QEL000, the partial
    // result with GIF89a.
    EXPECT_EQ(read_file(other / "out/pics/cut.gif").substr(0, 6), "QEL000");
    EXPECT_EQ(read_file(other / temps[0]).substr(0, 6), "GIF89a");
}

// A directory where the temporary file cannot be made: the message, and the
// stream alone under the member's name.
TEST(GifExtraction, NoRoomForTheTemporaryFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
    temp_dir dir;
    std::filesystem::create_directory(dir / "locked");
    // The file has to exist before the directory is locked, since no new name can be made there
    // afterwards. With -o the stream can still go into it, and only the temporary file fails.
    write_file(dir / "locked/pic.gif", "");
    chmod((dir / "locked").c_str(), 0555);
    archive_spec spec;
    spec.members.push_back(member("locked/pic.gif", worked_example()));
    run_result r = extract(dir, spec, {"-oq"});
    // Write permission comes back before the checks, so that the directory can be emptied whatever
    // their outcome.
    chmod((dir / "locked").c_str(), 0755);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "\nError: Gif temp file can't be open\n");
    EXPECT_TRUE(read_file(dir / "locked/pic.gif") == worked_example());
    EXPECT_EQ(list_tree(dir.path), (std::vector<std::string>{"locked/pic.gif", "x.qel"}));
}

// Only .gif and .GIF count. Mixed case, an underscore in place of the dot and a bare ending each
// keep the stream unchanged, though all five members hold the same data.
TEST(GifExtraction, OnlyTheListedSuffixesInTheirCaseAreReassembled) {
    temp_dir dir;
    archive_spec spec;
    const std::string stream = worked_example();
    for (const char* name : {"UPPER.GIF", "lower.gif", "Mixed.Gif", "lower_gif", "nogif"})
        spec.members.push_back(member(name, stream));
    run_result r = extract(dir, spec, {"-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(hex_bytes(read_file(dir / "UPPER.GIF")), WORKED_EXAMPLE_GIF);
    EXPECT_EQ(hex_bytes(read_file(dir / "lower.gif")), WORKED_EXAMPLE_GIF);
    expect_giflib_shows_worked_example(dir / "UPPER.GIF");
    expect_giflib_shows_worked_example(dir / "lower.gif");
    for (const char* kept : {"Mixed.Gif", "lower_gif", "nogif"}) EXPECT_TRUE(read_file(dir / kept) == stream) << kept;
}

// Neither mode makes a file, so there is nothing to reassemble: -t reports OK, and -c writes the
// stored stream itself.
TEST(GifExtraction, TestAndPipeModesLeaveTheStreamAsItIs) {
    temp_dir dir;
    archive_spec spec;
    spec.members.push_back(member("pic.gif", worked_example()));
    run_result tested = extract(dir, spec, {"-t"});
    EXPECT_EQ(tested.status, 0);
    EXPECT_EQ(tested.out.find("Assembling"), std::string::npos);
    EXPECT_NE(tested.out.find(" OK\n"), std::string::npos);
    run_result piped = extract(dir, spec, {"-cq"});
    EXPECT_EQ(piped.status, 0);
    // The title is printed even with -q, so it stands in front of the piped bytes.
    EXPECT_TRUE(piped.out == TITLE + worked_example());
    EXPECT_EQ(list_tree(dir.path), std::vector<std::string>{"x.qel"});
}

TEST(GifExtraction, GifKeepsTheLocalHeadersTimeAndTheMembersAttributes) {
    temp_dir dir;
    archive_spec spec;
    member_spec read_only = member("read-only.gif", worked_example());
    read_only.external_attributes = 0x01;
    // The two headers carry different times so that the result shows which one was used; the 2003
    // time of the local header must win. DOS times count in steps of two seconds, so the even
    // seconds come back exactly.
    read_only.mod_date = dos_date(1999, 12, 31);
    read_only.mod_time = dos_time(23, 59, 58);
    read_only.local_mod_date = dos_date(2003, 2, 1);
    read_only.local_mod_time = dos_time(6, 7, 8);
    spec.members.push_back(read_only);
    member_spec plain = member("plain.gif", worked_example());
    plain.external_attributes = 0;
    spec.members.push_back(plain);
    run_result r = extract(dir, spec, {"-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((dir / "read-only.gif").c_str(), &st), 0);
    EXPECT_EQ(test_support::local_time_text(st.st_mtime), "2003-02-01 06:07:08");
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // 35 bytes means this is the finished GIF and not the stream, so the time and the missing
    // write permission were given to the replacement too.
    EXPECT_EQ(st.st_size, 35);
    expect_giflib_shows_worked_example(dir / "read-only.gif");
    expect_giflib_shows_worked_example(dir / "plain.gif");
    ASSERT_EQ(stat((dir / "plain.gif").c_str(), &st), 0);
    // This member sets no time, so the default of member_spec is expected.
    EXPECT_EQ(test_support::local_time_text(st.st_mtime), "1995-03-14 09:00:00");
    EXPECT_NE(st.st_mode & 0200, 0u);
}

// The temporary file is made next to the member, so reassembly works when
// -d names a directory on another file system than the current one, and
// nothing is left in the current directory.
TEST(GifExtraction, ExtractionDirectoryOnAnotherFileSystem) {
    temp_dir here;
    std::string elsewhere_root = "/dev/shm";
    struct stat a {}, b {};
    // Comparing device numbers tells whether the two directories are on different file systems; on
    // a single one the test would prove nothing. A rename cannot cross that border.
    if (stat(here.path.c_str(), &a) != 0 || stat(elsewhere_root.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to extract to";
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/dev/shm/unqel-gif-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string target = pattern;
    archive_spec spec;
    spec.members.push_back(member("top.gif", worked_example()));
    spec.members.push_back(member("deep/er/pic.gif", worked_example()));
    write_file(here / "x.qel", build_archive(spec));
    run_result r = run_unqel({"-q", "x.qel", "-d", target}, here.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(hex_bytes(read_file(target + "/top.gif")), WORKED_EXAMPLE_GIF);
    EXPECT_EQ(hex_bytes(read_file(target + "/deep/er/pic.gif")), WORKED_EXAMPLE_GIF);
    expect_giflib_shows_worked_example(target + "/top.gif");
    expect_giflib_shows_worked_example(target + "/deep/er/pic.gif");
    EXPECT_EQ(list_tree(here.path), std::vector<std::string>{"x.qel"});
    EXPECT_EQ(list_tree(target), (std::vector<std::string>{"deep/er/pic.gif", "top.gif"}));
    // No temp_dir owns this directory, so it is removed by hand. The checks after its creation are
    // EXPECTs here, as a failed ASSERT would return before this line.
    std::filesystem::remove_all(target);
}

TEST(GifExtraction, AssemblingProgressLines) {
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
    const long s = static_cast<long>(stream.size());
    // 20000 pixels: reads 4098, 8196, 12294 and 16392 show 20000 - (read - 1) left.
    std::string lines;
    // The pixels left are 15903, 11805, 7707 and 3609, and the percentage is the rest of the
    // stream's size, cut to a whole number. Were s 21000, the first line would show 100 * 5097 /
    // 21000 = 24. The next step, 20490, lies beyond the last pixel.
    for (long read : {4098L, 8196L, 12294L, 16392L}) lines += progress_line("pic.gif", static_cast<int>(100 * (s - (20000 - (read - 1))) / s));
    lines += progress_line("pic.gif", 100) + "\n";

    temp_dir dir;
    archive_spec spec;
    spec.members.push_back(member("pic.gif", stream, METHOD_STORED));
    run_result r = extract(dir, spec);
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.out.size(), lines.size());
    // Comparing the whole tail also shows that no other progress line comes between these or after
    // them.
    EXPECT_EQ(r.out.substr(r.out.size() - lines.size()), lines);
    expect_giflib_shows(dir / "pic.gif", screen, {image});

    // The GIF from the first run is still there, so -o is needed to replace it without a question.
    run_result quiet = extract(dir, spec, {"-oq"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out.find("Assembling"), std::string::npos);
    expect_giflib_shows(dir / "pic.gif", screen, {image});
}

// Pixel values of code size b end below its clear code 2^b (b is 2 for 1
// and 2 bits per pixel). A member with a value at or above it fails as the
// encoder does and keeps its stream; every other member becomes a GIF that
// giflib reads back as the stored image.
TEST(GifExtraction, PixelsAtOrAboveTheClearCodeFailTheirMember) {
    // A bad_value of -1 marks a member that must succeed, and bad_at is then unused. The values
    // include the clear code itself (4 for 1 and 2 bits) and the positions the very last pixel,
    // 3071 of 64 * 48. Eight bits has no failing case, since its clear code is 256 and no byte
    // reaches that.
    struct { int bits; int bad_value; size_t bad_at; } cases[] = {
        {1, -1, 0},   // 2 and 3 are values of code size 2, kept as they are
        {1, 4, 0}, {1, 255, 600}, {2, -1, 0}, {2, 7, 17}, {2, 4, 3071}, {3, 8, 100}, {3, -1, 0},
        {4, 16, 2000}, {5, 200, 1}, {6, 64, 2500}, {7, 128, 3000}, {7, -1, 0}, {8, -1, 0},
    };
    stored_screen screen;
    screen.width = 64;
    screen.height = 48;
    screen.colours = random_palette(256, 9);
    archive_spec spec;
    std::vector<stored_image> images;
    std::string messages;
    int failing = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        stored_image image;
        image.width = 64;
        image.height = 48;
        image.bits_per_pixel = static_cast<uint16_t>(c.bits);
        // One-bit members get two-bit values, so that 2 and 3 really occur in the member that must
        // succeed.
        image.pixels = random_pixels(64 * 48, c.bits == 1 ? 2 : c.bits, 70u + static_cast<uint32_t>(i));
        if (c.bad_value >= 0) {
            image.pixels[c.bad_at] = static_cast<char>(c.bad_value);
            // Each failing member adds one message, and the good ones add nothing, so the error
            // output shows the exact number of failures.
            messages += "\nError: can't compress GIF data\n";
            ++failing;
        }
        images.push_back(image);
        std::string stream = stored_gif_header(screen);
        add_image(stream, image);
        add_trailer(stream);
        spec.members.push_back(member("m" + std::to_string(i) + ".gif", stream));
    }
    temp_dir dir;
    run_result r = extract(dir, spec, {"-q"});
    // The last two members succeed, so the status must keep the earlier failure.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, messages);
    // One temporary file stays behind for each of the nine failures, and none for the five good
    // members.
    EXPECT_EQ(temp_files(dir.path).size(), static_cast<size_t>(failing));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("member " + std::to_string(i));
        std::string path = dir / spec.members[i].name;
        // The index ties cases, images and spec.members together, so all three must be filled in
        // the same order.
        if (cases[i].bad_value >= 0) {
            EXPECT_TRUE(read_file(path) == spec.members[i].data);
        } else {
            expect_giflib_shows(path, screen, {images[i]});
        }
    }
}

}  // namespace
