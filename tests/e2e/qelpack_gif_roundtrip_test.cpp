// GIF pictures through qelpack and unqel: every picture of the corpus comes
// back showing the same frames to giflib and to Pillow, with its extensions
// byte for byte; a GIF made by unqel comes back byte for byte; what is lost
// is exactly what the manual lists; pictures that cannot be packed are left
// out, or stored unchanged with -k.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gif/gif_decode.h"
#include "pack/gif_file_builder.h"
#include "qelpack_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qelpack_e2e;
using test_support::list_tree;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// The corpus: the committed pictures and the ones Pillow makes.
std::vector<std::string> make_corpus(const std::string& dir) {
    fs::create_directories(dir);
    for (const auto& file : fs::directory_iterator(SOURCE + "/tests/pack/gifs"))
        fs::copy_file(file.path(), dir + "/" + file.path().filename().string());
    // The script adds its pictures to the same directory as the copied ones. The paths stand in
    // single quotes for the shell, so they may hold spaces but no single quote. The status is
    // checked with EXPECT because ASSERT can return only from a void function.
    run_result made = shell("/usr/bin/python3 '" + SOURCE + "/tests/pack/make_gif_corpus.py' '" + dir + "'", ".");
    EXPECT_EQ(made.status, 0) << made.err;
    return list_tree(dir);
}

// Packs `from` (relative to `dir`) into `archive`, extracts it into `into`.
void pack_and_extract(const std::string& dir, const std::string& from, const std::string& archive,
                      const std::string& into) {
    // A failed ASSERT here returns from this helper only, and the test that called it goes on.
    // What it checks next may then fail for want of files.
    run_result packed = run_qelpack({archive, from}, dir);
    ASSERT_EQ(packed.status, 0) << packed.err;
    // Nothing may be said at all: status 0 alone would also allow notes, such as the one about
    // shortened names.
    EXPECT_EQ(packed.err, "");
    fs::create_directories(dir + "/" + into);
    // unqel runs inside the target directory and finds the archive one level up, so `into` must be
    // a single directory name, not a deeper path.
    run_result extracted = run_unqel_in({"-q", "../" + archive}, dir + "/" + into);
    ASSERT_EQ(extracted.status, 0) << extracted.out << extracted.err;
}

// Colours of a palette as giflib shows them, per pixel.
std::string rgb_pixels(const gif_check::decoded_image& image, const gif_check::decoded_gif& gif) {
    const auto& table = image.has_local_table ? image.local_table : gif.global_table;
    std::string out;
    for (unsigned char p : image.pixels) {
        // A pixel may point past the end of its table. It then gets a default colour instead of
        // reading outside the vector, and both files are treated alike.
        test_support::rgb c = p < table.size() ? table[p] : test_support::rgb{};
        out += static_cast<char>(c.red);
        out += static_cast<char>(c.green);
        out += static_cast<char>(c.blue);
    }
    return out;
}

// What giflib reads from the two files agrees in everything the archive keeps.
void expect_same_to_giflib(const std::string& original, const std::string& copy) {
    SCOPED_TRACE(copy);
    gif_check::decoded_gif want = gif_check::decode_gif(original);
    gif_check::decoded_gif got = gif_check::decode_gif(copy);
    // Both files must decode before they are compared. Otherwise two pictures that failed in the
    // same way could pass as equal.
    ASSERT_EQ(want.error, D_GIF_SUCCEEDED);
    ASSERT_EQ(got.error, D_GIF_SUCCEEDED) << GifErrorString(got.error);
    // The copy has this signature whatever the original had, so it is compared with a fixed text,
    // not with the original's.
    EXPECT_EQ(got.signature, "GIF89a");
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.colour_resolution, want.colour_resolution);
    EXPECT_EQ(got.background, want.background);
    EXPECT_EQ(got.global_table, want.global_table);
    EXPECT_EQ(got.trailing_extensions, want.trailing_extensions);
    // The count must agree before the loop starts, since it indexes both lists with the same i.
    ASSERT_EQ(got.images.size(), want.images.size());
    for (size_t i = 0; i < want.images.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const auto& w = want.images[i];
        const auto& g = got.images[i];
        EXPECT_EQ(g.left, w.left);
        EXPECT_EQ(g.top, w.top);
        EXPECT_EQ(g.width, w.width);
        EXPECT_EQ(g.height, w.height);
        EXPECT_EQ(g.interlace, w.interlace);
        EXPECT_EQ(g.has_local_table, w.has_local_table);
        EXPECT_EQ(g.local_table, w.local_table);
        // The comparison is made inside EXPECT_TRUE so that a failure prints a short message and
        // not thousands of raw bytes. The same holds for the colours below, which are looked up in
        // each file's own table.
        EXPECT_TRUE(g.pixels == w.pixels) << "pixels differ";
        EXPECT_TRUE(rgb_pixels(g, got) == rgb_pixels(w, want)) << "colours differ";
        // Graphic control (delay, disposal, transparency), comments, loops: byte for byte.
        EXPECT_EQ(g.extensions, w.extensions);
    }
}

