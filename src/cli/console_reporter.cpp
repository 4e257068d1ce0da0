#include "cli/console_reporter.h"

#include <cstdio>
#include <cstring>

#include "core/shown_name.h"

namespace unqel {

namespace {

const char* plural(int64_t count) { return count == 1 ? "" : "s"; }

unsigned long as_ulong(int64_t n) { return static_cast<unsigned long>(n); }

// Archive and entry comments, each byte through the comment form of the
// name rule, so that a comment cannot drive the terminal.
void show_comment(std::FILE* out, const char* text) {
    for (const char* p = text; *p; ++p) {
        char shown[2];
        const size_t n = show_comment_byte(static_cast<unsigned char>(*p), shown);
        if (n > 0) std::fwrite(shown, 1, n, out);
    }
}

void say_gif_failure(std::FILE* err, const char* what) { std::fprintf(err, "\nError: %s\n", what); }

}  // namespace

void console_reporter::flush_text() { std::fflush(out); }

void console_reporter::report(const report_event& e) {
    const char* const t0 = e.text[0];
    const char* const t1 = e.text[1];
    const int64_t n0 = e.number[0], n1 = e.number[1], n2 = e.number[2], n3 = e.number[3];
    switch (e.code) {
    case event_code::NO_WILDCARD_BUFFERS: std::fprintf(err, "warning:  can't allocate wildcard buffers\n"); break;
    case event_code::ARCHIVE_TITLE: std::fprintf(out, "Archive:  %s\n", shown_name(t0).c_str()); break;
    case event_code::CANT_OPEN_ARCHIVE: std::fprintf(err, "error:  can't open zipfile [ %s ]\n", shown_name(t0).c_str()); break;
    case event_code::ARCHIVE_READ_ERROR: std::fprintf(err, "error:  zipfile read error\n"); break;
    case event_code::END_RECORD_NOT_FOUND:
        if (n0) std::fprintf(err, "[%s]\n", shown_name(t0).c_str());
        std::fprintf(err, "  NOT QELFILE, end-of-central-directory signature not found.\n\n");
        break;
    case event_code::NOT_AN_ARCHIVE_EXECUTABLE:
        std::fprintf(err, "note:  %s may be a plain executable, not an archive\n", shown_name(t0).c_str());
        break;
    case event_code::CENTRAL_ON_OTHER_DISK: std::fprintf(err, "central zipfile directory not found.\n"); break;
    case event_code::MISSING_BYTES:
        std::fprintf(err, "Error: %s  missing %ld bytes in zipfile\n", shown_name(t0).c_str(), static_cast<long>(n0));
        break;
    case event_code::NULL_CENTRAL_OFFSET: std::fprintf(err, "Error: %s  NULL central directory offset\n", shown_name(t0).c_str()); break;
    case event_code::EXTRA_BYTES_IN_FRONT:
        std::fprintf(err, "warning [%s]:  extra %ld bytes at beginning or within zipfile\n", shown_name(t0).c_str(),
                     static_cast<long>(n0));
        break;
    case event_code::EMPTY_ARCHIVE: std::fprintf(err, "warning [%s]:  zipfile is empty\n", shown_name(t0).c_str()); break;
    case event_code::EMPTY_ARCHIVE_REPORT: std::fprintf(out, "Empty zipfile.\n"); break;
    case event_code::CENTRAL_START_NOT_FOUND:
        std::fprintf(err, "Error: %s  start of central directory not found\n", shown_name(t0).c_str());
        break;
    case event_code::CENTRAL_TOO_LONG:
        std::fprintf(err,
                     "Error: %s:  reported length of central directory is\n  %ld bytes too long (Atari STZip zipfile?  "
                     "Borvath ZIPSPLIT 1.1\n  zipfile?).  Compensating...\n",
                     shown_name(t0).c_str(), static_cast<long>(n0));
        break;
    case event_code::SEEK_BEFORE_ARCHIVE:
        std::fprintf(err, "Error: %s  attempt to seek before beginning of zipfile\n", shown_name(t0).c_str());
        break;
    case event_code::COMMENT_TEXT: show_comment(out, t0); break;
    case event_code::COMMENT_END: std::fprintf(out, "\n"); break;
    case event_code::COMMENT_TRUNCATED: std::fprintf(err, "\ncaution:  zipfile comment truncated\n"); break;
    case event_code::CENTRAL_SIGNATURE_MISSING:
        std::fprintf(err, "Error:  expected central file header signature not found (file #%u).\n",
                     static_cast<unsigned>(n0));
        break;
    case event_code::END_SIGNATURE_MISSING:
        std::fprintf(err, "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");
        break;
    case event_code::NAME_TOO_LONG: std::fprintf(err, "warning:  filename too long--truncating.\n"); break;
    case event_code::NAME_TOO_LONG_SHOWN: std::fprintf(err, "[ %s ]\n", shown_name(t0).c_str()); break;
    case event_code::EXTRA_FIELD_TOO_LONG:
        std::fprintf(err, "warning:  extra field too long (%d).  Ignoring...\n", static_cast<int>(n0));
        break;
    case event_code::BAD_NAME_LENGTH:
        std::fprintf(err, "%s:  bad filename length (%s)\n", shown_name(t0).c_str(), t1);
        break;
    case event_code::BAD_EXTRA_LENGTH:
        std::fprintf(err, "%s:  bad extra field length (%s)\n", shown_name(t0).c_str(), t1);
        break;
    case event_code::BAD_COMMENT_LENGTH:
        std::fprintf(err, "\n%s:  bad file comment length\n", shown_name(t0).c_str());
        break;
    case event_code::PATTERN_NOT_MATCHED:
        std::fprintf(err, "caution: %sfilename not matched:  %s\n", n0 ? "excluded " : "", t0);
        break;
    case event_code::NEEDS_NEWER_VERSION:
        std::fprintf(err, "   skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n", shown_name(t0).c_str(), t1,
                     static_cast<unsigned>(n0 / 10), static_cast<unsigned>(n0 % 10), static_cast<unsigned>(n1 / 10),
                     static_cast<unsigned>(n1 % 10));
        break;
    case event_code::UNKNOWN_METHOD_SKIPPED:
        std::fprintf(err, "   skipping: %-22s  compression method %d\n", shown_name(t0).c_str(), static_cast<int>(n0));
        break;
    case event_code::ENCRYPTED_SKIPPED:
        std::fprintf(err, "   skipping: %-22s  encrypted (not supported)\n", shown_name(t0).c_str());
        break;
    case event_code::VOLUME_LABEL_SKIPPED:
        std::fprintf(err, "   skipping: %-22s  volume label\n", shown_name(t0).c_str());
        break;
    case event_code::OVERLAPPING_MEMBER:
        std::fprintf(err, "   skipping: %-22s  overlaps data of another member\n", shown_name(t0).c_str());
        break;
    case event_code::RECOMPENSATING: std::fprintf(err, "  (attempting to re-compensate)\n"); break;
    case event_code::BAD_MEMBER_OFFSET:
        std::fprintf(err, "file #%u:  bad zipfile offset (%s):  %ld\n", static_cast<unsigned>(n0), t0,
                     static_cast<long>(n1));
        break;
    case event_code::BAD_LOCAL_HEADER:
        std::fprintf(err, "\nfile #%u:  bad local header\n", static_cast<unsigned>(n0));
        break;
    case event_code::INVALID_RESPONSE:
        std::fprintf(err, "error:  invalid response [%c]\n", static_cast<char>(n0));
        break;
    case event_code::END_OF_INPUT_ASSUMING_NONE:
        std::fprintf(err, " NULL\n(assuming [N]one)\n");
        std::fflush(err);
        break;
    case event_code::TESTING_MEMBER:
        std::fprintf(out, "%8sing: %-22s  ", "test", shown_name(t0).c_str());
        std::fflush(out);
        break;
    case event_code::EXTRACTING_MEMBER:
        std::fprintf(out, "%8sing: %-22s  %s", "extract", shown_name(t0).c_str(), n0 ? "\r\n" : "");
        std::fflush(out);
        break;
    case event_code::PROGRESS:
        if (n0 < 0) std::fprintf(out, "\r%s: %-22s  ", t0, shown_name(t1).c_str());
        else std::fprintf(out, "\r%s: %-22s  %3d%%", t0, shown_name(t1).c_str(), static_cast<int>(n0));
        std::fflush(out);
        break;
    case event_code::INCOMPLETE_CODE:
        std::fputs(n0 == 0 ? "(incomplete l-tree)  " : "(incomplete d-tree)  ", err);
        break;
    case event_code::BAD_COMPRESSED_DATA:
        if (n0) std::fprintf(err, "  error:  invalid compressed data to inflate %s\n", shown_name(t0).c_str());
        else std::fprintf(err, "\n  error:  invalid compressed data to inflate\n");
        break;
    case event_code::UNKNOWN_METHOD: std::fprintf(err, "%s:  unknown compression method\n", shown_name(t0).c_str()); break;
    case event_code::BAD_CRC:
        if (n1) std::fprintf(err, "%-22s ", shown_name(t0).c_str());
        std::fprintf(err, " warning: file as bad CRC %08lx\n", as_ulong(n0));
        std::fflush(err);
        break;
    case event_code::MEMBER_DONE:
        std::fprintf(out, "\n");
        std::fflush(out);
        break;
    case event_code::MEMBER_TESTED_OK:
        std::fprintf(out, " OK\n");
        std::fflush(out);
        break;
    case event_code::CANNOT_CREATE: std::fprintf(err, "\nerror:  cannot create %s\n", shown_name(t0).c_str()); break;
    case event_code::ATTRIBUTES_NOT_SET: std::fprintf(err, "\nwarning:  file attributes may not be correct\n"); break;
    case event_code::CREATING_DIRECTORY: std::fprintf(out, "   creating: %s\n", shown_name(t0).c_str()); break;
    case event_code::CANT_CREATE_ROOT:
        std::fprintf(err, "checkdir:  can't create extraction directory: %s\n", t0);
        std::fflush(err);
        break;
    case event_code::NOT_A_DIRECTORY:
        std::fprintf(err,
                     "checkdir error:  %s exists but is not directory\n"
                     "                 unable to process %s.\n",
                     shown_name(t0).c_str(), shown_name(t1).c_str());
        std::fflush(err);
        break;
    case event_code::CANT_CREATE_DIRECTORY:
        std::fprintf(err,
                     "checkdir error:  can't create %s\n"
                     "                 unable to process %s.\n",
                     shown_name(t0).c_str(), shown_name(t1).c_str());
        std::fflush(err);
        break;
    case event_code::PATH_TOO_LONG:
        std::fprintf(err, "checkdir error:  path too long: %s\n", shown_name(t0).c_str());
        std::fflush(err);
        break;
    case event_code::PATH_TRUNCATED_NOTE:
        std::fprintf(err,
                     "checkdir warning:  path too long; truncating\n"
                     "                   %s\n"
                     "                -> %s\n",
                     shown_name(t0).c_str(), shown_name(t1).c_str());
        std::fflush(err);
        break;
    case event_code::NAME_CONVERSION_FAILED:
        std::fprintf(err, "mapname:  conversion of %s failed\n", shown_name(t0).c_str());
        break;
    case event_code::GIF_TEMP_NOT_OPENED: say_gif_failure(err, "Gif temp file can't be open"); break;
    case event_code::GIF_SCREEN_NOT_READ: say_gif_failure(err, "can't read screen header from gif"); break;
    case event_code::GIF_SCREEN_NOT_WRITTEN: say_gif_failure(err, "can't write screen header to gif"); break;
    case event_code::GIF_NO_SIGNATURE: say_gif_failure(err, "invalid QEL file (no signature)"); break;
    case event_code::GIF_IMAGE_NOT_READ: say_gif_failure(err, "can't read image header from gif"); break;
    case event_code::GIF_IMAGE_NOT_WRITTEN: say_gif_failure(err, "can't write image header to gif"); break;
    case event_code::GIF_NOT_COMPRESSED: say_gif_failure(err, "can't compress GIF data"); break;
    case event_code::GIF_BLOCK_NOT_READ: say_gif_failure(err, "can't read block object"); break;
    case event_code::GIF_OBJECT_BYTE_NOT_WRITTEN: say_gif_failure(err, "can't write object byte"); break;
    case event_code::GIF_OBJECT_DATA_NOT_READ: say_gif_failure(err, "can't read object data"); break;
    case event_code::GIF_OBJECT_DATA_NOT_WRITTEN: say_gif_failure(err, "can't write object data"); break;
    case event_code::GIF_ENDS_EARLY: say_gif_failure(err, "unexpect end of file in GIF data"); break;
    case event_code::GIF_STREAM_NOT_CLOSED: say_gif_failure(err, "can't close gif infile"); break;
    case event_code::GIF_STREAM_NOT_DELETED: say_gif_failure(err, "can't delete temp file (GIF)"); break;
    case event_code::GIF_NOT_RENAMED: say_gif_failure(err, "can't renamge GIF<->TEMP"); break;
    case event_code::GIF_EXTRA_BYTE:
        std::fprintf(err, "Warning: extra byte at pos %ld\n", static_cast<long>(n0));
        std::fflush(err);
        break;
    case event_code::ERRORS_DETECTED:
        std::fprintf(out, "At least one %serror was detected in %s.\n", n0 ? "warning-" : "", shown_name(t0).c_str());
        break;
    case event_code::ZERO_FILES_TESTED: std::fprintf(out, "Caution:  zero files tested in %s.\n", shown_name(t0).c_str()); break;
    case event_code::NO_ERRORS_DETECTED:
        std::fprintf(out, "No errors detected in %s for the %u file%s tested.\n", shown_name(t0).c_str(), static_cast<unsigned>(n0), plural(n0));
        break;
    case event_code::FILES_SKIPPED:
        std::fprintf(out, "%u file%s skipped because of unsupported compression or encoding.\n", static_cast<unsigned>(n0),
                    plural(n0));
        break;
    case event_code::LISTING_HEAD: {
        const char* head = " Length  Method    Size  Ratio   Date    Time   CRC-32     Name";
        const char* rule = " ------  ------    ----  -----   ----    ----   ------     ----";
        if (n0) std::fprintf(out, "%s (\"^\" ==> case\n%s   conversion)\n", head, rule);
        else std::fprintf(out, "%s\n%s\n", head, rule);
        break;
    }
    case event_code::LISTING_LINE:
        std::fprintf(out, "%7lu  %-7s %7lu %4s  %02u-%02u-%02u  %02u:%02u  %08lx  %c", as_ulong(n0), t0, as_ulong(n1), t1,
                    e.date.first, e.date.second, e.date.third, e.date.hour, e.date.minute, as_ulong(n2),
                    n3 ? '^' : ' ');
        std::fprintf(out, "%s\n", shown_name(e.text[2]).c_str());
        break;
    case event_code::LISTING_TOTALS:
        std::fprintf(out, " ------           ------  ---                              -------\n"
                    "%7lu          %7lu %4s                              %-7u\n",
                    as_ulong(n0), as_ulong(n1), t0, static_cast<unsigned>(n2));
        break;
    case event_code::REPORT_HEADER:
        if (n2) std::fprintf(out, "Archive:  %s   %ld   %d\n", shown_name(t0).c_str(), static_cast<long>(n0), static_cast<int>(n1));
        else
            std::fprintf(out, "Archive:  %s   %ld bytes   %d file%s\n", shown_name(t0).c_str(), static_cast<long>(n0),
                         static_cast<int>(n1),
                        plural(n1));
        break;
    case event_code::REPORT_LINE: std::fprintf(out, "%s%s\n", t0, shown_name(t1).c_str()); break;
    case event_code::REPORT_NAME: std::fprintf(out, "%s\n", shown_name(t0).c_str()); break;
    case event_code::REPORT_TOTALS: {
        int64_t r = n3;
        const char* sign = "";
        if (r < 0) {
            sign = "-";
            r = -r;
        }
        // The decimal is cut, not rounded: r is in tenths of a percent.
        std::fprintf(out, "%d file%s, %lu bytes uncompressed, %lu bytes compressed:  %s%d.%d%%\n", static_cast<int>(n0),
                    plural(n0), as_ulong(n1), as_ulong(n2), sign, static_cast<int>(r / 10), static_cast<int>(r % 10));
        break;
    }
    }
}

bool console_reporter::ask(question_code question, const char* name, char* answer, size_t size) {
    switch (question) {
    case question_code::OVERWRITE:
        std::fprintf(err, "Warning: %s already exist overwrite (y/n/A/N/r)?", shown_name(name).c_str());
        break;
    case question_code::NEW_NAME: std::fprintf(err, "new name: "); break;
    case question_code::VMS_FORMAT:
        std::fprintf(err, "\n%s:  stored in VMS format.  Extract anyway? (y/n) ", shown_name(name).c_str());
        break;
    case question_code::DISK_FULL:
        std::fprintf(err, "\n%s:  write error (disk full?).  Continue? (y/n/^C) ", shown_name(name).c_str());
        break;
    }
    std::fflush(err);
    if (in == nullptr || std::fgets(answer, static_cast<int>(size), in) == nullptr) {
        answer[0] = 0;
        return false;
    }
    if (question == question_code::NEW_NAME) {
        size_t length = std::strlen(answer);
        if (length > 0 && answer[length - 1] == '\n') answer[length - 1] = 0;
    }
    return true;
}

}  // namespace unqel
