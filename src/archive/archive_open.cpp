#include "archive/archive_open.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/records.h"
#include "unqel/reporter.hpp"
#include "core/status.h"

namespace unqel {

namespace {

// With a tail of at most 18 bytes, a record that ends at the file's end
// begins at least 4 bytes before the tail (22 - 18): its signature lies
// wholly in the block before, and the tail need not be read.
constexpr int LONGEST_UNREAD_TAIL = END_RECORD_SIZE - 4;

// Read `n` bytes at file offset `at` into the block; the number read.
ssize_t read_block_at(archive_reader& reader, int64_t at, size_t n) {
    if (!reader.move_read_position(at)) return -1;
    reader.block_start = at;
    size_t got = 0;
    while (got < n) {
        const long r = reader.read_on(reader.block + got, n - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// The end signature at block[p] (the hold bytes serve for p near the end).
bool end_signature_at(const archive_reader& reader, int p) {
    const uint8_t* b = reader.block + p;
    return b[0] == 'P' && std::memcmp(b + 1, END_SIGNATURE + 1, 3) == 0;
}

int scan_back(const archive_reader& reader, int from) {
    for (int p = from; p >= 0; --p)
        if (end_signature_at(reader, p)) return p;
    return -1;
}

void keep_hold_bytes(archive_reader& reader) { std::memcpy(reader.block + INPUT_BLOCK_SIZE, reader.block, 3); }

// Report a failed positioning in the central directory.
int seek_failure(archive_reader& reader, reporter& to, seek_result outcome) {
    close_archive(reader);
    if (outcome == seek_result::BEFORE_START) {
        say(to, event_code::SEEK_BEFORE_ARCHIVE, reader.name);
        return STATUS_SEVERE_ERROR;
    }
    return STATUS_EARLY_EOF;
}

}  // namespace

int find_end_record(archive_reader& reader, int64_t search_limit, zip_end_fields& end, int64_t& end_offset) {
    const int64_t length = reader.length;
    int found = -1;
    ssize_t bytes = 0;
    std::memset(reader.block + INPUT_BLOCK_SIZE, 0, HOLD_BYTES);

    if (length <= INPUT_BLOCK_SIZE) {
        bytes = read_block_at(reader, 0, static_cast<size_t>(length));
        reader.block_start = 0;
        if (bytes < length) return STATUS_FORMAT_ERROR;
        found = scan_back(reader, static_cast<int>(length - END_RECORD_SIZE));
    } else {
        const int tail = static_cast<int>(length % INPUT_BLOCK_SIZE);
        if (tail > LONGEST_UNREAD_TAIL) {
            bytes = read_block_at(reader, length - tail, static_cast<size_t>(tail));
            if (bytes < tail) return STATUS_FORMAT_ERROR;
            found = scan_back(reader, tail - END_RECORD_SIZE);
            keep_hold_bytes(reader);
        } else {
            // Too short to hold a whole record: nothing to read, and the
            // hold area holds nothing a comparison could match.
            reader.block_start = length - tail;
        }
        const int64_t blocks = (search_limit - tail + INPUT_BLOCK_SIZE - 1) / INPUT_BLOCK_SIZE;
        for (int64_t k = 0; found < 0 && k < blocks; ++k) {
            int64_t at = reader.block_start - INPUT_BLOCK_SIZE;
            if (at < 0) break;
            bytes = read_block_at(reader, at, INPUT_BLOCK_SIZE);
            if (bytes < INPUT_BLOCK_SIZE) return STATUS_FORMAT_ERROR;
            found = scan_back(reader, INPUT_BLOCK_SIZE - 1);
            keep_hold_bytes(reader);
        }
    }
    if (found < 0) return STATUS_FORMAT_ERROR;

    reader.next = reader.block + found;
    reader.count = static_cast<int16_t>(bytes - found);
    end_offset = reader.block_start + found;
    if (read_end_record(reader, end) != 0) return STATUS_EARLY_EOF;
    return STATUS_OK;
}

int show_archive_comment(archive_reader& reader, const zip_end_fields& end, reporter& to) {
    const bool truncated = end.comment_length != 0 && read_comment(reader, end.comment_length, to) != 0;
    tell_reader_findings(reader, to);
    if (truncated) {
        say(to, event_code::COMMENT_TRUNCATED);
        return STATUS_WARNING;
    }
    return STATUS_OK;
}

int begin_archive(archive_reader& reader, bool& executable) {
    const char* name = reader.name;
    struct stat status_of_file;
    // The name is opened as it stands: a pattern that matched no file is
    // tried as a file name of its own, and the names a pattern expanded to
    // are never patterns again.
    if (::stat(name, &status_of_file) != 0) return STATUS_NO_ARCHIVE;
    if (S_ISDIR(status_of_file.st_mode)) return STATUS_IS_DIRECTORY;
    reader.length = static_cast<int64_t>(status_of_file.st_size);
    executable = (status_of_file.st_mode & 0111) != 0;

    if (open_archive(reader) != 0) return STATUS_NO_ARCHIVE;
    reader.block_start = 0;
    reader.next = reader.block;
    reader.count = 0;
    reader.extra_bytes = 0;
    return STATUS_OK;
}

int locate_central_directory(archive_reader& reader, const zip_end_fields& end, int64_t end_offset, bool report_mode,
                             reporter& to, int status, bool& ready) {
    const char* name = reader.name;
    ready = false;
    if (!report_mode) {
        if (end.this_disk != 0) status = STATUS_WARNING;
    } else if (end.this_disk != end.central_disk) {
        say(to, event_code::CENTRAL_ON_OTHER_DISK);
        close_archive(reader);
        return STATUS_NOTHING_MATCHED;
    }

    // Where the directory starts, in 64 bits like every file position.
    int64_t central = end.central_offset;
    reader.extra_bytes = end_offset - central_end_offset(end);
    if (reader.extra_bytes < 0) {
        say(to, event_code::MISSING_BYTES, name, nullptr, -reader.extra_bytes);
        status = STATUS_FORMAT_ERROR;
    } else if (reader.extra_bytes > 0) {
        if (end.central_offset == 0 && end.central_size != 0) {
            // The archive was written with its directory offset left at 0.
            say(to, event_code::NULL_CENTRAL_OFFSET, name);
            central = reader.extra_bytes;
            reader.extra_bytes = 0;
            status = STATUS_FORMAT_ERROR;
        } else {
            // A stub in front (a self-extracting header, a mail header).
            say(to, event_code::EXTRA_BYTES_IN_FRONT, name, nullptr, reader.extra_bytes);
            if (status < STATUS_WARNING) status = STATUS_WARNING;
        }
    }

    if (central_end_offset(end) == 0 && end.central_size == 0) {
        if (report_mode) say(to, event_code::EMPTY_ARCHIVE_REPORT);
        else say(to, event_code::EMPTY_ARCHIVE, name);
        close_archive(reader);
        return status > STATUS_WARNING ? status : STATUS_WARNING;
    }

    uint8_t signature[4];
    seek_result outcome = seek_archive(reader, central);
    if (outcome != seek_result::OK) return seek_failure(reader, to, outcome);
    const bool first_found = read_block(reader, signature, 4) != 0 && signature_is(signature, CENTRAL_SIGNATURE);
    tell_reader_findings(reader, to);
    if (!first_found) {
        // Some writers record a central directory longer than it is, which
        // makes the correction look negative: try again without it.
        int64_t kept = reader.extra_bytes;
        reader.extra_bytes = 0;
        outcome = seek_archive(reader, central);
        if (outcome != seek_result::OK) return seek_failure(reader, to, outcome);
        const bool found = read_block(reader, signature, 4) != 0 && signature_is(signature, CENTRAL_SIGNATURE);
        tell_reader_findings(reader, to);
        if (!found) {
            say(to, event_code::CENTRAL_START_NOT_FOUND, name);
            close_archive(reader);
            return STATUS_SEVERE_ERROR;
        }
        say(to, event_code::CENTRAL_TOO_LONG, name, nullptr, -kept);
        status = STATUS_FORMAT_ERROR;
    }
    outcome = seek_archive(reader, central);
    if (outcome != seek_result::OK) return seek_failure(reader, to, outcome);
    ready = true;
    return status;
}

}  // namespace unqel
