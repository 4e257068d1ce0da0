/*
 * Rewrites control bytes as caret pairs for display, either for a whole name into a fixed-size
 * result or for one comment byte at a time.
 */
#include "core/shown_name.h"

namespace unqel {

shown_text shown_name(const char* name) {
    shown_text shown;
    char* out = shown.text.data();
    char* const end = out + shown.text.size() - 1;
    for (const char* p = name; *p && out < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20) {
            // A pair goes in whole or not at all: with one place left the copy ends, so no lone
            // '^' is shown.
            if (end - out < 2) break;
            *out++ = '^';
            *out++ = static_cast<char>(c + 0x40);
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    *out = 0;
    return shown;
}

size_t show_comment_byte(unsigned char byte, char* out) {
    if (byte == '\r') return 0;
    if (byte < 0x20 && byte != '\t' && byte != '\n') {
        out[0] = '^';
        out[1] = static_cast<char>(byte + 0x40);
        return 2;
    }
    out[0] = static_cast<char>(byte);
    return 1;
}

}  // namespace unqel
