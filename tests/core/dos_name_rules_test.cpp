// The name rules as pure functions: stored and typed names to DOS paths,
// and the GIF decision on the name that is written.
#include "core/dos_name_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using unqel::dos_path;
using unqel::dos_path_text;
using unqel::map_dos_path;

struct path_case {
    std::string name;
    bool user_named;
    std::string root;
    std::vector<std::string> directories;
    std::string file_name;
    bool directory_entry;
};

TEST(MapDosPath, ComponentsOfStoredAndTypedNames) {
    const path_case cases[] = {
        {"docs/read.me", false, "", {"docs"}, "read.me", false},
        {"plain.txt", false, "", {}, "plain.txt", false},
        {"docs/", false, "", {"docs"}, "", true},
        {"a/b/", false, "", {"a", "b"}, "", true},
        // A stored name never brings a root: a leading '/' or '//' leaves
        // an empty directory component, which names nothing.
        {"/etc/passwd", false, "", {"", "etc"}, "passwd", false},
        {"m//n", false, "", {"m", ""}, "n", false},
        {"c:/autoexec.bat", false, "", {"c_"}, "autoexec.bat", false},
        {"sub\\f.txt", false, "", {}, "sub\\f.txt", false},
        // Typed names: '\' separates, '/' or a drive is the name's own root.
        {"sub\\f.txt", true, "", {"sub"}, "f.txt", false},
        {"c:/autoexec.bat", true, "c:/", {}, "autoexec.bat", false},
        {"d:name", true, "d:", {}, "name", false},
        {"\\abs\\..\\f", true, "/", {"abs"}, "f", false},
        {"/", true, "/", {}, "", true},
        {"1:x", true, "", {}, "1_x", false},
        // Relative components vanish, quoted or not.
        {"../x.txt", false, "", {}, "x.txt", false},
        {"./x.txt", false, "", {}, "x.txt", false},
        {"a/../b.txt", false, "", {"a"}, "b.txt", false},
        {"../../../.././x", false, "", {}, "x", false},
        {"\x16.\x16./x.txt", false, "", {}, "x.txt", false},
        {"q/\x16./x.txt", false, "", {"q"}, "x.txt", false},
        {"\x16.\x16.", false, "", {}, "", false},
        {"d/\x16.", false, "", {"d"}, "", false},
        // Dots: all but the last of a component become '_'.
        {"x.tar.gz", false, "", {}, "x_tar.gz", false},
        {".profile", false, "", {}, "_.profile", false},
        {".a.b", false, "", {}, "_a.b", false},
        {".abc.def", false, "", {}, "_abc.def", false},
        {".hidden/f.x.y", false, "", {"_.hidden"}, "f_x.y", false},
        {"..x", false, "", {}, "_.x", false},
        {"a/..", false, "", {"a"}, "_.", false},
        {"a.b.txt", false, "", {}, "a_b.txt", false},
        // Version suffixes go from the final component only.
        {"file.txt;12", false, "", {}, "file.txt", false},
        {"v.txt;1", false, "", {}, "v.txt", false},
        {"file;", false, "", {}, "file", false},
        {"file;x", false, "", {}, "filex", false},
        {"v;1/w;2", false, "", {"v1"}, "w", false},
        {"photo.gif;1", false, "", {}, "photo.gif", false},
        // Characters DOS cannot hold, quoting, dropped bytes.
        {"a[1]:b", false, "", {}, "a_1__b", false},
        {"c:d", false, "", {}, "c_d", false},
        {"a\x16:b", false, "", {}, "a:b", false},
        {"a\x16/b", false, "", {}, "a_b", false},
        {"sp ace\x7f\x01\xff\xfe.t", false, "", {}, "sp ace\xfe.t", false},
        {"\x01\x02\x03", false, "", {}, "", false},
        {"", false, "", {}, "", false},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.name) + (c.user_named ? " typed" : " stored"));
        const dos_path path = map_dos_path(c.name, c.user_named);
        EXPECT_EQ(path.root, c.root);
        EXPECT_EQ(path.directories, c.directories);
        EXPECT_EQ(path.file_name, c.file_name);
        EXPECT_EQ(path.directory_entry, c.directory_entry);
    }
}

TEST(MapDosPath, TextJoinsRootDirectoriesAndFileName) {
    EXPECT_EQ(dos_path_text(map_dos_path("a.b/c.d.e", false)), "a.b/c_d.e");
    EXPECT_EQ(dos_path_text(map_dos_path("c:\\x\\y", true)), "c:/x/y");
    EXPECT_EQ(dos_path_text(map_dos_path("c:x\\y", true)), "c:x/y");
    EXPECT_EQ(dos_path_text(map_dos_path("d/", false)), "d/");
    EXPECT_EQ(dos_path_text(map_dos_path("", false)), "");
}

TEST(FoldLetter, LowerCaseLettersBecomeTheirAlphabetIndexOthersStay) {
    struct { int c; int folded; } cases[] = {
        {'a', 0}, {'g', 6}, {'z', 25},
        {'A', 'A'}, {'G', 'G'}, {'Z', 'Z'},
        {'.', '.'}, {'0', '0'}, {'`', '`'}, {'{', '{'}, {0, 0}, {0xE9, 0xE9},
    };
    for (const auto& c : cases) EXPECT_EQ(unqel::fold_letter(c.c), c.folded) << "character " << c.c;
}

TEST(HasGifSuffix, ExactlyTheListedSuffixesInTheirOwnCase) {
    struct { const char* name; bool expected; } cases[] = {
        {"pic.gif", true},
        {"PIC.GIF", true},
        {"dir/sub/pic.gif", true},
        {".gif", true},
        {"a.GIF", true},
        {"Pic.Gif", false},
        {"pic.gIF", false},
        {"pic.GIf", false},
        {"pic.gif.bak", false},
        {"picgif", false},
        {"pic.gi", false},
        {"gif", false},
        {"if", false},
        {"", false},
        {"pic.jpg", false},
        {"pic_gif", false},
        // Letters fold to 0 ... 25, so control characters with those
        // values compare equal to them.
        {"pic.\x06\x08\x05", true},
    };
    for (const auto& c : cases) EXPECT_EQ(unqel::has_gif_suffix(c.name), c.expected) << '"' << c.name << '"';
}

// The decision is made on the name that is written, not the stored one.
TEST(IsGifMemberName, DecidedOnTheMappedName) {
    struct { const char* stored; bool expected; } cases[] = {
        {"photo.gif", true},
        {"dir/PHOTO.GIF", true},
        {"photo.gif;1", true},
        {"photo.gif;", true},
        {"pho:to.gif;22", true},
        {"photo.g\x01if", true},
        {"photo.gif;x", false},
        {"photo.gif/", false},
        {"photo.gif/x", false},
        {"a.gif.b", false},
        {"photo.Gif", false},
        {"\x16.gif", true},
        {".gif", true},
        {"\x01\x02", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unqel::is_gif_member_name(c.stored), c.expected) << ::testing::PrintToString(c.stored);
}

}  // namespace
