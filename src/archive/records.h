#pragma once
#include <cstdint>

#include <memory>

#include "archive/archive_reader.h"
#include "unqel/reporter.hpp"
#include "archive/zip_layout.h"

namespace unqel {

// The end record is zip_end_fields; the older name stays for the code
// that still uses it.
using end_central_record_t = zip_end_fields;

// A central entry is zip_central_fields; a local header holds the entry
// fields alone.
using local_entry_header_t = zip_entry_fields;

// The name of the entry in hand, as read (and, once mapped, its output
// path): MEMBER_NAME_MAX bytes and a terminator.
constexpr int MEMBER_NAME_MAX = 1024;
using member_name_buffer = char[MEMBER_NAME_MAX + 1];

struct member_info;

// The fixed parts of the records, at the reader's position: 0, or
// STATUS_EARLY_EOF when the archive ends first.
int read_end_record(archive_reader& reader, zip_end_fields& end);              // 22 bytes
int read_central_entry(archive_reader& reader, zip_central_fields& entry);     // 42 bytes after a checked signature
int read_local_header(archive_reader& reader, local_entry_header_t& header);   // 26 bytes after a checked signature

// The variable-length fields behind them.
// `length` bytes passed over: 0, or STATUS_EARLY_EOF.
int skip_field(archive_reader& reader, uint32_t length);
// The entry's name into `name`, cut at MEMBER_NAME_MAX (a warning, status 1,
// the rest passed over; the cut and the name kept are among the reader's
// findings), with the reading rules of `facts` when given: names
// of hosts that keep upper case only folded to lower case, a volume label's
// eight characters and extension joined, a DOS directory's name ending in
// '/'. A nameless entry leaves `name` empty. 0, 1, or STATUS_EARLY_EOF.
int read_member_name(archive_reader& reader, uint16_t length, const member_info* facts, char* name);
// The entry's extra field into `field` (replacing what it held; released when
// `length` is 0). Without memory for it, a warning (among the reader's
// findings) and the field passed over.
int read_extra_field(archive_reader& reader, uint16_t length, std::unique_ptr<uint8_t[]>& field);
// A comment of `length` bytes handed to `to` a piece at a time (COMMENT_TEXT
// events, each piece at most TEXT_PIECE_SIZE bytes and ended at its first
// NUL), then COMMENT_END: 0, or STATUS_EARLY_EOF.
constexpr int TEXT_PIECE_SIZE = 65408;   // 64 KiB less 128, with a terminator behind
int read_comment(archive_reader& reader, uint16_t length, reporter& to);

// The walk over the central directory. Each header begins with its
// signature; after the last one the end record's should follow. With
// `whole`, fewer than four bytes read count as the archive's end; without
// it, only none do (the rest of the four then compare as zero bytes).
//
// The next central header's signature: STATUS_OK; STATUS_EARLY_EOF when the
// archive ends first; STATUS_SEVERE_ERROR, with "Error:  expected central
// file header signature not found (file #%u)." among the reader's findings,
// for other bytes.
int read_central_signature(archive_reader& reader, unsigned file_number, bool whole);
// The end record's signature after the last header: STATUS_OK;
// STATUS_EARLY_EOF when the archive ends first (the caller says whether that
// is noted); STATUS_WARNING, with "note:  didn't find end-of-central-dir
// signature at end of central dir." among the reader's findings, for other
// bytes.
int read_end_signature(archive_reader& reader, bool whole);

// A central entry's compressed size without an encryption header.
uint32_t compressed_data_size(const zip_central_fields& entry);
// Whether the central entry is a DOS volume label.
bool is_volume_label(const zip_central_fields& entry);
// Whether the central entry is a directory as MS-DOS archivers record one:
// size 0 and the directory attribute, from a host with DOS attributes,
// its name perhaps without the final '/'.
bool is_dos_directory(const zip_central_fields& entry);

}  // namespace unqel
