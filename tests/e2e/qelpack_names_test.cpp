// The names qelpack stores against the ones unqel writes: names that meet
// as one file are told, naming both, and a name that is a GIF's only as
// unqel writes it is packed as a picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qelpack_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qelpack_e2e;
using test_support::list_tree;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

TEST(QelpackNames, NamesThatUnqelWritesAsOneFileAreToldAndStillPacked) {
    temp_dir dir;
    const std::vector<std::string> names = {"a.b.txt", "a_b.txt", "c:d", "c_d", "plain", "v.txt", "v.txt;1", "x.y"};
    fs::create_directories(dir / "in");
    for (const std::string& name : names) write_file(dir / ("in/" + name), name);
    run_result r = run_qelpack({"a.qel", "in"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "qelpack: warning: in/a.b.txt and in/a_b.txt are both extracted as in/a_b.txt; an extraction keeps only one\n"
              "qelpack: warning: in/c:d and in/c_d are both extracted as in/c_d; an extraction keeps only one\n"
              "qelpack: warning: in/v.txt and in/v.txt;1 are both extracted as in/v.txt; an extraction keeps only one\n");
    // Every file is in the archive, under its own name.
    run_result listing = run_unqel_in({"-v", "a.qel"}, dir.path);
    for (const std::string& name : names) EXPECT_NE(listing.out.find(" in/" + name + "\n"), std::string::npos) << name;
    fs::create_directories(dir / "out");
    run_result extracted = run_unqel_in({"-oqq", "../a.qel"}, dir / "out");
    EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;
    EXPECT_EQ(list_tree(dir / "out/in"), (std::vector<std::string>{"a_b.txt", "c_d", "plain", "v.txt", "x.y"}));
}

TEST(QelpackNames, AGifByTheNameUnqelWritesIsPackedAsAPicture) {
    temp_dir dir;
    fs::create_directories(dir / "in");
    const std::string picture = SOURCE + "/tests/pack/gifs/redhat.gif";
    fs::copy_file(picture, dir / "in/photo.gif;1");
    write_file(dir / "in/notes.gif;2", "not a picture");
    run_result r = run_qelpack({"a.qel", "in"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("qelpack: in/notes.gif;2: left out: not a GIF that can be packed: "), std::string::npos)
        << r.err;
    fs::create_directories(dir / "out");
    run_result extracted = run_unqel_in({"-qq", "../a.qel"}, dir / "out");
    EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;
    EXPECT_EQ(list_tree(dir / "out/in"), (std::vector<std::string>{"photo.gif"}));
    EXPECT_EQ(read_file(dir / "out/in/photo.gif").substr(0, 6), "GIF89a");
    run_result frames = shell("/usr/bin/python3 '" + SOURCE + "/tests/pack/compare_gifs.py' '" + picture + "' out/in/photo.gif",
                              dir.path);
    EXPECT_EQ(frames.status, 0) << frames.out << frames.err;

    // With -k the file that is no picture goes in under a name unqel leaves alone.
    run_result kept = run_qelpack({"-k", "b.qel", "in"}, dir.path);
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.err.find("stored unchanged as in/notes.Gif, which is not reassembled"), std::string::npos) << kept.err;
    fs::create_directories(dir / "kept");
    run_result back = run_unqel_in({"-qq", "../b.qel"}, dir / "kept");
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_EQ(read_file(dir / "kept/in/notes.Gif"), "not a picture");
}

}  // namespace
