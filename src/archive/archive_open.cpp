#include "archive/archive_open.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive_input.h"
#include "archive/records.h"
#include "core/run_state.h"
#include "core/status.h"

namespace unqel {

namespace {

// With a tail of at most 18 bytes, a record that ends at the file's end
// begins at least 4 bytes before the tail (22 - 18): its signature lies
// wholly in the block before, and the tail need not be read.
constexpr int LONGEST_UNREAD_TAIL = END_RECORD_SIZE - 4;

// Read `n` bytes at file offset `at` into the block; the number read.
ssize_t read_block_at(int64_t at, size_t n) {
    off_t reached = ::lseek(archive_input.handle, static_cast<off_t>(at), SEEK_SET);
    if (reached < 0) return -1;
    archive_input.block_start = static_cast<int64_t>(reached);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(archive_input.handle, archive_input.block + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// The end signature at block[p] (the hold bytes serve for p near the end).
bool end_signature_at(int p) {
    const uint8_t* b = archive_input.block + p;
    return b[0] == 'P' && std::memcmp(b + 1, END_SIGNATURE + 1, 3) == 0;
}

int scan_back(int from) {
    for (int p = from; p >= 0; --p)
        if (end_signature_at(p)) return p;
    return -1;
}

void keep_hold_bytes() { std::memcpy(archive_input.block + INPUT_BLOCK_SIZE, archive_input.block, 3); }

int end_record_not_found() {
    if (run_options.quiet_level != 0 || (run_options.report_mode && !run_options.report_header_on))
        std::fprintf(stderr, "[%s]\n", shown_name(archive_input.name).c_str());
    std::fprintf(stderr, "  NOT QELFILE, end-of-central-directory signature not found.\n\n");
    return STATUS_FORMAT_ERROR;
}

// Report a failed positioning in the central directory.
int seek_failure(int outcome) {
    close_archive();
    if (outcome == SEEK_BEFORE_START) {
        std::fprintf(stderr, "Error: %s  attempt to seek before beginning of zipfile\n", shown_name(archive_input.name).c_str());
        return STATUS_SEVERE_ERROR;
    }
    return STATUS_EARLY_EOF;
}

}  // namespace

int find_end_record(int64_t search_limit) {
    const int64_t length = archive_input.length;
    int found = -1;
    ssize_t bytes = 0;
    std::memset(archive_input.block + INPUT_BLOCK_SIZE, 0, HOLD_BYTES);

    if (length <= INPUT_BLOCK_SIZE) {
        bytes = read_block_at(0, static_cast<size_t>(length));
        archive_input.block_start = 0;
        if (bytes < length) return end_record_not_found();
        found = scan_back(static_cast<int>(length - END_RECORD_SIZE));
    } else {
        const int tail = static_cast<int>(length % INPUT_BLOCK_SIZE);
        if (tail > LONGEST_UNREAD_TAIL) {
            bytes = read_block_at(length - tail, static_cast<size_t>(tail));
            if (bytes < tail) return end_record_not_found();
            found = scan_back(tail - END_RECORD_SIZE);
            keep_hold_bytes();
        } else {
            // Too short to hold a whole record: nothing to read, and the
            // hold area holds nothing a comparison could match.
            archive_input.block_start = length - tail;
        }
        const int64_t blocks = (search_limit - tail + INPUT_BLOCK_SIZE - 1) / INPUT_BLOCK_SIZE;
        for (int64_t k = 0; found < 0 && k < blocks; ++k) {
            int64_t at = archive_input.block_start - INPUT_BLOCK_SIZE;
            if (at < 0) break;
            bytes = read_block_at(at, INPUT_BLOCK_SIZE);
            if (bytes < INPUT_BLOCK_SIZE) return end_record_not_found();
            found = scan_back(INPUT_BLOCK_SIZE - 1);
            keep_hold_bytes();
        }
    }
    if (found < 0) return end_record_not_found();

    archive_input.next = archive_input.block + found;
    archive_input.count = static_cast<int16_t>(bytes - found);
    end_central_record.end_record_offset = archive_input.block_start + found;
    if (read_end_record() != 0) return STATUS_EARLY_EOF;
    return STATUS_OK;
}

int show_archive_comment() {
    const run_options_record& o = run_options;
    if (end_central_record.comment_length != 0 &&
        (o.comment_level > 0 || (o.comment_level == 0 && o.quiet_level == 0))) {
        if (read_string(end_central_record.comment_length, STRING_SHOW) != 0) {
            std::fprintf(stderr, "\ncaution:  zipfile comment truncated\n");
            return STATUS_WARNING;
        }
    }
    return STATUS_OK;
}

int begin_archive(bool& executable) {
    const char* name = archive_input.name;
    struct stat status_of_file;
    // The name is opened as it stands: a pattern that matched no file is
    // tried as a file name of its own, and the names a pattern expanded to
    // are never patterns again.
    if (::stat(name, &status_of_file) != 0) return STATUS_NO_ARCHIVE;
    if (S_ISDIR(status_of_file.st_mode)) return STATUS_IS_DIRECTORY;
    archive_input.length = static_cast<int64_t>(status_of_file.st_size);
    executable = (status_of_file.st_mode & 0111) != 0;

    if (open_archive() != 0) return STATUS_NO_ARCHIVE;
    archive_input.block_start = 0;
    archive_input.next = archive_input.block;
    archive_input.count = 0;
    archive_input.extra_bytes = 0;

    if (!run_options.report_mode && run_options.quiet_level == 0) std::printf("Archive:  %s\n", shown_name(name).c_str());
    return STATUS_OK;
}

int locate_central_directory(int status, bool& ready) {
    const run_options_record& o = run_options;
    const shown_text shown = shown_name(archive_input.name);
    const char* name = shown.c_str();
    ready = false;
    end_central_record_t& end = end_central_record;
    if (!o.report_mode) {
        if (end.this_disk != 0) status = STATUS_WARNING;
    } else if (end.this_disk != end.central_disk) {
        std::fprintf(stderr, "central zipfile directory not found.\n");
        close_archive();
        return STATUS_NOTHING_MATCHED;
    }

    // Where the directory starts, in 64 bits like every file position.
    int64_t central = end.central_offset;
    archive_input.extra_bytes = end.end_record_offset - end.expected_end_offset;
    if (archive_input.extra_bytes < 0) {
        std::fprintf(stderr, "Error: %s  missing %ld bytes in zipfile\n", name,
                     -static_cast<long>(archive_input.extra_bytes));
        status = STATUS_FORMAT_ERROR;
    } else if (archive_input.extra_bytes > 0) {
        if (end.central_offset == 0 && end.central_size != 0) {
            // The archive was written with its directory offset left at 0.
            std::fprintf(stderr, "Error: %s  NULL central directory offset\n", name);
            central = archive_input.extra_bytes;
            archive_input.extra_bytes = 0;
            status = STATUS_FORMAT_ERROR;
        } else {
            // A stub in front (a self-extracting header, a mail header).
            std::fprintf(stderr, "warning [%s]:  extra %ld bytes at beginning or within zipfile\n", name,
                         static_cast<long>(archive_input.extra_bytes));
            if (status < STATUS_WARNING) status = STATUS_WARNING;
        }
    }

    if (end.expected_end_offset == 0 && end.central_size == 0) {
        if (o.report_mode) std::printf("Empty zipfile.\n");
        else std::fprintf(stderr, "warning [%s]:  zipfile is empty\n", name);
        close_archive();
        return status > STATUS_WARNING ? status : STATUS_WARNING;
    }

    uint8_t signature[4];
    int outcome = seek_archive(central);
    if (outcome != SEEK_OK) return seek_failure(outcome);
    if (read_block(signature, 4) == 0 || !signature_is(signature, CENTRAL_SIGNATURE)) {
        // Some writers record a central directory longer than it is, which
        // makes the correction look negative: try again without it.
        int64_t kept = archive_input.extra_bytes;
        archive_input.extra_bytes = 0;
        outcome = seek_archive(central);
        if (outcome != SEEK_OK) return seek_failure(outcome);
        if (read_block(signature, 4) == 0 || !signature_is(signature, CENTRAL_SIGNATURE)) {
            std::fprintf(stderr, "Error: %s  start of central directory not found\n", name);
            close_archive();
            return STATUS_SEVERE_ERROR;
        }
        std::fprintf(stderr,
                     "Error: %s:  reported length of central directory is\n  %ld bytes too long (Atari STZip zipfile?  "
                     "Borvath ZIPSPLIT 1.1\n  zipfile?).  Compensating...\n",
                     name, -static_cast<long>(kept));
        status = STATUS_FORMAT_ERROR;
    }
    outcome = seek_archive(central);
    if (outcome != SEEK_OK) return seek_failure(outcome);
    ready = true;
    return status;
}

}  // namespace unqel
