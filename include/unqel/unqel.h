/* The QEL archive reader as a library: open an archive, walk its entries
 * with the facts the central directory stores, read an entry into memory or
 * a sink of yours, test it, extract it or the whole archive under a
 * directory with the extractor's own name mapping and safety rules.
 *
 * Every call returns one of the UNQEL_* statuses (the extractor's exit
 * statuses, with the same numbers; no other number is returned); after a failure, unqel_error_message() holds the extractor's
 * own texts of what went wrong. An archive object is used by one thread at
 * a time; different archive objects may be used on different threads at
 * once. No call asks a question: overwriting is chosen by a parameter, and
 * an entry stored in VMS format is not extracted.
 *
 * A deflated entry may take its first distances from the bytes the entry
 * before it left (the extractor carries them from member to member):
 * unqel_extract_all() carries them as the extractor does; a single entry's
 * read, test or extraction starts from an empty dictionary. */
#ifndef UNQEL_UNQEL_H
#define UNQEL_UNQEL_H

#include <stddef.h>
#include <stdint.h>

/* The version of these headers; unqel_version() gives the library's. A
 * program built against one release may check at run time that it runs
 * with the same major and minor version. */
#define UNQEL_VERSION_MAJOR 0
#define UNQEL_VERSION_MINOR 3
#define UNQEL_VERSION_PATCH 0
#define UNQEL_VERSION_NUMBER (UNQEL_VERSION_MAJOR * 10000 + UNQEL_VERSION_MINOR * 100 + UNQEL_VERSION_PATCH)

#if defined(__GNUC__)
#define UNQEL_API __attribute__((visibility("default")))
#else
#define UNQEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    UNQEL_OK = 0,
    UNQEL_WARNING = 1,        /* warnings only */
    UNQEL_FORMAT_ERROR = 2,   /* damaged data: bad CRC, bad compressed data, bad headers */
    UNQEL_SEVERE_ERROR = 3,   /* the directory or a member not where the records say */
    UNQEL_NO_MEMORY = 4,      /* out of memory, wherever (the extractor's 4 and 5 alike) */
    UNQEL_NO_ARCHIVE = 9,     /* missing, unreadable, or not an archive */
    UNQEL_BAD_ARGUMENT = 10,  /* an index out of range, a null pointer */
    UNQEL_NOTHING_DONE = 11,  /* the entry was skipped (method, encryption, version) or nothing matched */
    UNQEL_WRITE_FAILED = 50,  /* an output file could not be created or written, or the sink stopped */
    UNQEL_EARLY_EOF = 51      /* the archive ends too early */
};

/* unqel_read() flags: the stored bytes of a GIF entry (its stored-GIF
 * stream) rather than the GIF89a file the extractor makes of them. */
#define UNQEL_READ_RAW 1
/* The entry's data as it stands in the archive, not decoded: the
 * compressed_size bytes (of unqel_entry) after its local header's name and
 * extra field, a raw deflate stream for method 8, the bytes themselves for
 * method 0, as stored for any other. Nothing is checked against the CRC or
 * the uncompressed size, and no entry is refused for its method, version or
 * encryption: an encrypted entry gives its encrypted bytes, the 12-byte
 * encryption header first. The data descriptor of an entry that has one
 * (flags bit 8) follows those bytes and is not part of them; its sizes and
 * CRC are the central directory's, as in unqel_entry. The bytes go to the
 * sink in pieces of at most 32768; an archive that ends before the last of
 * them is UNQEL_EARLY_EOF. It includes what UNQEL_READ_RAW asks (a GIF
 * entry's stored bytes). */
#define UNQEL_READ_COMPRESSED 2

typedef struct unqel_archive unqel_archive;

/* An entry as its central directory record stores it. The pointers stay
 * valid until the archive is closed. `struct_size` is sizeof the library's
 * own struct: a later version appends fields only, so a program reads the
 * fields its header knows, and gets every entry from unqel_entry_at()
 * rather than by stepping a pointer. */
typedef struct unqel_entry {
    size_t struct_size;
    const char* name;               /* the stored name's bytes, NUL-terminated */
    size_t name_length;
    const unsigned char* extra;     /* the central extra field */
    size_t extra_length;
    const char* comment;            /* the entry's comment, NUL-terminated */
    size_t comment_length;
    uint8_t version_made_by;        /* the version of the software that made it, times ten */
    uint8_t host_system;            /* 0 MS-DOS, 3 Unix, ... */
    uint8_t version_needed;
    uint8_t version_needed_host;
    uint16_t flags;                 /* general-purpose bits: 1 encrypted, 8 data descriptor */
    uint16_t method;                /* 0 stored, 8 deflated */
    uint16_t dos_time;
    uint16_t dos_date;
    uint32_t crc32;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint16_t disk_start;
    uint16_t internal_attributes;
    uint32_t external_attributes;
    uint32_t local_header_offset;
    int is_directory;               /* the name ends in '/', or a DOS directory entry */
    /* Extracted as a GIF89a file made from its stored-GIF stream, and so
     * read too: the file name the extractor writes for the stored name ends
     * in .gif or .GIF (so "v.gif;1", written as "v.gif", is one; "a.gif/"
     * and other directories are not). */
    int is_gif;
} unqel_entry;

