// The GIF reader: the stored-GIF stream it makes from hand-made GIFs, byte
// for byte; the size its scan predicts; the files it refuses and why; LZW
// streams no ordinary encoder makes; and its pixels against giflib's.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/gif_file_builder.h"
#include "pack/gif_reader.h"
#include "pack/pack_status.h"
#include "support/e2e_runner.h"
#include "support/stored_gif_builder.h"

namespace {

using namespace gif_files;
using test_support::add_extension;
using test_support::add_image;
using test_support::add_trailer;
using test_support::stored_gif_header;
using test_support::stored_image;
using test_support::stored_screen;

// Holds what the two passes over the same bytes gave, kept apart so that a test can check the size
// the scan predicts against the stream the conversion really wrote.
struct conversion {
    qelpack::pack_status status = qelpack::pack_status::BAD_OPTIONS;   // not set yet
    std::string stream;
    std::string problem;
    qelpack::pack_status scan_status = qelpack::pack_status::BAD_OPTIONS;   // not set yet
    qelpack::gif_scan scan;
    std::string scan_problem;
};

// The sink callback: the context is the string the stream collects in. It reports OK for each
// piece, so the sink itself gives the conversion no reason to stop, and a refusal seen in a test
// comes from the reader.
qelpack::pack_status append(void* context, const uint8_t* data, size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    return qelpack::pack_status::OK;
}

// Scans and converts the bytes as a file.
conversion convert(const std::string& bytes) {
    conversion c;
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // The file was just written through the same handle, and C requires a repositioning call
    // between writing and reading.
    std::rewind(file);
    c.scan_status = qelpack::scan_gif(file, c.scan, c.scan_problem);
    // The conversion needs the file from byte 0 again, wherever the scan stopped reading.
    std::rewind(file);
    qelpack::byte_sink sink{append, &c.stream};
    c.status = qelpack::convert_gif(file, sink, c.problem);
    std::fclose(file);
    return c;
}

stored_screen stored_screen_of(const screen_spec& s) {
    stored_screen out;
    out.width = s.width;
    out.height = s.height;
    out.colour_resolution = static_cast<uint16_t>(s.colour_resolution);
    out.background = s.background;
    out.colour_count = static_cast<int16_t>(1 << s.global_bits);
    out.colours = s.global_table;
    // Pads a short table with zero colours or cuts a long one, just as put_table does when it
    // writes the file, so both sides describe the same table.
    out.colours.resize(static_cast<size_t>(1) << s.global_bits);
    out.unused_byte = 0;
    return out;
}

// The image record expected for an image. The pixels go in as the file carries them, so an
// interlaced image keeps its interlaced row order.
stored_image stored_image_of(const image_spec& i) {
    stored_image out;
    out.left = i.left;
    out.top = i.top;
    out.width = i.width;
    out.height = i.height;
    out.interlace = i.interlaced ? 1 : 0;
    out.has_local_table = i.local_bits > 0 ? 1 : 0;
    // The depth follows the local table if there is one and otherwise the LZW code size: in the
    // sample the first image gives 3 from its 8-entry table, the second 2 from its code size.
    out.bits_per_pixel = static_cast<uint16_t>(i.local_bits > 0 ? i.local_bits : i.code_size);
    out.colours = i.local_table;
    if (i.local_bits > 0) out.colours.resize(static_cast<size_t>(1) << i.local_bits);
    out.unused_byte = 0;
    out.pixels = i.pixels;
    return out;
}

// A GIF with two images (one with an interlaced local table, one at an
// offset on the global table) and extensions before, between and after.
struct sample_gif {
    screen_spec screen;
    image_spec first, second;
    std::string control, comment, application, text;
    // The order of the parts here must stay the one sample_parts lists, because the cut test adds
    // up the part sizes to find where each part ends in these bytes. The trailer ';' belongs to no
    // part.
    std::string bytes() const {
        return gif_head(screen) + application + control + gif_image(first) + comment + gif_image(second) + text + ";";
    }
};

// The numbers have to fit each other: 48 pixels for 8 by 6 with code size 3 for an 8-entry table,
// and 6 pixels for 3 by 2 with the default code size 2, whose values 0 to 3 fit the 4-entry global
// table.
sample_gif make_sample() {
    sample_gif g;
    g.screen.width = 8;
    g.screen.height = 6;
    g.screen.colour_resolution = 5;
    g.screen.background = 3;
    g.screen.global_bits = 2;
    g.screen.global_table = test_support::random_palette(4, 7);
    g.first.width = 8;
    g.first.height = 6;
    g.first.interlaced = true;
    g.first.local_bits = 3;
    g.first.local_table = test_support::random_palette(8, 9);
    g.first.code_size = 3;
    g.first.pixels = test_support::random_pixels(48, 3, 11);
    g.second.left = 2;
    g.second.top = 1;
    g.second.width = 3;
    g.second.height = 2;
    // The length is given because the pixels begin with a zero byte, at which a plain C string
    // would end and leave no pixels at all.
    g.second.pixels = std::string("\x00\x01\x02\x03\x03\x01", 6);
    g.control = graphic_control(2, 25, 1);
    // Three sub-blocks, the middle one at 255 bytes, the most a length byte can announce, between
    // two short ones.
    g.comment = gif_extension(0xFE, {"one", std::string(255, 'x'), "z"});
    g.application = looping(0);
    g.text = gif_extension(0x01, {std::string(12, '\x05'), "plain"});
    return g;
}

TEST(GifReader, MakesTheStoredStreamOfEveryPartByteForByte) {
    sample_gif g = make_sample();
    // The expected stream is put together from the specs by the test builders, not by the reader.
    // An extension record takes the file's bytes from the label on, hence substr(1) to drop the
    // '!'.
    std::string expected = stored_gif_header(stored_screen_of(g.screen));
    add_extension(expected, g.application.substr(1));
    add_extension(expected, g.control.substr(1));
    add_image(expected, stored_image_of(g.first));
    add_extension(expected, g.comment.substr(1));
    add_image(expected, stored_image_of(g.second));
    add_extension(expected, g.text.substr(1));
    add_trailer(expected);

    conversion c = convert(g.bytes());
    ASSERT_EQ(c.status, qelpack::pack_status::OK) << c.problem;
    EXPECT_TRUE(c.stream == expected) << "stream of " << c.stream.size() << " bytes, expected " << expected.size();
    ASSERT_EQ(c.scan_status, qelpack::pack_status::OK) << c.scan_problem;
    EXPECT_EQ(c.scan.stream_size, expected.size());
    EXPECT_EQ(c.scan.images, 2u);
    EXPECT_EQ(c.scan.extensions, 4u);
}

TEST(GifReader, GivesUpTheSignatureAspectSortFlagsAndAMissingGlobalTableOnly) {
    sample_gif g = make_sample();
    g.screen.signature = "GIF87a";
    g.screen.aspect = 49;
    g.screen.sorted = true;
    g.first.sorted = true;
    const std::string with_table = convert(g.bytes()).stream;
    g.screen.signature = "GIF89a";
    g.screen.aspect = 0;
    g.screen.sorted = false;
    g.first.sorted = false;
    EXPECT_TRUE(with_table == convert(g.bytes()).stream);

    // Without a global table: a two-entry grey ramp and background 0 stand in.
    g.screen.global_bits = 0;
    // The second image used the global table that is now gone. It needs a local one, since an
    // image with no table at all is refused.
    g.second.local_bits = 2;
    g.second.local_table = test_support::random_palette(4, 3);
    conversion c = convert(g.bytes());
    ASSERT_EQ(c.status, qelpack::pack_status::OK) << c.problem;
    stored_screen screen = stored_screen_of(g.screen);
    screen.colour_count = 2;
    screen.background = 0;
    screen.colours = {{0, 0, 0}, {1, 1, 1}};
    std::string expected = stored_gif_header(screen);
    EXPECT_TRUE(c.stream.substr(0, expected.size()) == expected);
}

TEST(GifReader, KeepsAnExtensionLongerThanItsMemoryBound) {
    std::vector<std::string> blocks;
    // 6000 blocks of 255 bytes make 1,530,000 bytes of data. The letter changes from block to
    // block, so blocks swapped with a neighbour or repeated would show in the comparison.
    for (int i = 0; i < 6000; ++i) blocks.push_back(std::string(255, static_cast<char>('a' + i % 26)));
    blocks.push_back("end");
    std::string comment = gif_extension(0xFE, blocks);
    image_spec image;
    image.pixels = std::string(16, '\x01');
    conversion c = convert(gif_head({}) + comment + gif_image(image) + ";");
    ASSERT_EQ(c.status, qelpack::pack_status::OK) << c.problem;
    std::string expected = stored_gif_header(stored_screen_of({}));
    add_extension(expected, comment.substr(1));
    add_image(expected, stored_image_of(image));
    add_trailer(expected);
    EXPECT_TRUE(c.stream == expected);
    EXPECT_EQ(c.scan.stream_size, expected.size());
}

TEST(GifReader, DecodesLzwStreamsOrdinaryEncodersDoNotMake) {
    struct lzw_case {
        const char* what;
        std::vector<int> codes;
        std::string pixels;
    };
    // With code size 2, 4 is the clear code, 5 the end code and 6 the first free entry. In the
    // first case 0 gives one pixel, 6 is used while it is being assigned and gives two, and 7
    // likewise gives three: 1 + 2 + 3 = 6 zero pixels.
    std::vector<lzw_case> cases;
    // A code equal to the next one to assign (the string before plus its first pixel).
    cases.push_back({"next code", {4, 0, 6, 7, 5}, std::string(6, '\0')});
    // A table left full without a clear code: 12-bit codes go on, nothing is assigned.
    lzw_case full{"full table", {4}, ""};
    // Entries 6 to 4095 are 4090 assignments, one for each code after the first, so the table is
    // full after 4091 codes and the last 209 pixels are read with nothing left to assign.
    for (int i = 0; i < 4300; ++i) {
        full.codes.push_back(i % 4);
        full.pixels += static_cast<char>(i % 4);
    }
    full.codes.push_back(5);
    cases.push_back(full);
    // Clear codes anywhere, and codes after the image's last pixel.
    cases.push_back({"clears", {4, 1, 4, 2, 4, 4, 3, 1, 1, 5}, std::string("\x01\x02\x03\x01", 4)});
    // In the clears case the codes 1, 2, 3, 1 fill the four pixels, and the second 1 in the row
    // before the end code is the one left over.
    for (const lzw_case& c : cases) {
        SCOPED_TRACE(c.what);
        image_spec image;
        // One row as wide as the pixel list, so a case can have any length that fits 16 bits.
        image.width = static_cast<uint16_t>(c.pixels.size());
        image.height = 1;
        image.pixels = c.pixels;
        screen_spec screen;
        screen.width = image.width;
        screen.height = 1;
        std::string bytes = gif_head(screen) + gif_image(image);
        // Swap the reference encoder's data for the hand-made codes.
        std::string head = gif_head(screen) + gif_image(image).substr(0, 10);
        // The ten bytes kept from gif_image are the whole descriptor: the comma, four 16-bit
        // fields and the packed byte. That holds because this image has no local table.
        bytes = head + lzw_from_codes(2, c.codes) + ";";
        conversion got = convert(bytes);
        ASSERT_EQ(got.status, qelpack::pack_status::OK) << got.problem;
        // The pixels start after the 1040-byte header and 1039 bytes of the image record, its tag
        // and 1038 bytes of fields and colours.
        EXPECT_TRUE(got.stream.substr(1040 + 1039, c.pixels.size()) == c.pixels);
    }
}

// The sample's parts in file order, each with the records it gives.
struct sample_part {
    std::string bytes;
    std::string records;
};

// The first part pairs the GIF head with the stored header, so the records of parts 0 to k joined
// are a valid start of a stream. Neither side holds a trailer; with_trailer adds it.
std::vector<sample_part> sample_parts(const sample_gif& g) {
    auto extension = [](const std::string& bytes) {
        std::string r;
        add_extension(r, bytes.substr(1));
        return sample_part{bytes, r};
    };
    auto image = [](const image_spec& i) {
        std::string r;
        add_image(r, stored_image_of(i));
        return sample_part{gif_image(i), r};
    };
    return {{gif_head(g.screen), stored_gif_header(stored_screen_of(g.screen))},
            extension(g.application),
            extension(g.control),
            image(g.first),
            extension(g.comment),
            image(g.second),
            extension(g.text)};
}

// Takes the stream by value, so the caller's records stay without a trailer.
std::string with_trailer(std::string stream) {
    add_trailer(stream);
    return stream;
}

// What decoders show and the stored-GIF stream can give back frame for
// frame: no trailer, bytes after it, image data that ends without its end
// code (or goes on with codes past the table) after its last pixel,
// sub-blocks after the end code, a file that ends in those. Each gives the
// stream of the sound file.
TEST(GifReader, ReadsDefectsThatLoseNothingAsTheSoundFile) {
    const sample_gif g = make_sample();
    std::string sound;
    for (const sample_part& part : sample_parts(g)) sound += part.records;
    sound = with_trailer(sound);
    const std::string before_second = gif_head(g.screen) + g.application + g.control + gif_image(g.first) + g.comment;
    const std::string second_head = image_descriptor(g.second);
    // The second image with one code per pixel and the given codes in place of the end code; an
    // empty tail leaves the end code out. The text extension follows, so the reader must also find
    // the next block correctly after the defect.
    auto second_with_codes = [&](const std::vector<int>& tail) {
        return before_second + second_head + lzw_from_codes(2, literal_codes(g.second.pixels, 2, tail)) + g.text;
    };
    // The reference encoder's data with a sub-block after the end code.
    std::string second_data = gif_image(g.second).substr(second_head.size());
    // Goes in just before the final zero byte that ends the sub-blocks: a length byte of 4 and
    // four bytes of data, after the block that holds the end code.
    second_data.insert(second_data.size() - 1, "\x04junk");

    struct tolerated {
        const char* what;
        std::string bytes;
        std::string stream;
    };
    // The stream for the file that stops inside the second image's data: the text extension after
    // it is never reached, so its record must be missing.
    std::string sound_without_text;
    for (const sample_part& part : sample_parts(g))
        if (part.bytes != g.text) sound_without_text += part.records;
    // In the codes case the six pixels assign entries 6 to 10, so 15 and 14 lie past the table but
    // still fit the 4-bit width reached by then. In the last case, taking 3 bytes off leaves the
    // added sub-block with 2 of the 4 bytes it announces.
    const std::vector<tolerated> cases = {
        {"no trailer", g.bytes().substr(0, g.bytes().size() - 1), sound},
        {"bytes after the trailer", g.bytes() + "GIF89a and more", sound},
        {"no end code", second_with_codes({}) + ";", sound},
        {"no end code, no trailer", second_with_codes({}), sound},
        {"codes past the table after the last pixel", second_with_codes({15, 14, 5}) + ";", sound},
        {"a sub-block after the end code", before_second + second_head + second_data + g.text + ";", sound},
        {"the file ends in the sub-blocks after the last pixel",
         before_second + second_head + second_data.substr(0, second_data.size() - 3), with_trailer(sound_without_text)},
    };
    for (const tolerated& t : cases) {
        SCOPED_TRACE(t.what);
        conversion c = convert(t.bytes);
        ASSERT_EQ(c.status, qelpack::pack_status::OK) << c.problem;
        EXPECT_TRUE(c.stream == t.stream) << "stream of " << c.stream.size() << " bytes, expected " << t.stream.size();
        ASSERT_EQ(c.scan_status, qelpack::pack_status::OK) << c.scan_problem;
        // The scan has to pass over the same defects as the conversion, or the size it predicts
        // would differ.
        EXPECT_EQ(c.scan.stream_size, t.stream.size());
    }
}

TEST(GifReader, RefusesWhatCannotBePackedAndSaysWhy) {
    // Builds a one-row GIF around hand-made codes. The screen keeps its default 4-entry global
    // table, and the local table is written only if local_bits is above 0.
    auto with_codes = [](int code_size, const std::vector<int>& codes, int width, int local_bits = 0) {
        screen_spec screen;
        screen.width = static_cast<uint16_t>(width);
        screen.height = 1;
        image_spec image;
        image.width = static_cast<uint16_t>(width);
        image.height = 1;
        image.local_bits = local_bits;
        image.local_table = test_support::grey_palette(1 << (local_bits > 0 ? local_bits : 1));
        return gif_head(screen) + image_descriptor(image) + lzw_from_codes(code_size, codes) + ";";
    };
    screen_spec no_tables;
    no_tables.global_bits = 0;
    image_spec plain;
    plain.pixels = std::string(16, '\0');
    std::string good = gif_head({}) + gif_image(plain) + ";";
    std::string bad_code_size = good;
    // Ten bytes past the head, after the descriptor of an image without a local table, stands the
    // LZW code size.
    bad_code_size[gif_head({}).size() + 10] = 9;
    const std::string literal_data = lzw_from_codes(2, literal_codes(std::string(16, '\x01'), 2, {5}));
    // Four bytes are the code size, the sub-block's length byte and 2 of the 10 data bytes it
    // announces. The expected reason counts all 16 pixels as missing, so a sub-block cut short
    // adds none.
    const std::string cut_in_data = gif_head({}) + image_descriptor(plain) + literal_data.substr(0, 4);
    const std::string comment = gif_extension(0xFE, {"a comment"});

    struct refusal {
        const char* what;
        std::string bytes;
        std::string reason;
    };
    // For the code past the table: 1, 2, 3 assign entries 6 and 7, which makes 8 codes, 0 to 7.
    // Code 8 would still be allowed as the next one to assign, but 12 is not. For too few pixels,
    // three literals against a width of 8 leave 5 missing.
    const std::vector<refusal> refusals = {
        {"not a GIF", "\x89PNG\r\n\x1a\n0000000000", "no GIF87a or GIF89a signature"},
        {"code past the table", with_codes(2, {4, 1, 2, 3, 12, 5}, 8), "LZW code 12 past the table of 8 codes"},
        {"string code first", with_codes(2, {4, 6, 5}, 4), "right after a clear code"},
        {"too few pixels", with_codes(2, {4, 1, 2, 3, 5}, 4 * 2), "ends 5 of its 8 pixels short"},
        {"cut before the last pixel", cut_in_data, "the file ends in image 1, 16 of its 16 pixels short"},
        {"cut in an extension", good.substr(0, good.size() - 1) + comment.substr(0, 6),
         "the file ends early (in extension 1)"},
        {"pixel past the local table", with_codes(3, {8, 1, 5, 9}, 2, 1), "pixel value 5 lies past"},
        {"code size 9", bad_code_size, "LZW code size 9"},
        {"no colour table", gif_head(no_tables) + gif_image(plain) + ";", "has no colour table"},
        {"unknown block", good.substr(0, good.size() - 1) + "\x99;", "unknown block 0x99"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        conversion c = convert(r.bytes);
        EXPECT_EQ(c.status, qelpack::pack_status::WARNING);
        // Looks for the reason inside the message, so the wording around it may change without
        // breaking the test.
        EXPECT_NE(c.problem.find(r.reason), std::string::npos) << c.problem;
    }
    // Pixels inside the codes the extractor writes, though past a 2-entry table, can go.
    EXPECT_EQ(convert(with_codes(3, {8, 1, 3, 9}, 2, 1)).status, qelpack::pack_status::OK);
}

// Cut at any byte, a file packs when the cut falls between blocks, or
// where only an image's block terminator is missing, and gives the records
// of the parts before the cut; anywhere else it is refused.
TEST(GifReader, TakesAFileCutBetweenBlocksAndRefusesOtherCuts) {
    const sample_gif g = make_sample();
    const std::vector<sample_part> parts = sample_parts(g);
    const std::string bytes = g.bytes();
    std::vector<size_t> ends;   // where each part ends in the file
    // Adds up the part sizes, so ends[k] is the offset just after part k and a cut there keeps
    // parts 0 to k whole.
    for (size_t at = 0; const sample_part& part : parts) ends.push_back(at += part.bytes.size());
    int packed = 0;
    // The uncut file is left out. The longest cut drops just the trailer and falls on the end of
    // the last part.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::string records;
        bool whole = false;
        for (size_t k = 0; k < parts.size(); ++k) {
            const bool image = parts[k].bytes[0] == ',';
            // An image part ends in its zero block terminator, so a cut one byte earlier still has
            // all its image data. Extensions get no such allowance.
            if (cut == ends[k] || (image && cut + 1 == ends[k])) {
                for (size_t i = 0; i <= k; ++i) records += parts[i].records;
                whole = true;
                break;
            }
        }
        conversion c = convert(bytes.substr(0, cut));
        if (whole) {
            ASSERT_EQ(c.status, qelpack::pack_status::OK) << c.problem;
            ASSERT_TRUE(c.stream == with_trailer(records));
            ASSERT_EQ(c.scan.stream_size, c.stream.size());
            ++packed;
        } else {
            ASSERT_EQ(c.status, qelpack::pack_status::WARNING);
            ASSERT_NE(c.problem, "");
        }
    }
    // Seven cuts at the ends of the seven parts, and two more that take off the terminator of an
    // image. The exact count shows that the cuts meant to pass were really met.
    EXPECT_EQ(packed, 9);
}

// The pixels of each image record of a stored-GIF stream, in stream order.
std::vector<std::string> stored_pixels(const std::string& stream) {
    std::vector<std::string> images;
    // Skips the fixed-size header, to the first record's tag.
    size_t at = 1040;
    // Reads n bytes at p as a little-endian number. The cast to uint8_t keeps a byte of 0x80 or
    // more from being sign-extended into the higher bits.
    auto le = [&](size_t p, int n) {
        uint32_t v = 0;
        for (int k = n - 1; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(stream[p + static_cast<size_t>(k)]);
        return v;
    };
    while (at < stream.size()) {
        int tag = stream[at++];
        if (tag == 3) break;
        if (tag == 2) {
            // An extension record holds a 4-byte length and then that many bytes.
            at += 4 + le(at, 4);
        } else if (tag == 1) {
            // Width and height follow the 2-byte left and top. Widening to size_t before
            // multiplying keeps a large image's pixel count from overflowing.
            size_t count = static_cast<size_t>(le(at + 4, 2)) * le(at + 6, 2);
            images.push_back(stream.substr(at + 1038, count));
            at += 1038 + count;
        }
    }
    return images;
}

TEST(GifReader, PixelsAgreeWithGiflibOnTheCorpus) {
    const std::string corpus = std::string(UNQEL_SOURCE_DIR) + "/tests/pack/gifs";
    int checked = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        SCOPED_TRACE(file.path().string());
        conversion c = convert(test_support::read_file(file.path()));
        ASSERT_EQ(c.status, qelpack::pack_status::OK) << c.problem;
        int error = 0;
        GifFileType* gif = DGifOpenFileName(file.path().c_str(), &error);
        ASSERT_NE(gif, nullptr);
        ASSERT_EQ(DGifSlurp(gif), GIF_OK);
        std::vector<std::string> mine = stored_pixels(c.stream);
        // Must hold before the loop below, which uses giflib's image numbers to index the pixels
        // found in the stream.
        ASSERT_EQ(mine.size(), static_cast<size_t>(gif->ImageCount));
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& s = gif->SavedImages[i];
            std::string raster(reinterpret_cast<const char*>(s.RasterBits),
                               static_cast<size_t>(s.ImageDesc.Width) * s.ImageDesc.Height);
            // DGifSlurp hands over interlaced images with their rows already in display order,
            // while the stream keeps them in file order, so the raster is interlaced again before
            // comparing.
            if (s.ImageDesc.Interlace) raster = test_support::interlace_rows(raster, s.ImageDesc.Width, s.ImageDesc.Height);
            EXPECT_TRUE(mine[static_cast<size_t>(i)] == raster) << "image " << i;
        }
        DGifCloseFile(gif, &error);
        ++checked;
    }
    // Without this the test would pass on an empty corpus directory, having compared nothing.
    EXPECT_GE(checked, 8);
}

}  // namespace