TEST(QelpackGifRoundTrip, EveryPictureShowsTheSameFramesToGiflibAndPillow) {
    temp_dir dir;
    std::vector<std::string> pictures = make_corpus(dir / "pics");
    // This guards against a corpus that is nearly empty because a step failed, for which the loops
    // below would pass with little or nothing compared.
    ASSERT_GE(pictures.size(), 20u);
    pack_and_extract(dir.path, "pics", "pics.qel", "out");
    EXPECT_EQ(list_tree(dir / "out/pics"), pictures);

    std::string pillow_pairs;
    // Each picture is checked with giflib at once, while its two paths are collected for a single
    // run of the Pillow script. The paths are relative to the directory that run starts in.
    for (const std::string& name : pictures) {
        expect_same_to_giflib(dir / "pics/" + name, dir / "out/pics/" + name);
        pillow_pairs += " 'pics/" + name + "' 'out/pics/" + name + "'";
    }
    run_result pillow = shell("/usr/bin/python3 '" + SOURCE + "/tests/pack/compare_gifs.py'" + pillow_pairs, dir.path);
    EXPECT_EQ(pillow.status, 0) << pillow.out << pillow.err;
    EXPECT_EQ(pillow.out, "");

    // The stored-GIF streams deflate to less than the pictures take.
    EXPECT_LT(fs::file_size(dir / "pics.qel"), shell("cat pics/* | wc -c", dir.path).out.size() > 0
                                                    ? std::stoull(shell("cat pics/* | wc -c", dir.path).out)
                                                    : 0);
}

TEST(QelpackGifRoundTrip, AGifMadeByUnqelComesBackByteForByte) {
    temp_dir dir;
    std::vector<std::string> pictures = make_corpus(dir / "pics");
    pack_and_extract(dir.path, "pics", "first.qel", "once");
    // The first extraction may differ from the original in the parts the format does not keep. Its
    // output is packed again here, inside once, so the second extraction lands in once/twice and
    // must equal the first one.
    pack_and_extract(dir / "once", "pics", "second.qel", "twice");
    for (const std::string& name : pictures)
        EXPECT_TRUE(read_file(dir / "once/pics/" + name) == read_file(dir / "once/twice/pics/" + name)) << name;
}

