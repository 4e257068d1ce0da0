#pragma once
// What a run tells its caller, as events with their data, and the questions
// it asks. The library never prints: it hands each event to the reporter
// its caller gave it. The program's reporter turns each event into its
// exact text (unqel/event_text.hpp) on standard output or the error
// stream; another caller may collect the events, count them, or drop them.
//
// An event is a code and up to three texts and four numbers; which of them
// a code uses is written beside it as (texts; numbers). Texts are raw bytes
// as the archive or the user gave them: showing them safely (the name rule)
// is the reporter's business. A text pointer lives only for the call.
#include <cstddef>
#include <cstdint>

namespace unqel {

enum class event_code : uint16_t {
    // The archive argument and the archives it names.
    NO_WILDCARD_BUFFERS,           // ()
    NO_ARCHIVE_BUFFERS,            // ()
    ARCHIVE_SEPARATOR,             // () the empty line before the next archive's texts
    SUMMARY_SEPARATOR,             // () the empty line before the summary of a wildcard argument
    ARCHIVES_WITH_WARNINGS,        // (; archives)
    ARCHIVES_WERE_DIRECTORIES,     // (; names)
    NO_ARCHIVES_FOUND,             // ()
    // Opening an archive.
    ARCHIVE_TITLE,                 // "Archive:" line (archive name)
    CANT_OPEN_ARCHIVE,             // (archive name)
    ARCHIVE_READ_ERROR,            // ()
    END_RECORD_NOT_FOUND,          // (archive name; 1 when the name is shown first)
    NOT_AN_ARCHIVE_EXECUTABLE,     // (archive name)
    CENTRAL_ON_OTHER_DISK,         // ()
    MISSING_BYTES,                 // (archive name; count)
    NULL_CENTRAL_OFFSET,           // (archive name)
    EXTRA_BYTES_IN_FRONT,          // (archive name; count)
    EMPTY_ARCHIVE,                 // (archive name)
    EMPTY_ARCHIVE_REPORT,          // () the Vistrel form
    CENTRAL_START_NOT_FOUND,       // (archive name)
    CENTRAL_TOO_LONG,              // (archive name; bytes too long)
    SEEK_BEFORE_ARCHIVE,           // (archive name)
    COMMENT_TEXT,                  // (comment bytes, without NULs; length)
    COMMENT_END,                   // ()
    COMMENT_TRUNCATED,             // ()
    // Records.
    CENTRAL_SIGNATURE_MISSING,     // (; file number)
    END_SIGNATURE_MISSING,         // ()
    NAME_TOO_LONG,                 // ()
    NAME_TOO_LONG_SHOWN,           // (kept name)
    EXTRA_FIELD_TOO_LONG,          // (; length)
    BAD_NAME_LENGTH,               // (member name, "central" or "local")
    BAD_EXTRA_LENGTH,              // (member name, "central" or "local")
    BAD_COMMENT_LENGTH,            // (member name)
    // Member selection and vetting.
    PATTERN_NOT_MATCHED,           // (pattern; 1 for an exclusion pattern)
    NEEDS_NEWER_VERSION,           // (member name, "PK" or "VMS"; needed, can do)
    UNKNOWN_METHOD_SKIPPED,        // (member name; method)
    ENCRYPTED_SKIPPED,             // (member name)
    VOLUME_LABEL_SKIPPED,          // (member name)
    OVERLAPPING_MEMBER,            // (member name)
    // Locating a member.
    RECOMPENSATING,                // ()
    BAD_MEMBER_OFFSET,             // (what; file number, offset)
    BAD_LOCAL_HEADER,              // (; file number)
    // Questions' consequences.
    INVALID_RESPONSE,              // (; the answer's first byte)
    END_OF_INPUT_ASSUMING_NONE,    // ()
    // Member decoding.
    TESTING_MEMBER,                // (member name)
    EXTRACTING_MEMBER,             // (member name; 1 when piping)
    PROGRESS,                      // (label, member name; percent, or -1 for none)
    INCOMPLETE_CODE,               // (; 0 literal/length code, 1 distance code)
    BAD_COMPRESSED_DATA,           // (member name; 1 when quiet)
    UNKNOWN_METHOD,                // (member name)
    BAD_CRC,                       // (member name; CRC found, 1 when quiet)
    MEMBER_DONE,                   // () the line end after an extracted member
    MEMBER_TESTED_OK,              // ()
    CANNOT_CREATE,                 // (output name)
    ATTRIBUTES_NOT_SET,            // ()
    // Name mapping.
    CREATING_DIRECTORY,            // (directory)
    CANT_CREATE_ROOT,              // (directory)
    NOT_A_DIRECTORY,               // (path, member name)
    CANT_CREATE_DIRECTORY,         // (path, member name)
    PATH_TOO_LONG,                 // (path)
    PATH_TRUNCATED_NOTE,           // (member name, truncated path)
    NAME_CONVERSION_FAILED,        // (member name)
    // GIF reassembly: each (; ) unless said.
    GIF_TEMP_NOT_OPENED,
    GIF_SCREEN_NOT_READ,
    GIF_SCREEN_NOT_WRITTEN,
    GIF_NO_SIGNATURE,
    GIF_IMAGE_NOT_READ,
    GIF_IMAGE_NOT_WRITTEN,
    GIF_NOT_COMPRESSED,
    GIF_BLOCK_NOT_READ,
    GIF_OBJECT_BYTE_NOT_WRITTEN,
    GIF_OBJECT_DATA_NOT_READ,
    GIF_OBJECT_DATA_NOT_WRITTEN,
    GIF_ENDS_EARLY,
    GIF_EXTRA_BYTE,                // (; position)
    GIF_STREAM_NOT_CLOSED,
    GIF_STREAM_NOT_DELETED,
    GIF_NOT_RENAMED,
    // End of an extraction pass.
    ERRORS_DETECTED,               // (archive name; 1 when warnings only)
    ZERO_FILES_TESTED,             // (archive name)
    NO_ERRORS_DETECTED,            // (archive name; files)
    FILES_SKIPPED,                 // (; files)
    // Listing (-v).
    LISTING_HEAD,                  // (; 1 with the case-conversion note)
    LISTING_LINE,                  // (method text, ratio text, member name; uncompressed, compressed,
                                   //  CRC, 1 when the name was folded to lower case) plus the date below
    LISTING_TOTALS,                // (ratio text; uncompressed, compressed, members)
    // Vistrel mode.
    REPORT_HEADER,                 // (archive name; length, entries)
    REPORT_LINE,                   // (the composed line)
    REPORT_NAME,                   // (member name)
    REPORT_TOTALS,                 // (sign text; members, uncompressed, compressed, ratio in tenths)
};

// The date fields of a LISTING_LINE, in the order the country's date order
// gives them, and the time.
struct listing_date {
    unsigned first = 0, second = 0, third = 0, hour = 0, minute = 0;
};

struct report_event {
    event_code code{};
    const char* text[3] = {nullptr, nullptr, nullptr};
    int64_t number[4] = {0, 0, 0, 0};
    listing_date date{};   // LISTING_LINE only
};

// An answer is one line of at most 8 characters; only its first counts.
constexpr int ANSWER_SIZE = 9;

// The questions; each is asked only by the thread that walks the archive.
enum class question_code : uint8_t {
    OVERWRITE,     // (member name): y/n/A/N/r
    NEW_NAME,      // (): a line of up to MEMBER_NAME_MAX characters
    VMS_FORMAT,    // (member name): y/n
    DISK_FULL,     // (member name): y/n
};

struct reporter {
    virtual ~reporter() = default;
    virtual void report(const report_event& event) = 0;
    // Asks `question` about `name` and reads the answer into `answer`
    // (`size` bytes with its terminator; one line end removed for NEW_NAME,
    // kept otherwise). False at the end of input, with `answer` empty.
    virtual bool ask(question_code question, const char* name, char* answer, size_t size) = 0;
    // Whatever text is still buffered goes out now: member data, or the next
    // archive's texts, are about to go to standard output behind it.
    virtual void flush_text() = 0;
};

// Shorthands for the library's passes.
inline void say(reporter& to, event_code code, const char* t0 = nullptr, const char* t1 = nullptr,
                int64_t n0 = 0, int64_t n1 = 0, int64_t n2 = 0) {
    report_event e;
    e.code = code;
    e.text[0] = t0;
    e.text[1] = t1;
    e.number[0] = n0;
    e.number[1] = n1;
    e.number[2] = n2;
    to.report(e);
}

inline void say_number(reporter& to, event_code code, int64_t n0, int64_t n1 = 0) {
    say(to, code, nullptr, nullptr, n0, n1);
}

// A reporter that drops every event and answers every question with the
// end of input: for callers that want only statuses.
struct silent_reporter final : reporter {
    void report(const report_event&) override {}
    bool ask(question_code, const char*, char* answer, size_t size) override {
        if (size > 0) answer[0] = 0;
        return false;
    }
    void flush_text() override {}
};

}  // namespace unqel
