#include <gtest/gtest.h>

#include <string>

#include "core/shown_name.h"

using namespace unqel;

namespace {

struct shown_case {
    std::string name;
    std::string shown;
};

TEST(ShownName, ControlBytesBecomeCaretPairs) {
    const shown_case cases[] = {
        {"", ""},
        {"plain/name.txt", "plain/name.txt"},
        {"\x1b]0;owned\x07.txt", "^[]0;owned^G.txt"},
        {"\x1b[2J", "^[[2J"},
        {"\x01\x1f", "^A^_"},
        {"tab\there\r\n", "tab^Ihere^M^J"},
        // 0x7F and the bytes above it are not control bytes here.
        {"del\x7f hi\x80\x9b\xff", "del\x7f hi\x80\x9b\xff"},
        {" ~", " ~"},
    };
    for (const shown_case& c : cases) EXPECT_EQ(std::string(shown_name(c.name.c_str()).c_str()), c.shown) << c.shown;
}

TEST(ShownName, LongestNamesShownWhole) {
    // A member name of 1024 control bytes takes twice as many characters.
    const std::string escapes(1024, '\x1b');
    std::string expected;
    for (int i = 0; i < 1024; ++i) expected += "^[";
    EXPECT_EQ(std::string(shown_name(escapes.c_str()).c_str()), expected);
    const std::string path(SHOWN_TEXT_MAX, 'p');
    EXPECT_EQ(std::string(shown_name(path.c_str()).c_str()), path);
    // Beyond that the text is cut, never an escape pair in half.
    const std::string longer = std::string(2 * SHOWN_TEXT_MAX - 1, 'q') + "\x1b";
    EXPECT_EQ(std::string(shown_name(longer.c_str()).c_str()), std::string(2 * SHOWN_TEXT_MAX - 1, 'q'));
}

TEST(ShownName, SeveralInOneMessage) {
    // Each call has its own copy, which lives until the end of the expression.
    std::string text = std::string(shown_name("a\x01").c_str()) + " -> " + shown_name("b\x02").c_str();
    EXPECT_EQ(text, "a^A -> b^B");
}

// Comments keep their line structure: tab and line feed stay, a carriage
// return goes, every other byte below 0x20 becomes a caret pair; 0x7F and
// up stay as they are.
TEST(ShowCommentByte, EveryByteValue) {
    for (int value = 0; value < 256; ++value) {
        const unsigned char byte = static_cast<unsigned char>(value);
        char out[2] = {};
        const std::string shown(out, show_comment_byte(byte, out));
        std::string expected;
        if (byte == '\t' || byte == '\n' || byte >= 0x20) expected = std::string(1, static_cast<char>(byte));
        else if (byte != '\r') expected = {'^', static_cast<char>(byte + 0x40)};
        EXPECT_EQ(shown, expected) << "byte " << value;
    }
    char out[2] = {};
    EXPECT_EQ(std::string(out, show_comment_byte(0x07, out)), "^G");
    EXPECT_EQ(std::string(out, show_comment_byte(0x1B, out)), "^[");
    EXPECT_EQ(show_comment_byte('\r', out), 0u);
}

}  // namespace
