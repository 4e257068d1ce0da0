#pragma once
// Run statuses. Every operation that can fail returns one of these; an
// archive keeps the worst of its members, the run the worst of its archives.

namespace unqel {

constexpr int STATUS_OK = 0;                 // also after a requested screen or a signal
constexpr int STATUS_WARNING = 1;            // warnings only
constexpr int STATUS_FORMAT_ERROR = 2;       // archive damage that processing survives
constexpr int STATUS_SEVERE_ERROR = 3;       // directory or member not where the records say
constexpr int STATUS_NO_MEMORY = 4;          // start-up buffers
// The extraction pass takes one table (the file stretches its members
// used); 6 stays in the vocabulary (and the manual) for the member that
// could run out of memory, where this build allocates nothing.
constexpr int STATUS_NO_MEMORY_PASS = 5;     // extraction pass
constexpr int STATUS_NO_MEMORY_MEMBER = 6;   // one member's decoding
constexpr int STATUS_NO_ARCHIVE = 9;         // missing, unopenable or not an archive
constexpr int STATUS_BAD_OPTIONS = 10;       // option error, or -d without a directory
constexpr int STATUS_NOTHING_MATCHED = 11;   // no member selected
constexpr int STATUS_DISK_FULL = 50;         // output cannot be created or written
constexpr int STATUS_EARLY_EOF = 51;         // archive or stored-GIF stream ended too early
constexpr int STATUS_IS_DIRECTORY = 76;      // a named archive was a directory

}  // namespace unqel
