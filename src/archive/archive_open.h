#pragma once
#include <cstdint>

#include "archive/archive_reader.h"
#include "archive/records.h"

namespace unqel {

constexpr int64_t END_SEARCH_LIMIT = 66000;   // extract mode: a comment of at most 64 KiB and the record

// Opens the archive named in reader.name (after checking that it is a
// file): STATUS_OK, STATUS_NO_ARCHIVE or STATUS_IS_DIRECTORY. `executable`
// tells whether its mode has execute bits. A file that cannot be opened
// leaves "can't open" among the reader's findings.
int begin_archive(archive_reader& reader, bool& executable);
// After the end record: the disk checks, the correction for bytes in front
// or missing, the empty archive, and the reader placed at the first central
// header (with the compensation for a too-long central directory).
// `ready` is true when a pass can start; otherwise the archive is closed
// and the status is the archive's.
// Vistrel mode (`report_mode`) wants the directory on the end record's disk.
// `end_offset` is the file offset where find_end_record found the record.
// The reader's findings on the way (a read error) are told to `to` in
// their place among its own.
int locate_central_directory(archive_reader& reader, const zip_end_fields& end, int64_t end_offset, bool report_mode,
                             reporter& to, int status, bool& ready);
// The end record within `search_limit` bytes of the file's end, read into
// `end`, its file offset into `end_offset`: STATUS_OK, STATUS_FORMAT_ERROR
// when there is none (the caller says so), STATUS_EARLY_EOF. A read error
// is left among the reader's findings.
int find_end_record(archive_reader& reader, int64_t search_limit, zip_end_fields& end, int64_t& end_offset);
// The archive comment, when there is one: STATUS_OK, or STATUS_WARNING after
// its truncation was reported (a read error told to `to` before it).
int show_archive_comment(archive_reader& reader, const zip_end_fields& end, reporter& to);

}  // namespace unqel