/* Takes `size` bytes of an entry's data: 0 to go on, nonzero to stop. A
 * stop ends the decoding at once (no more of the entry is decoded) and the
 * read returns UNQEL_WRITE_FAILED, with a message that says so and gives
 * the value returned. A sink may read other entries of the same archive
 * (each read keeps its own position in the file); it may not close the
 * archive. */
typedef int (*unqel_sink)(void* context, const void* bytes, size_t size);

/* "0.3.0" */
UNQEL_API const char* unqel_version(void);
/* UNQEL_VERSION_NUMBER of the library. */
UNQEL_API int unqel_version_number(void);

UNQEL_API int unqel_open(const char* path, unqel_archive** archive);
/* The descriptor is duplicated: the caller keeps and closes its own. Every
 * archive object reads by position (pread) and never moves the offset the
 * duplicates share: the caller's own offset stays where it was, and several
 * objects opened from one descriptor may be used on different threads at
 * once. The descriptor must be a regular file's, open for reading. */
UNQEL_API int unqel_open_fd(int fd, unqel_archive** archive);
/* An archive in memory: `size` bytes at `data`, which stay there, unchanged,
 * until the archive and every object reopened from it are closed (nothing
 * is copied). Extraction, reads and tests work as from a file. */
UNQEL_API int unqel_open_memory(const void* data, size_t size, unqel_archive** archive);
/* An archive read through the caller's function: up to `n` bytes at
 * `offset` into `into`; it returns the bytes read (fewer only at the end of
 * the `size` bytes), 0 at the end, or a negative number on an error (the
 * errno value, negated, gives the message its reason). The function and
 * `context` stay usable until the archive is closed; reads by position
 * only, so it may be called for two streams in turn. */
typedef long (*unqel_read_at)(void* context, void* into, size_t n, uint64_t offset);
UNQEL_API int unqel_open_reader(unqel_read_at read_at, void* context, uint64_t size, unqel_archive** archive);
UNQEL_API void unqel_close(unqel_archive* archive);

/* The messages of the archive's last call that failed or warned, or "":
 * the extractor's texts, or the library's own words with the operating
 * system's reason ("cannot read entry 3: Input/output error"). A failing
 * call on an archive always leaves a message. */
UNQEL_API const char* unqel_error_message(const unqel_archive* archive);

UNQEL_API const char* unqel_archive_comment(const unqel_archive* archive, size_t* length);
UNQEL_API size_t unqel_entry_count(const unqel_archive* archive);
/* Null for an index out of range. */
UNQEL_API const unqel_entry* unqel_entry_at(const unqel_archive* archive, size_t index);
/* The first entry whose stored name is exactly the `length` bytes at `name`
 * (no case folding, no name mapping): UNQEL_OK with its index, or
 * UNQEL_NOTHING_DONE when no entry has that name. */
UNQEL_API int unqel_find_entry(const unqel_archive* archive, const char* name, size_t length, size_t* index);

/* The pull read: an entry opened as a stream, read into the caller's
 * buffers as much as each read asks, closed. The bytes, pieces and checks
 * are those of unqel_read() (flags likewise: UNQEL_READ_RAW, and
 * UNQEL_READ_COMPRESSED, whose stream holds no decoder), and the
 * decoding runs inside the reads, on the caller's thread: a deflated entry
 * is inflated a 32 KiB window at a time, so a stream holds about 600 KiB
 * whatever the entry's size. A GIF entry (unless raw) is decoded and
 * reassembled in memory at its first read, then served from there. The
 * archive must outlive its streams; streams of one archive are used on the
 * archive's thread, and any number may be open at once. */
typedef struct unqel_stream unqel_stream;
UNQEL_API int unqel_entry_open(unqel_archive* archive, size_t index, int flags, unqel_stream** stream);
/* Up to `n` bytes into `buffer`: the number read (fewer than `n` only at
 * the end or before a failure), 0 at the end once the CRC and the size have
 * been checked, or a negative UNQEL_* status (-UNQEL_FORMAT_ERROR, ...)
 * with unqel_stream_error_message() saying why; after a failure every read
 * returns it again. A read of 0 bytes returns 0 and does nothing. */
UNQEL_API long unqel_entry_read(unqel_stream* stream, void* buffer, size_t n);
/* The stream's last failure's message, or "". */
UNQEL_API const char* unqel_stream_error_message(const unqel_stream* stream);
UNQEL_API void unqel_entry_close(unqel_stream* stream);