TEST(QelpackGifRoundTrip, LosesTheSignatureAspectSortFlagsAndMissingGlobalTableOnly) {
    using namespace gif_files;
    // The screen has each part that gets lost set to something that shows: another signature, an
    // aspect byte, a sort flag, and a background index with no global table for it to point into.
    screen_spec screen;
    screen.signature = "GIF87a";
    screen.width = 6;
    screen.height = 5;
    screen.aspect = 49;
    screen.sorted = true;
    screen.background = 5;
    screen.global_bits = 0;
    image_spec first;
    first.width = 6;
    first.height = 5;
    // 3 bits give the 8 colours of the local table, and 6 by 5 pixels give the 30 values. Both
    // images carry their own tables, as there is no global one to fall back on.
    first.local_bits = 3;
    first.sorted = true;
    first.local_table = test_support::random_palette(8, 4);
    first.code_size = 3;
    first.pixels = test_support::random_pixels(30, 3, 5);
    image_spec second;
    second.left = 1;
    second.top = 2;
    second.width = 2;
    second.height = 2;
    second.interlaced = true;
    second.local_bits = 1;
    second.local_table = {{255, 0, 0}, {0, 0, 255}};
    // The length is passed because the text holds zero bytes. Without it the string would end
    // after its first byte and the 2 by 2 image would lack three pixels.
    second.pixels = std::string("\x01\x00\x00\x01", 4);
    const std::string control = graphic_control(1, 50, -1);
    // The order matters: the loop count comes before the images, each graphic control directly
    // before the image it applies to, and the comment behind the last image, where it counts as a
    // trailing extension.
    const std::string original = gif_head(screen) + looping(2) + control + gif_image(first) + control +
                                 gif_image(second) + gif_extension(0xFE, {"kept"}) + ";";
    temp_dir dir;
    fs::create_directories(dir / "in");
    write_file(dir / "in/old.gif", original);
    pack_and_extract(dir.path, "in", "a.qel", "out");

    // Exactly the listed parts changed, in the way the manual says.
    screen.signature = "GIF89a";
    screen.aspect = 0;
    screen.sorted = false;
    screen.background = 0;
    // 1 bit means a table of two colours, 0,0,0 and 1,1,1, which stands in the copy where the
    // original had none. Both images have local tables, so no pixel takes its colour from it.
    screen.global_bits = 1;
    screen.global_table = {{0, 0, 0}, {1, 1, 1}};
    first.sorted = false;
    // The expected file is built from the changed specifications and read by the same walk as the
    // copy, so the two differ only if unqel did something beyond the listed changes.
    gif_check::decoded_gif want = gif_check::walk_gif(gif_head(screen) + looping(2) + control + gif_image(first) +
                                                      control + gif_image(second) + gif_extension(0xFE, {"kept"}) + ";");
    std::string copy = read_file(dir / "out/in/old.gif");
    gif_check::decoded_gif got = gif_check::walk_gif(copy);
    ASSERT_EQ(got.error, D_GIF_SUCCEEDED);
    // 13 bytes are the 6 of the signature and the 7 of the screen descriptor: width and height
    // with two each, then flags, background and aspect.
    EXPECT_EQ(copy.substr(0, 13), gif_head(screen).substr(0, 13));   // signature, screen, aspect byte 0
    EXPECT_EQ(got.global_table, want.global_table);
    ASSERT_EQ(got.images.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(got.images[i].pixels, want.images[i].pixels);
        EXPECT_EQ(got.images[i].local_table, want.images[i].local_table);
        EXPECT_EQ(got.images[i].extensions, want.images[i].extensions);
        EXPECT_EQ(got.images[i].interlace, want.images[i].interlace);
    }
    EXPECT_EQ(got.trailing_extensions, want.trailing_extensions);
    // The first image's descriptor comes back without its sort flag.
    size_t descriptor = copy.find(',', 13 + 6 + 19 + 8);
    // The search starts at byte 46, behind 13 bytes of header, 6 of the two-colour table, 19 of
    // the loop extension and 8 of the graphic control. A comma byte in any of these cannot be
    // taken for the start of the image.
    ASSERT_NE(descriptor, std::string::npos);
    // The flags are the tenth byte of the descriptor. 0x82 has bit 7 for a local table and 2 in
    // the low three bits, for 2 to the power of 3, or 8, colours. The sort flag is 0x20, so with
    // it the byte would be 0xA2.
    EXPECT_EQ(static_cast<uint8_t>(copy[descriptor + 9]), 0x82);

    // Pillow shows the same frames.
    run_result pillow = shell("/usr/bin/python3 '" + SOURCE + "/tests/pack/compare_gifs.py' in/old.gif out/in/old.gif",
                              dir.path);
    EXPECT_EQ(pillow.status, 0) << pillow.out << pillow.err;
}

