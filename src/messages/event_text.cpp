// Every event's and question's text as the program prints it. Each event
// goes to one stream; its text is formatted as fprintf would format it and
// appended to the caller's string.
#include "unqel/event_text.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/shown_name.h"

namespace unqel {

namespace {

// Zero and negative counts take the "s" as well: "0 files", "1 file", "2 files". The result is a
// literal, so it can be passed straight to a %s.
const char* plural(int64_t count) { return count == 1 ? "" : "s"; }

// %lu and %lx read an unsigned long from the argument list, while the event's numbers are int64_t,
// which need not be the same type or size. The conversion wraps instead of failing: a negative
// number comes out as a large one, and where long has 32 bits only the low 32 are kept.
unsigned long as_ulong(int64_t n) { return static_cast<unsigned long>(n); }

// `magnitude` (with a minus sign when `negative`) in `base` as the C
// library writes it: at least `width` places, padded with spaces on the
// left, or on the right with `left`, or with zeros after the sign.
void append_number(std::string& text, uint64_t magnitude, bool negative, unsigned base, size_t width, bool left,
                   bool zeros) {
    // The largest 64-bit value takes 20 digits in base 10 and 16 in base 16, the two bases passed
    // here. A much smaller base would not fit: base 2 needs up to 64.
    char digits[24];
    size_t n = 0;
    // The test stands at the end so that a magnitude of 0 still yields the one digit "0". Digits
    // come out lowest first and are appended in reverse further down: 405 is stored as 5, 0, 4.
    do {
        digits[n++] = "0123456789abcdef"[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    // The sign counts towards the width. For -5 at width 4 the length is 2 and the padding 2,
    // giving "  -5" with spaces and "-005" with zeros.
    const size_t length = n + (negative ? 1 : 0);
    const size_t pad = width > length ? width - length : 0;
    // The order of these appends is what places the padding: spaces go before the sign, zeros
    // between the sign and the digits, and left-aligned padding behind everything. At most one of
    // the three runs.
    if (!left && !zeros) text.append(pad, ' ');
    if (negative) text.push_back('-');
    if (!left && zeros) text.append(pad, '0');
    while (n > 0) text.push_back(digits[--n]);
    if (left) text.append(pad, ' ');
}

// Pads the text of %s and %c. The width is a minimum, counted in bytes: a 5-byte name under %-22s
// gets 17 spaces behind it, a 30-byte name is appended whole and pushes the rest of the line to
// the right. Since the length is given, a %c of value 0 still adds one byte.
void append_padded(std::string& text, const char* bytes, size_t n, size_t width, bool left) {
    const size_t pad = width > n ? width - n : 0;
    if (!left) text.append(pad, ' ');
    text.append(bytes, n);
    if (left) text.append(pad, ' ');
}

// Appends printf-style text to `text`. The texts use only %s, %c, %d, %u
// and %x, with the flags '-' and '0', a width and the length 'l': those are
// put together here, as the C library does, since its formatting into
// memory costs several times what printing through a stream buffer does
// and a test or an extraction sends a few events a member. A format with
// anything else goes through vsnprintf whole.
void append_formatted(std::string& text, const char* format, va_list arguments) {
    // Both copies are taken before the loop reads its first argument, because va_arg advances
    // `arguments` and the fallback has to start again from the first one. There are two because a
    // va_list handed to vsnprintf cannot be used for a second pass.
    va_list measure, write;
    va_copy(measure, arguments);
    va_copy(write, arguments);
    // Where this call's text begins. An event may be composed by several calls, so the fallback
    // cuts back to here and keeps what earlier calls appended.
    const size_t start = text.size();
    bool handled = true;
    for (const char* p = format; *p != 0 && handled;) {
        if (*p != '%') {
            // Plain text up to the next '%' is appended in one piece, or up to the format's end
            // when no '%' is left.
            const char* next = std::strchr(p, '%');
            const size_t n = next != nullptr ? static_cast<size_t>(next - p) : std::strlen(p);
            text.append(p, n);
            p += n;
            continue;
        }
        ++p;
        bool left = false, zeros = false, wide = false;
        // Flags may come in either order and may repeat. A '0' counts as a flag only before the
        // first other digit: in "%08lx" it is the flag and 8 the width, while in "%10d" the 1 ends
        // this loop and the 0 belongs to the width.
        for (;; ++p) {
            if (*p == '-') left = true;
            else if (*p == '0') zeros = true;
            else break;
        }
        // As in C, '-' overrides '0': zeros added behind a number would change its value.
        if (left) zeros = false;
        // Stays 0 when no width is given, which means no padding. For "%-22s" it goes from 0 to 2
        // to 22.
        size_t width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<size_t>(*p++ - '0');
        // Takes a single 'l'. The second one of "%lld" reaches the switch, matches no case and
        // sends the whole format to vsnprintf.
        if (*p == 'l') {
            wide = true;
            ++p;
        }
        // Steps past the conversion letter before the case runs, so p already points at the text
        // that follows, and a case that needs the letter again finds it at p[-1].
        switch (*p++) {
        case '%': text.push_back('%'); break;
        case 's': {
            const char* value = va_arg(arguments, const char*);
            // strlen must not be given a null pointer, so a missing string is shown by this
            // placeholder, which is padded like any other value.
            if (value == nullptr) value = "(null)";
            append_padded(text, value, std::strlen(value), width, left);
            break;
        }
        case 'c': {
            // A char passed through "..." is promoted to int and has to be read back as one.
            const char value = static_cast<char>(va_arg(arguments, int));
            append_padded(text, &value, 1, width, left);
            break;
        }
        case 'd': {
            // The type named in va_arg must match what the caller passed, so long is read only
            // after an 'l'. An int is widened with its sign, and one path then serves both.
            const long value = wide ? va_arg(arguments, long) : va_arg(arguments, int);
            // The negation is done in unsigned arithmetic because the lowest long has no positive
            // counterpart: with a 64-bit long, -2^63 becomes the magnitude 2^63 without signed
            // overflow. An ordinary -5 becomes 5, and the sign travels separately.
            const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            append_number(text, magnitude, value < 0, 10, width, left, zeros);
            break;
        }
        case 'u':
        case 'x': {
            const unsigned long value = wide ? va_arg(arguments, unsigned long) : va_arg(arguments, unsigned);
            append_number(text, value, false, p[-1] == 'u' ? 10 : 16, width, left, zeros);
            break;
        }
        // An unhandled conversion has an argument of unknown type, so the arguments behind it
        // cannot be reached from here. The loop stops, and the text made so far is given up.
        default: handled = false; break;
        }
    }
    // The fallback drops the partial text and formats everything anew: a first pass with no buffer
    // only measures, a second writes. A length of 0 or an error (negative) appends nothing.
    if (!handled) {
        text.resize(start);
        const int length = std::vsnprintf(nullptr, 0, format, measure);
        if (length > 0) {
            text.resize(start + static_cast<size_t>(length));
            // The string's terminator slot takes vsnprintf's NUL.
            std::vsnprintf(text.data() + start, static_cast<size_t>(length) + 1, format, write);
        }
    }
    // Each va_copy needs its own va_end, whichever path was taken. `arguments` itself is ended by
    // the function that started it.
    va_end(measure);
    va_end(write);
}

// One event's text and where it goes.
struct event_text_composer {
    // The caller's string, held by reference: it must outlive the composer, and everything below
    // appends to it directly.
    std::string& text;
    // One stream and one flush request for the whole event. Each call that adds text sets the
    // stream again, so the last one decides for all of it, and the pieces of one event must agree.
    event_text_target target;

    // Drops whatever the caller's string held, so one string can serve event after event, and a
    // code that composes nothing leaves it empty.
    explicit event_text_composer(std::string& t) : text(t) { text.clear(); }

    // In the attribute, 2 and 3 are the positions of the format and of its first argument, the
    // implicit `this` being 1. The compiler then checks each call's arguments against its format,
    // which append_formatted cannot do when it runs.
    [[gnu::format(printf, 2, 3)]] void out(const char* format, ...) {
        target.error_stream = false;
        va_list arguments;
        va_start(arguments, format);
        append_formatted(text, format, arguments);
        va_end(arguments);
    }
    // The counterpart of `out` for the error stream. Neither writes to a stream: they add to
    // `text` and note in `target` where it belongs.
    [[gnu::format(printf, 2, 3)]] void err(const char* format, ...) {
        target.error_stream = true;
        va_list arguments;
        va_start(arguments, format);
        append_formatted(text, format, arguments);
        va_end(arguments);
    }
    // Only records the request. Calling `out` or `err` afterwards does not take it back.
    void flush() { target.flush = true; }

    // Archive and entry comments, each byte through the comment form of the
    // name rule, so that a comment cannot drive the terminal.
    void out_comment(const char* comment) {
        // Set even for an empty comment, whose event then has a stream but no text.
        target.error_stream = false;
        for (const char* p = comment; *p; ++p) {
            char shown[2];
            // The cast keeps bytes above 127 from turning negative where char is signed. One byte
            // may be shown as up to two, and n says how many of them to append.
            const size_t n = show_comment_byte(static_cast<unsigned char>(*p), shown);
            text.append(shown, n);
        }
    }
    // The message goes in as a %s argument, so a '%' inside it would be printed as it stands.
    void gif_failure(const char* what) { err("\nError: %s\n", what); }
};

}  // namespace

// Fills `text` with the event's wording and returns its stream and flush request. The switch has
// no default, so a compiler that warns about unhandled enumerators can point out a new code; at
// run time such a code would leave the text empty and the target as constructed.
event_text_target compose_event_text(const report_event& e, std::string& text) {
    event_text_composer c(text);
    // What these slots mean depends on the code: n0 is a count for one event, a yes/no choice or
    // an offset for another. A change to a case has to match what the sender of that code puts in.
    const char* const t0 = e.text[0];
    const char* const t1 = e.text[1];
    const int64_t n0 = e.number[0], n1 = e.number[1], n2 = e.number[2], n3 = e.number[3];
    switch (e.code) {
    case event_code::NO_WILDCARD_BUFFERS: c.err("warning:  can't allocate wildcard buffers\n"); break;
    case event_code::NO_ARCHIVE_BUFFERS: c.err("error:  can't allocate opsel buffers\n"); break;
    case event_code::ARCHIVE_SEPARATOR: c.out("\n"); break;
    case event_code::SUMMARY_SEPARATOR: c.err("\n"); break;
    case event_code::ARCHIVES_WITH_WARNINGS:
        // %d reads an int, so the 64-bit number is narrowed first; the other casts in this switch
        // match arguments to their conversions in the same way.
        c.err("%d archive%s had warnings but no fatal errors.\n", static_cast<int>(n0), plural(n0));
        break;
    case event_code::ARCHIVES_WERE_DIRECTORIES:
        c.err("%d \"zipfiles\" were directories.\n", static_cast<int>(n0));
        break;
    case event_code::NO_ARCHIVES_FOUND: c.err("No zipfiles found.\n"); break;
    // The temporary returned by shown_name lives until the end of the full statement, so its
    // c_str() stays valid while the text is appended. Keeping only the pointer for a later
    // statement would leave it dangling.
    case event_code::ARCHIVE_TITLE: c.out("Archive:  %s\n", shown_name(t0).c_str()); break;
    case event_code::CANT_OPEN_ARCHIVE: c.err("error:  can't open zipfile [ %s ]\n", shown_name(t0).c_str()); break;
    case event_code::ARCHIVE_READ_ERROR: c.err("error:  zipfile read error\n"); break;
    case event_code::END_RECORD_NOT_FOUND:
        // A nonzero n0 puts the archive's name on a line of its own first. Both calls append to
        // the same text, so the event still goes out as one piece.
        if (n0) c.err("[%s]\n", shown_name(t0).c_str());
        c.err("  NOT QELFILE, end-of-central-directory signature not found.\n\n");
        break;
    case event_code::NOT_AN_ARCHIVE_EXECUTABLE:
        c.err("note:  %s may be a plain executable, not an archive\n", shown_name(t0).c_str());
        break;
    case event_code::CENTRAL_ON_OTHER_DISK: c.err("central zipfile directory not found.\n"); break;
    case event_code::MISSING_BYTES:
        c.err("Error: %s  missing %ld bytes in zipfile\n", shown_name(t0).c_str(), static_cast<long>(n0));
        break;
    case event_code::NULL_CENTRAL_OFFSET:
        c.err("Error: %s  NULL central directory offset\n", shown_name(t0).c_str());
        break;
    case event_code::EXTRA_BYTES_IN_FRONT:
        c.err("warning [%s]:  extra %ld bytes at beginning or within zipfile\n", shown_name(t0).c_str(),
              static_cast<long>(n0));
        break;
    case event_code::EMPTY_ARCHIVE: c.err("warning [%s]:  zipfile is empty\n", shown_name(t0).c_str()); break;
    case event_code::EMPTY_ARCHIVE_REPORT: c.out("Empty zipfile.\n"); break;
    case event_code::CENTRAL_START_NOT_FOUND:
        c.err("Error: %s  start of central directory not found\n", shown_name(t0).c_str());
        break;
    case event_code::CENTRAL_TOO_LONG:
        c.err(
              "Error: %s:  reported length of central directory is\n  %ld bytes too long (Atari STZip zipfile?  "
              "Borvath ZIPSPLIT 1.1\n  zipfile?).  Compensating...\n",
              shown_name(t0).c_str(), static_cast<long>(n0));
        break;
    case event_code::SEEK_BEFORE_ARCHIVE:
        c.err("Error: %s  attempt to seek before beginning of zipfile\n", shown_name(t0).c_str());
        break;
    case event_code::COMMENT_TEXT: c.out_comment(t0); break;
    case event_code::COMMENT_END: c.out("\n"); break;
    case event_code::COMMENT_TRUNCATED: c.err("\ncaution:  zipfile comment truncated\n"); break;
    case event_code::CENTRAL_SIGNATURE_MISSING:
        c.err("Error:  expected central file header signature not found (file #%u).\n",
              static_cast<unsigned>(n0));
        break;
    case event_code::END_SIGNATURE_MISSING:
        c.err("\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");
        break;
    case event_code::NAME_TOO_LONG: c.err("warning:  filename too long--truncating.\n"); break;
    case event_code::NAME_TOO_LONG_SHOWN: c.err("[ %s ]\n", shown_name(t0).c_str()); break;
    case event_code::EXTRA_FIELD_TOO_LONG:
        c.err("warning:  extra field too long (%d).  Ignoring...\n", static_cast<int>(n0));
        break;
    case event_code::BAD_NAME_LENGTH:
        c.err("%s:  bad filename length (%s)\n", shown_name(t0).c_str(), t1);
        break;
    case event_code::BAD_EXTRA_LENGTH:
        c.err("%s:  bad extra field length (%s)\n", shown_name(t0).c_str(), t1);
        break;
    case event_code::BAD_COMMENT_LENGTH:
        c.err("\n%s:  bad file comment length\n", shown_name(t0).c_str());
        break;
    case event_code::PATTERN_NOT_MATCHED:
        c.err("caution: %sfilename not matched:  %s\n", n0 ? "excluded " : "", t0);
        break;
    case event_code::NEEDS_NEWER_VERSION:
        // Versions arrive as ten times the major number plus the minor one: 45 is printed as v4.5
        // and 20 as v2.0. The name is padded to 22 places so that what follows lines up across the
        // "skipping" lines.
        c.err("   skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n", shown_name(t0).c_str(), t1,
              static_cast<unsigned>(n0 / 10), static_cast<unsigned>(n0 % 10), static_cast<unsigned>(n1 / 10),
              static_cast<unsigned>(n1 % 10));
        break;
    case event_code::UNKNOWN_METHOD_SKIPPED:
        c.err("   skipping: %-22s  compression method %d\n", shown_name(t0).c_str(), static_cast<int>(n0));
        break;
    case event_code::ENCRYPTED_SKIPPED:
        c.err("   skipping: %-22s  encrypted (not supported)\n", shown_name(t0).c_str());
        break;
    case event_code::VOLUME_LABEL_SKIPPED:
        c.err("   skipping: %-22s  volume label\n", shown_name(t0).c_str());
        break;
    case event_code::OVERLAPPING_MEMBER:
        c.err("   skipping: %-22s  overlaps data of another member\n", shown_name(t0).c_str());
        break;
    case event_code::RECOMPENSATING: c.err("  (attempting to re-compensate)\n"); break;
    case event_code::BAD_MEMBER_OFFSET:
        c.err("file #%u:  bad zipfile offset (%s):  %ld\n", static_cast<unsigned>(n0), t0,
              static_cast<long>(n1));
        break;
    case event_code::BAD_LOCAL_HEADER:
        c.err("\nfile #%u:  bad local header\n", static_cast<unsigned>(n0));
        break;
    case event_code::INVALID_RESPONSE:
        c.err("error:  invalid response [%c]\n", static_cast<char>(n0));
        break;
    case event_code::END_OF_INPUT_ASSUMING_NONE:
        c.err(" NULL\n(assuming [N]one)\n");
        c.flush();
        break;
    case event_code::TESTING_MEMBER:
        // "test" is padded to 8 places before "ing", as "extract" is below, so the colon falls in
        // the same column for both. The line is left open for the member's outcome, such as " OK",
        // and the flush request lets it be seen before that is known.
        c.out("%8sing: %-22s  ", "test", shown_name(t0).c_str());
        c.flush();
        break;
    case event_code::EXTRACTING_MEMBER:
        // A nonzero n0 ends the line at once; otherwise it stays open like the testing line.
        c.out("%8sing: %-22s  %s", "extract", shown_name(t0).c_str(), n0 ? "\r\n" : "");
        c.flush();
        break;
    case event_code::PROGRESS:
        // The leading \r goes back to the start of the line, so each progress text overwrites the
        // one before. A negative n0 means no percentage. Otherwise %3d keeps the length the same
        // from "  7%" to "100%", and no digit of an earlier text is left standing.
        if (n0 < 0) c.out("\r%s: %-22s  ", t0, shown_name(t1).c_str());
        else c.out("\r%s: %-22s  %3d%%", t0, shown_name(t1).c_str(), static_cast<int>(n0));
        c.flush();
        break;
    case event_code::INCOMPLETE_CODE:
        // 0 is the value of INCOMPLETE_LITERAL_CODE in inflate.h; any other number gives the
        // d-tree text. There is no newline, so later text continues on the same line.
        c.err("%s", n0 == 0 ? "(incomplete l-tree)  " : "(incomplete d-tree)  ");
        break;
    case event_code::BAD_COMPRESSED_DATA:
        // Without a name the text starts with a newline, which ends a member line that is still
        // open.
        if (n0) c.err("  error:  invalid compressed data to inflate %s\n", shown_name(t0).c_str());
        else c.err("\n  error:  invalid compressed data to inflate\n");
        break;
    case event_code::UNKNOWN_METHOD: c.err("%s:  unknown compression method\n", shown_name(t0).c_str()); break;
    case event_code::BAD_CRC:
        // n1 decides whether the member's name comes first. The checksum is padded with zeros to
        // eight hex digits: 0x1a2b is shown as 00001a2b.
        if (n1) c.err("%-22s ", shown_name(t0).c_str());
        c.err(" warning: file as bad CRC %08lx\n", as_ulong(n0));
        c.flush();
        break;
    case event_code::MEMBER_DONE:
        c.out("\n");
        c.flush();
        break;
    case event_code::MEMBER_TESTED_OK:
        c.out(" OK\n");
        c.flush();
        break;
    case event_code::CANNOT_CREATE: c.err("\nerror:  cannot create %s\n", shown_name(t0).c_str()); break;
    case event_code::ATTRIBUTES_NOT_SET: c.err("\nwarning:  file attributes may not be correct\n"); break;
    case event_code::CREATING_DIRECTORY: c.out("   creating: %s\n", shown_name(t0).c_str()); break;
    case event_code::CANT_CREATE_ROOT:
        c.err("checkdir:  can't create extraction directory: %s\n", t0);
        c.flush();
        break;
    case event_code::NOT_A_DIRECTORY:
        c.err(
              "checkdir error:  %s exists but is not directory\n"
              "                 unable to process %s.\n",
              shown_name(t0).c_str(), shown_name(t1).c_str());
        c.flush();
        break;
    case event_code::CANT_CREATE_DIRECTORY:
        c.err(
              "checkdir error:  can't create %s\n"
              "                 unable to process %s.\n",
              shown_name(t0).c_str(), shown_name(t1).c_str());
        c.flush();
        break;
    case event_code::PATH_TOO_LONG:
        c.err("checkdir error:  path too long: %s\n", shown_name(t0).c_str());
        c.flush();
        break;
    case event_code::PATH_TRUNCATED_NOTE:
        c.err(
              "checkdir warning:  path too long; truncating\n"
              "                   %s\n"
              "                -> %s\n",
              shown_name(t0).c_str(), shown_name(t1).c_str());
        c.flush();
        break;
    case event_code::NAME_CONVERSION_FAILED:
        c.err("mapname:  conversion of %s failed\n", shown_name(t0).c_str());
        break;
    case event_code::GIF_TEMP_NOT_OPENED: c.gif_failure("Gif temp file can't be open"); break;
    case event_code::GIF_SCREEN_NOT_READ: c.gif_failure("can't read screen header from gif"); break;
    case event_code::GIF_SCREEN_NOT_WRITTEN: c.gif_failure("can't write screen header to gif"); break;
    case event_code::GIF_NO_SIGNATURE: c.gif_failure("invalid QEL file (no signature)"); break;
    case event_code::GIF_IMAGE_NOT_READ: c.gif_failure("can't read image header from gif"); break;
    case event_code::GIF_IMAGE_NOT_WRITTEN: c.gif_failure("can't write image header to gif"); break;
    case event_code::GIF_NOT_COMPRESSED: c.gif_failure("can't compress GIF data"); break;
    case event_code::GIF_BLOCK_NOT_READ: c.gif_failure("can't read block object"); break;
    case event_code::GIF_OBJECT_BYTE_NOT_WRITTEN: c.gif_failure("can't write object byte"); break;
    case event_code::GIF_OBJECT_DATA_NOT_READ: c.gif_failure("can't read object data"); break;
    case event_code::GIF_OBJECT_DATA_NOT_WRITTEN: c.gif_failure("can't write object data"); break;
    case event_code::GIF_ENDS_EARLY: c.gif_failure("unexpect end of file in GIF data"); break;
    case event_code::GIF_STREAM_NOT_CLOSED: c.gif_failure("can't close gif infile"); break;
    case event_code::GIF_STREAM_NOT_DELETED: c.gif_failure("can't delete temp file (GIF)"); break;
    case event_code::GIF_NOT_RENAMED: c.gif_failure("can't renamge GIF<->TEMP"); break;
    case event_code::GIF_EXTRA_BYTE:
        c.err("Warning: extra byte at pos %ld\n", static_cast<long>(n0));
        c.flush();
        break;
    case event_code::ERRORS_DETECTED:
        // A nonzero n0 turns "error" into "warning-error".
        c.out("At least one %serror was detected in %s.\n", n0 ? "warning-" : "", shown_name(t0).c_str());
        break;
    case event_code::ZERO_FILES_TESTED: c.out("Caution:  zero files tested in %s.\n", shown_name(t0).c_str()); break;
    case event_code::NO_ERRORS_DETECTED:
        c.out("No errors detected in %s for the %u file%s tested.\n", shown_name(t0).c_str(),
              static_cast<unsigned>(n0), plural(n0));
        break;
    case event_code::FILES_SKIPPED:
        c.out("%u file%s skipped because of unsupported compression or encoding.\n", static_cast<unsigned>(n0),
              plural(n0));
        break;
    case event_code::LISTING_HEAD: {
        const char* head = " Length  Method    Size  Ratio   Date    Time   CRC-32     Name";
        const char* rule = " ------  ------    ----  -----   ----    ----   ------     ----";
        // The longer heading explains the '^' that LISTING_LINE prints in front of a name, with
        // the second half of the explanation at the end of the rule line. The column positions are
        // the same in both forms.
        if (n0) c.out("%s (\"^\" ==> case\n%s   conversion)\n", head, rule);
        else c.out("%s\n%s\n", head, rule);
        break;
    }
    case event_code::LISTING_LINE:
        // The widths here, in the heading and in the totals belong together: changing one shifts
        // its column against the others. The %c prints '^' or a space, so names begin in the same
        // column either way. The date's three parts are printed in the order the event gives them.
        c.out("%7lu  %-7s %7lu %4s  %02u-%02u-%02u  %02u:%02u  %08lx  %c%s\n", as_ulong(n0), t0, as_ulong(n1), t1,
              e.date.first, e.date.second, e.date.third, e.date.hour, e.date.minute, as_ulong(n2), n3 ? '^' : ' ',
              shown_name(e.text[2]).c_str());
        break;
    case event_code::LISTING_TOTALS:
        // Repeats the widths of LISTING_LINE, so the sums stand under the Length, Size and Ratio
        // columns and the file count under the names.
        c.out(" ------           ------  ---                              -------\n"
              "%7lu          %7lu %4s                              %-7u\n",
              as_ulong(n0), as_ulong(n1), t0, static_cast<unsigned>(n2));
        break;
    case event_code::REPORT_HEADER:
        // A nonzero n2 picks the bare form, with the two numbers and no words.
        if (n2) c.out("Archive:  %s   %ld   %d\n", shown_name(t0).c_str(), static_cast<long>(n0), static_cast<int>(n1));
        else
            c.out("Archive:  %s   %ld bytes   %d file%s\n", shown_name(t0).c_str(), static_cast<long>(n0),
                  static_cast<int>(n1),
                  plural(n1));
        break;
    // t0 is the front part of the line, already laid out by the sender; only the name behind it
    // goes through shown_name.
    case event_code::REPORT_LINE: c.out("%s%s\n", t0, shown_name(t1).c_str()); break;
    case event_code::REPORT_NAME: c.out("%s\n", shown_name(t0).c_str()); break;
    case event_code::REPORT_TOTALS: {
        // The sign is taken off before the division. With r = -5, dividing directly would give 0
        // and -5, printed as "0.-5%"; this way it is "-0.5%". A positive 453 gives "45.3%".
        int64_t r = n3;
        const char* sign = "";
        if (r < 0) {
            sign = "-";
            r = -r;
        }
        // The decimal is cut, not rounded: r is in tenths of a percent.
        c.out("%d file%s, %lu bytes uncompressed, %lu bytes compressed:  %s%d.%d%%\n", static_cast<int>(n0),
              plural(n0), as_ulong(n1), as_ulong(n2), sign, static_cast<int>(r / 10), static_cast<int>(r % 10));
        break;
    }
    }
    return c.target;
}

// Composes the prompt for a question. The composer's target is dropped, so the caller receives
// only the text and has to choose the stream itself. The prompts end without a newline, leaving
// the cursor behind the question for the answer.
void compose_question_text(question_code question, const char* name, std::string& text) {
    event_text_composer c(text);
    switch (question) {
    case question_code::OVERWRITE:
        c.err("Warning: %s already exist overwrite (y/n/A/N/r)?", shown_name(name).c_str());
        break;
    // `name` is not read for this question.
    case question_code::NEW_NAME: c.err("new name: "); break;
    case question_code::VMS_FORMAT:
        c.err("\n%s:  stored in VMS format.  Extract anyway? (y/n) ", shown_name(name).c_str());
        break;
    case question_code::DISK_FULL:
        c.err("\n%s:  write error (disk full?).  Continue? (y/n/^C) ", shown_name(name).c_str());
        break;
    }
}

}  // namespace unqel