/* The entry's data, checked against its CRC, handed to `sink` in pieces of
 * at most 32768 bytes (a GIF entry's GIF89a file in pieces of at most
 * 16384). Never more than the entry's recorded uncompressed size: data that
 * goes on beyond it ends the read there with UNQEL_FORMAT_ERROR (the pieces
 * up to the size have gone to the sink). A GIF entry is decoded whole and
 * checked against its CRC before the first byte of its GIF goes out, then
 * reassembled in memory: no file or directory is made, whatever its name
 * and TMPDIR. With UNQEL_READ_COMPRESSED the entry's stored bytes instead,
 * as that flag says. A deflated entry of 8 MB of compressed bytes or more
 * is decoded on threads of the call's own (as many as UNQEL_THREADS in the
 * environment says, else the processors the process may run on; from four
 * on), to the same bytes, pieces and status; `sink` is called on the
 * caller's thread. unqel_read_alloc() and unqel_test() do the same. */
UNQEL_API int unqel_read(unqel_archive* archive, size_t index, int flags, unqel_sink sink, void* context);
/* The same into a buffer of the library's (release it with unqel_free). */
UNQEL_API int unqel_read_alloc(unqel_archive* archive, size_t index, int flags, void** data, size_t* size);
UNQEL_API void unqel_free(void* data);
/* Decodes the entry and checks its CRC and its recorded size, writing
 * nothing. */
UNQEL_API int unqel_test(unqel_archive* archive, size_t index);
/* Extracts under `directory` (created when missing) as the extractor would,
 * with its date, time and attributes; an existing file is replaced only
 * with `overwrite`. `directory` is opened once (it may be a link); below
 * it no link is followed and every file is made, renamed and removed
 * relative to its own directory's descriptor, so nothing is written outside
 * `directory`, whatever another process does to the tree meanwhile. */
UNQEL_API int unqel_extract(unqel_archive* archive, size_t index, const char* directory, int overwrite);
/* What unqel_extract_with_outcome() did with the entry. */
enum {
    UNQEL_ENTRY_WRITTEN = 0,   /* its file (or directory) was made */
    UNQEL_ENTRY_KEPT = 1,      /* a file of its name existed and was kept (no overwrite) */
    UNQEL_ENTRY_SKIPPED = 2,   /* not extracted: the message says why (method, encryption, a volume label, ...) */
    UNQEL_ENTRY_FAILED = 3     /* its extraction failed: the status and the message say how */
};
/* unqel_extract() with what became of the entry in *outcome. A kept file
 * returns UNQEL_OK with the message "NAME: kept, the file exists". */
UNQEL_API int unqel_extract_with_outcome(unqel_archive* archive, size_t index, const char* directory, int overwrite,
                                         int* outcome);
UNQEL_API int unqel_extract_all(unqel_archive* archive, const char* directory, int overwrite);
/* Told by unqel_extract_all_with_outcomes() of one entry once it is done:
 * its index, what became of it (UNQEL_ENTRY_*), its status (that of
 * unqel_extract_with_outcome()) and its messages, or "" (the text is valid
 * during the call only). */
typedef void (*unqel_outcome_sink)(void* context, size_t index, int outcome, int status, const char* message);
/* Extracts every entry under `directory`, in the directory's order, as
 * unqel_extract_with_outcome() would each, with one difference: a deflated
 * entry may take its first distances from the entry before it, as in
 * unqel_extract_all(). `on_entry` is called once for every entry, in that
 * order, so that written, kept, skipped and failed entries are told apart.
 * Returns the worst status of the entries not skipped; UNQEL_WARNING when
 * some were skipped and the others went well, UNQEL_NOTHING_DONE when all
 * were skipped (or the archive has none). The archive's message holds
 * every entry's messages. A directory that cannot be made or opened is
 * refused before any entry, and `on_entry` is not called. */
UNQEL_API int unqel_extract_all_with_outcomes(unqel_archive* archive, const char* directory, int overwrite,
                                              unqel_outcome_sink on_entry, void* context);

/* unqel_open() (with a path) or unqel_open_fd() (with a null path) that
 * also hands back the messages when the archive cannot be opened or opens
 * with warnings: *message is then a NUL-terminated text of the library's
 * (release it with unqel_free), else null. A path that cannot be opened
 * gives its reason ("x.qel: No such file or directory", "Permission
 * denied", "Is a directory"), a file that is no archive "x.qel: not an
 * archive: no end record". */
UNQEL_API int unqel_open_with_message(const char* path, int fd, unqel_archive** archive, char** message);
/* Another archive object over the same open file (the same file even when
 * its name now leads elsewhere), over a duplicate of the object's
 * descriptor; reading by position, the two may be used on two threads at
 * once. Its directory is read again. */
UNQEL_API int unqel_reopen(const unqel_archive* archive, unqel_archive** copy);
/* The bytes in front of the archive proper (a program glued before it), by
 * which every offset the records give is moved in the file; negative when
 * bytes are missing at the start. */
UNQEL_API int64_t unqel_bytes_in_front(const unqel_archive* archive);
/* Whether reads, tests and extractions of the entry decode it: UNQEL_OK,
 * or UNQEL_NOTHING_DONE, with the extractor's notice as the message, for
 * an entry they skip (a method other than stored or deflated, encryption,
 * a newer version needed, VMS format), which they report as
 * UNQEL_NOTHING_DONE too. */
UNQEL_API int unqel_entry_supported(unqel_archive* archive, size_t index);

#ifdef __cplusplus
}
#endif

#endif
