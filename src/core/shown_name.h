#pragma once
// Names as the program shows them: every byte below 0x20 becomes '^' and
// the byte + 0x40 (0x01 "^A", ESC "^["), so that no name from an archive
// or typed at a question can move the cursor, retitle or clear a terminal.
// 0x7F and the bytes above it are shown unchanged. Only what is printed is
// escaped: names on disk and the data written to standard output never are.
// Archive names in messages go through the same rule; comments through its
// comment form, which keeps their line structure.
#include <array>
#include <cstddef>

namespace unqel {

// Texts of up to this many bytes are shown whole (a member name of at most
// 1024 bytes and every path mapped from one); a longer text is shown cut.
constexpr size_t SHOWN_TEXT_MAX = 2048;

// The escaped copy, on the caller's stack: it lives until the end of the
// full expression, so one message may show several.
struct shown_text {
    std::array<char, 2 * SHOWN_TEXT_MAX + 1> text{};
    const char* c_str() const { return text.data(); }
};

shown_text shown_name(const char* name);

// One byte of a comment as it is shown, into `out`; the count written (0 to
// 2). A carriage return is dropped, tab and line feed stay as they are, and
// every other byte below 0x20 follows the caret rule of names. 0x7F and the
// bytes above it are the archive's own character set and stay unchanged.
size_t show_comment_byte(unsigned char byte, char* out);

}  // namespace unqel