// GIFs with defects that decoders pass over and that lose nothing: each
// packs with status 0 and comes back showing the frames of its sound
// version to giflib, and those of the file itself to giflib (where giflib
// reads it whole) and to Pillow.
TEST(QelpackGifRoundTrip, DefectsThatLoseNothingComeBackFrameForFrame) {
    using namespace gif_files;
    screen_spec screen;
    screen.width = 8;
    screen.height = 6;
    screen.background = 1;
    screen.global_table = test_support::random_palette(4, 21);
    image_spec first;
    first.width = 8;
    first.height = 6;
    first.interlaced = true;
    first.local_bits = 3;
    first.local_table = test_support::random_palette(8, 22);
    first.code_size = 3;
    first.pixels = test_support::random_pixels(48, 3, 23);
    image_spec second;
    second.left = 2;
    second.top = 1;
    second.width = 3;
    second.height = 2;
    // Six pixels for 3 by 2, again with the length given because the first byte is zero.
    second.pixels = std::string("\x00\x01\x02\x03\x03\x01", 6);
    image_spec empty;   // no pixels at all
    empty.left = 1;
    // A width of 0 makes 0 times 5 pixels. Such an image still has a descriptor and a place in the
    // sequence, so the copy must keep it for the image counts to agree.
    empty.width = 0;
    empty.height = 5;
    empty.pixels = "";

    // All the defective files share this start, which ends in a graphic control. Whatever is put
    // behind it must therefore lead to an image for that control to apply to.
    const std::string head = gif_head(screen) + looping(0) + graphic_control(2, 25, 1) + gif_image(first) +
                             gif_extension(0xFE, {"between"}) + graphic_control(1, 10, -1);
    const std::string second_head = image_descriptor(second);
    // Cutting off the descriptor leaves the code size, the data blocks and the zero byte that ends
    // them, so that the cases below can change the data alone.
    const std::string second_data = gif_image(second).substr(second_head.size());
    const std::string sound = head + gif_image(second) + ";";
    const std::string trailing = gif_extension(0xFE, {"after the last image"}) +
                                 gif_extension(0xFF, {"XMP DataXMP", std::string(40, 'm')});
    const std::string with_trailing = head + gif_image(second) + trailing + ";";
    std::string junk_block = second_data;
    // The last byte of the data is the zero that closes the blocks. A further block goes in before
    // it: its length, 5, and the five bytes "junk!". It follows the block with the end code, so no
    // pixel depends on it.
    junk_block.insert(junk_block.size() - 1, "\x05junk!");
    // The tail takes the place of the end code, which is 5 for a code size of 2. An empty tail
    // leaves it out, and {15, 14} puts other codes behind the last pixel. The trailer is not
    // included, so the table adds it.
    auto codes = [&](const std::vector<int>& tail) {
        return head + second_head + lzw_from_codes(2, literal_codes(second.pixels, 2, tail));
    };
    const std::string unknown_label = head + gif_extension(0x99, {"own", "label"}) + gif_image(second) + ";";
    const std::string zero_sized = head + gif_image(empty) + graphic_control(0, 5, -1) + gif_image(second) + ";";

    struct defect {
        const char* name;
        std::string bytes;
        std::string sound;
    };
    // Each row has the file to pack and the sound file it must come back as; the last four expect
    // all their extensions and images to survive. In ends_after_last_pixel, cutting three bytes
    // takes the closing zero and "k!", so the file stops inside a block that announces 5 bytes and
    // has 3.
    const std::vector<defect> defects = {
        {"no_trailer", sound.substr(0, sound.size() - 1), sound},
        {"after_trailer", sound + "GIF89a and whatever else", sound},
        {"no_end_code", codes({}) + ";", sound},
        {"codes_after_last_pixel", codes({15, 14}) + ";", sound},
        {"blocks_after_end_code", head + second_head + junk_block + ";", sound},
        {"ends_after_last_pixel", head + second_head + junk_block.substr(0, junk_block.size() - 3), sound},
        {"trailing_extensions", with_trailing, with_trailing},
        {"trailing_extensions_no_trailer", with_trailing.substr(0, with_trailing.size() - 1), with_trailing},
        {"unknown_label", unknown_label, unknown_label},
        {"zero_sized", zero_sized, zero_sized},
    };
    temp_dir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "sound");
    for (const defect& d : defects) {
        // The operator / binds before +, so the name is added to the finished path. Both
        // directories use the same names, which lets the loop below pair them.
        write_file(dir / "in/" + d.name + ".gif", d.bytes);
        write_file(dir / "sound/" + d.name + ".gif", d.sound);
    }
    // This also asserts an empty error output, so none of the defects may cause so much as a note.
    pack_and_extract(dir.path, "in", "a.qel", "out");
    run_result tested = run_unqel_in({"-t", "a.qel"}, dir.path);
    EXPECT_EQ(tested.status, 0) << tested.out;

    std::string pillow_pairs;
    for (const defect& d : defects) {
        SCOPED_TRACE(d.name);
        const std::string name = std::string(d.name) + ".gif";
        expect_same_to_giflib(dir / "sound/" + name, dir / "out/in/" + name);
        // giflib reports an error for a file it cannot read to its end, and then there is nothing
        // to compare with; the sound version above has already covered that case. Pillow gets the
        // defective file itself each time.
        if (gif_check::decode_gif(dir / "in/" + name).error == D_GIF_SUCCEEDED)
            expect_same_to_giflib(dir / "in/" + name, dir / "out/in/" + name);
        pillow_pairs += " 'in/" + name + "' 'out/in/" + name + "'";
    }
    run_result pillow = shell("/usr/bin/python3 '" + SOURCE + "/tests/pack/compare_gifs.py'" + pillow_pairs, dir.path);
    EXPECT_EQ(pillow.status, 0) << pillow.out << pillow.err;
    EXPECT_EQ(pillow.out, "");
}

TEST(QelpackGifRoundTrip, PicturesThatCannotBePackedAreLeftOutOrKeptAsTheyAre) {
    using namespace gif_files;
    image_spec image;
    image.pixels = std::string(16, '\x02');
    const std::string good = gif_head({}) + gif_image(image) + ";";
    temp_dir dir;
    fs::create_directories(dir / "in");
    write_file(dir / "in/good.gif", good);
    // Without its last six bytes the file has no pixel data left, which is why the message below
    // counts all 16 pixels as missing.
    write_file(dir / "in/cut.gif", good.substr(0, good.size() - 6));
    // The extension in capitals is treated as a GIF name too, so the content is examined and
    // refused instead of being packed as an ordinary file.
    write_file(dir / "in/notgif.GIF", "plain text, not a picture");
    std::string short_image = good;
    // Byte 5 of the descriptor is the low byte of the width, after the comma and two bytes each
    // for left and top. The data is untouched and still ends after 16 pixels.
    short_image[gif_head({}).size() + 5] = 9;   // width 9: more pixels than the data holds
    write_file(dir / "in/short.gif", short_image);

    run_result left_out = run_qelpack({"a.qel", "in"}, dir.path);
    EXPECT_EQ(left_out.status, 1);
    EXPECT_NE(left_out.err.find("in/cut.gif: left out: not a GIF that can be packed: the file ends in image 1, 16 "
                                "of its 16 pixels short; -k keeps it unchanged as in/cut.Gif\n"),
              std::string::npos)
        << left_out.err;
    EXPECT_NE(left_out.err.find("in/notgif.GIF: left out: not a GIF that can be packed: not a GIF picture"),
              std::string::npos);
    EXPECT_NE(left_out.err.find("in/short.gif: left out: not a GIF that can be packed: the data of image 1 ends"),
              std::string::npos);
    run_result listing = run_unqel_in({"-Z", "a.qel"}, dir.path);
    // The space before the name and the newline behind it make this match the whole name at the
    // end of its line.
    EXPECT_NE(listing.out.find(" in/good.gif\n"), std::string::npos);
    EXPECT_EQ(listing.out.find("cut.gif"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find("short.gif"), std::string::npos);

    run_result kept = run_qelpack({"-k", "b.qel", "in"}, dir.path);
    // Keeping the files does not make the run a full success: the status is 1, as it is when they
    // are left out.
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.err.find("stored unchanged as in/cut.Gif, which is not reassembled"), std::string::npos) << kept.err;
    fs::create_directories(dir / "out");
    run_result extracted = run_unqel_in({"-q", "../b.qel"}, dir / "out");
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    // The three come back as .Gif, the spelling under which they are stored as plain files, and
    // must equal their sources byte for byte. Only notgif has its source in capitals, which its
    // first letter is used to tell.
    for (const char* name : {"cut", "notgif", "short"})
        EXPECT_EQ(read_file(dir / "out/in/" + name + ".Gif"), read_file(dir / "in/" + name + (name[0] == 'n' ? ".GIF" : ".gif")))
            << name;
    // With -k the good picture still keeps its own name, as the option concerns only those that
    // cannot be packed.
    EXPECT_EQ(read_file(dir / "out/in/good.gif").substr(0, 6), "GIF89a");
}

}  // namespace
