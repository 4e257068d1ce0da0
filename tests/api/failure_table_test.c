/* Every failing call of the library, over archives that are damaged,
 * missing or unreadable, returns one of the documented statuses and leaves
 * a message that is not empty and names no path but the caller's (the
 * archive's, the extraction directory) and the entries' names; the
 * opening's reasons are the system's own.
 * Written in C, as an embedder's program is: it includes only unqel.h.
 * Usage: failure_table_test SEED_DIR (the library's fuzz seeds). */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unqel/unqel.h"

static int failures_checked = 0;
static int faults = 0;

static int documented(int status) {
    static const int known[] = {UNQEL_OK,        UNQEL_WARNING,      UNQEL_FORMAT_ERROR, UNQEL_SEVERE_ERROR,
                                UNQEL_NO_MEMORY, UNQEL_NO_ARCHIVE,   UNQEL_BAD_ARGUMENT, UNQEL_NOTHING_DONE,
                                UNQEL_WRITE_FAILED, UNQEL_EARLY_EOF};
    for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
        if (known[i] == status) return 1;
    return 0;
}

/* What a message may name as a path: the archive's path as the caller gave
 * it (none for a descriptor or memory) and the extraction directory. */
static const char* named_archive = NULL;
static const char* named_directory = NULL;

static int starts_with(const char* text, const char* prefix) {
    return prefix != NULL && strncmp(text, prefix, strlen(prefix)) == 0;
}

/* The extractor's temporary GIF file's leaf name: "G" and six letters or
 * digits. */
static int temporary_name(const char* word, size_t length) {
    if (length != 7 || word[0] != 'G') return 0;
    for (size_t i = 1; i < 7; ++i)
        if (!((word[i] >= 'A' && word[i] <= 'Z') || (word[i] >= 'a' && word[i] <= 'z') || (word[i] >= '0' && word[i] <= '9')))
            return 0;
    return 1;
}

/* A message names the caller's paths and the entries' names only: every
 * absolute path in it starts with the archive's path or the extraction
 * directory, and none of its words is a temporary file's name or a
 * descriptor's path below /proc. */
static void check_paths(const char* source, const char* call, size_t index, const char* message) {
    if (message == NULL) return;
    if (strstr(message, "/proc/") != NULL) {
        printf("%s: %s(%zu) names a descriptor's path: \"%s\"\n", source, call, index, message);
        ++faults;
    }
    static const char* const BEFORE_PATH = " \t\n[(\"'";
    static const char* const WORD_END = " \t\n[]()\"':/,";
    for (const char* at = message; *at != '\0'; ++at) {
        const int word_start = at == message || strchr(BEFORE_PATH, at[-1]) != NULL || at[-1] == '/';
        if (*at == '/' && (at == message || strchr(BEFORE_PATH, at[-1]) != NULL) && !starts_with(at, named_archive) &&
            !starts_with(at, named_directory)) {
            printf("%s: %s(%zu) names a path the caller did not give: \"%s\"\n", source, call, index, message);
            ++faults;
            return;
        }
        if (word_start && strchr(WORD_END, *at) == NULL) {
            const size_t length = strcspn(at, WORD_END);
            if (temporary_name(at, length)) {
                printf("%s: %s(%zu) names a temporary file: \"%s\"\n", source, call, index, message);
                ++faults;
                return;
            }
        }
    }
}

/* A call's status and message: an undocumented status, or a failure without
 * a message, is a fault; so is a message that names a path of the
 * library's own. */
static void check(const char* source, const char* call, size_t index, int status, const char* message) {
    check_paths(source, call, index, message);
    if (!documented(status)) {
        printf("%s: %s(%zu) returned %d, not a documented status\n", source, call, index, status);
        ++faults;
    }
    if (status <= UNQEL_WARNING) return;
    ++failures_checked;
    if (message == NULL || message[0] == '\0') {
        printf("%s: %s(%zu) failed with %d and no message\n", source, call, index, status);
        ++faults;
    }
}

static void expect_in(const char* source, const char* message, const char* wanted) {
    if (message == NULL || strstr(message, wanted) == NULL) {
        printf("%s: the message \"%s\" does not say \"%s\"\n", source, message ? message : "(null)", wanted);
        ++faults;
    }
}

/* The failure of a call on one entry names it: the extractor's texts that
 * name none (a GIF's, a member not where its record says) get the name in
 * front. */
static void check_named(const char* source, const char* call, unqel_archive* a, size_t index, int status,
                        const char* message) {
    const unqel_entry* e = unqel_entry_at(a, index);
    if (e == NULL || status <= UNQEL_WARNING || message == NULL) return;
    if (strstr(message, e->name) == NULL) {
        printf("%s: %s(%zu) does not name the entry %s: \"%s\"\n", source, call, index, e->name, message);
        ++faults;
    }
}

/* Each entry an extraction of the whole archive tells: a known outcome, a
 * failure with its status and message. */
struct told_entries {
    const char* source;
    unqel_archive* archive;
    size_t count;
};

static void check_outcome(void* context, size_t index, int outcome, int status, const char* message) {
    struct told_entries* told = context;
    if (index != told->count || outcome < UNQEL_ENTRY_WRITTEN || outcome > UNQEL_ENTRY_FAILED ||
        (outcome == UNQEL_ENTRY_FAILED) != (status > UNQEL_WARNING && status != UNQEL_NOTHING_DONE)) {
        printf("%s: entry %zu told as %zu with outcome %d and status %d\n", told->source, index, told->count, outcome,
               status);
        ++faults;
    }
    ++told->count;
    check(told->source, "an entry's outcome", index, status, message);
    check_named(told->source, "an entry's outcome", told->archive, index, status, message);
}

/* Every call on every entry of an archive that opened. */
static void every_call(const char* source, unqel_archive* a, const char* scratch) {
    const size_t n = unqel_entry_count(a);
    for (size_t i = 0; i <= n; ++i) { /* n: one index past the end */
        void* data = NULL;
        size_t size = 0;
        int status = unqel_read_alloc(a, i, 0, &data, &size);
        check(source, "unqel_read_alloc", i, status, unqel_error_message(a));
        check_named(source, "unqel_read_alloc", a, i, status, unqel_error_message(a));
        unqel_free(data);
        /* The status first: the message is the call's once it returned. */
        status = unqel_test(a, i);
        check(source, "unqel_test", i, status, unqel_error_message(a));
        check_named(source, "unqel_test", a, i, status, unqel_error_message(a));
        status = unqel_entry_supported(a, i);
        check(source, "unqel_entry_supported", i, status, unqel_error_message(a));
        unqel_stream* stream = NULL;
        status = unqel_entry_open(a, i, 0, &stream);
        check(source, "unqel_entry_open", i, status, unqel_error_message(a));
        check_named(source, "unqel_entry_open", a, i, status, unqel_error_message(a));
        if (stream != NULL) {
            char buffer[5000];
            long got;
            while ((got = unqel_entry_read(stream, buffer, sizeof buffer)) > 0) {
            }
            if (got < 0) {
                check(source, "unqel_entry_read", i, (int)-got, unqel_stream_error_message(stream));
                check_named(source, "unqel_entry_read", a, i, (int)-got, unqel_stream_error_message(stream));
            }
            unqel_entry_close(stream);
        }
        status = unqel_read_alloc(a, i, UNQEL_READ_COMPRESSED, &data, &size);
        check(source, "unqel_read_alloc (compressed)", i, status, unqel_error_message(a));
        check_named(source, "unqel_read_alloc (compressed)", a, i, status, unqel_error_message(a));
        unqel_free(data);
        data = NULL;
        stream = NULL;
        status = unqel_entry_open(a, i, UNQEL_READ_COMPRESSED, &stream);
        check(source, "unqel_entry_open (compressed)", i, status, unqel_error_message(a));
        if (stream != NULL) {
            char buffer[3000];
            long got;
            while ((got = unqel_entry_read(stream, buffer, sizeof buffer)) > 0) {
            }
            if (got < 0) check(source, "unqel_entry_read (compressed)", i, (int)-got, unqel_stream_error_message(stream));
            unqel_entry_close(stream);
        }
        int outcome = -1;
        status = unqel_extract_with_outcome(a, i, scratch, 0, &outcome);
        check(source, "unqel_extract_with_outcome", i, status, unqel_error_message(a));
        check_named(source, "unqel_extract_with_outcome", a, i, status, unqel_error_message(a));
        if (status > UNQEL_WARNING && status != UNQEL_NOTHING_DONE && outcome != UNQEL_ENTRY_FAILED) {
            printf("%s: entry %zu failed with %d but its outcome is %d\n", source, i, status, outcome);
            ++faults;
        }
    }
    int status = unqel_extract_all(a, scratch, 1);
    check(source, "unqel_extract_all", 0, status, unqel_error_message(a));
    struct told_entries told = {source, a, 0};
    status = unqel_extract_all_with_outcomes(a, scratch, 0, check_outcome, &told);
    check(source, "unqel_extract_all_with_outcomes", 0, status, unqel_error_message(a));
    if (told.count != n) {
        printf("%s: unqel_extract_all_with_outcomes told %zu of %zu entries\n", source, told.count, n);
        ++faults;
    }
    size_t found = 0;
    status = unqel_find_entry(a, "no such entry", 13, &found);
    check(source, "unqel_find_entry", 0, status, unqel_error_message(a));
}

struct failing_reader {
    int error;
    uint64_t good_bytes; /* reads below this offset succeed, from `data` */
    const unsigned char* data;
};

static long read_or_fail(void* context, void* into, size_t n, uint64_t offset) {
    const struct failing_reader* r = context;
    if (offset + n > r->good_bytes) return -r->error;
    memcpy(into, r->data + offset, n);
    return (long)n;
}

static unsigned char* slurp(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    fseek(f, 0, SEEK_END);
    *size = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* bytes = malloc(*size + 1);
    if (bytes != NULL && fread(bytes, 1, *size, f) != *size) *size = 0;
    fclose(f);
    return bytes;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: failure_table_test SEED_DIR\n");
        return 2;
    }
    char scratch[] = "/tmp/unqel-failures-XXXXXX";
    if (mkdtemp(scratch) == NULL) return 2;
    named_directory = scratch;
    char path[4096];

    /* The opening's reasons. */
    struct {
        const char* what;
        const char* path;
        const char* reason;
    } openings[3];
    char missing[4200], text[4200];
    snprintf(missing, sizeof missing, "%s/absent.qel", scratch);
    snprintf(text, sizeof text, "%s/text.qel", scratch);
    FILE* f = fopen(text, "w");
    for (int i = 0; i < 20; ++i) fputs("no archive here\n", f);
    fclose(f);
    openings[0].what = "missing";
    openings[0].path = missing;
    openings[0].reason = "No such file or directory";
    openings[1].what = "a directory";
    openings[1].path = scratch;
    openings[1].reason = "Is a directory";
    openings[2].what = "not an archive";
    openings[2].path = text;
    openings[2].reason = "not an archive: no end record";
    for (int i = 0; i < 3; ++i) {
        unqel_archive* a = NULL;
        char* message = NULL;
        const int status = unqel_open_with_message(openings[i].path, -1, &a, &message);
        if (status != UNQEL_NO_ARCHIVE || a != NULL) {
            printf("%s: opened with %d\n", openings[i].what, status);
            ++faults;
        }
        check(openings[i].what, "unqel_open_with_message", 0, status, message);
        expect_in(openings[i].what, message, openings[i].reason);
        unqel_free(message);
        unqel_close(a);
    }
    /* Unreadable: a descriptor open for writing only, and (when permissions
     * hold, which they do not for root) a file without read permission. */
    {
        snprintf(path, sizeof path, "%s/write-only.qel", scratch);
        const int fd = open(path, O_WRONLY | O_CREAT, 0600);
        if (fd < 0 || write(fd, "PK\005\006 and more bytes of a file", 30) != 30) return 2;
        unqel_archive* a = NULL;
        char* message = NULL;
        const int status = unqel_open_with_message(NULL, fd, &a, &message);
        check("a write-only descriptor", "unqel_open_with_message", 0, status, message);
        if (status <= UNQEL_WARNING) ++faults;
        expect_in("a write-only descriptor", message, "Bad file descriptor");
        unqel_free(message);
        unqel_close(a);
        close(fd);
        if (geteuid() != 0) {
            chmod(path, 0);
            message = NULL;
            const int denied = unqel_open_with_message(path, -1, &a, &message);
            check("an unreadable file", "unqel_open_with_message", 0, denied, message);
            expect_in("an unreadable file", message, "Permission denied");
            unqel_free(message);
            unqel_close(a);
        }
        unlink(path);
    }

    /* The damaged archives, from a path and behind readers that fail. */
    DIR* seeds = opendir(argv[1]);
    if (seeds == NULL) return 2;
    struct dirent* e;
    int archives = 0;
    while ((e = readdir(seeds)) != NULL) {
        if (strstr(e->d_name, ".qel") == NULL) continue;
        snprintf(path, sizeof path, "%s/%s", argv[1], e->d_name);
        ++archives;
        unqel_archive* a = NULL;
        char* message = NULL;
        named_archive = path;
        const int status = unqel_open_with_message(path, -1, &a, &message);
        check(e->d_name, "unqel_open_with_message", 0, status, message);
        unqel_free(message);
        char out[4300];
        snprintf(out, sizeof out, "%s/out-%s", scratch, e->d_name);
        if (a != NULL) every_call(e->d_name, a, out);
        unqel_close(a);
        /* From a descriptor the archive has no path of the caller's. */
        named_archive = NULL;
        const int fd = open(path, O_RDONLY);
        if (fd < 0) return 2;
        a = NULL;
        message = NULL;
        const int from_fd = unqel_open_with_message(NULL, fd, &a, &message);
        close(fd);
        check(e->d_name, "unqel_open_with_message (descriptor)", 0, from_fd, message);
        unqel_free(message);
        if (a != NULL) every_call(e->d_name, a, out);
        unqel_close(a);

        size_t size = 0;
        unsigned char* bytes = slurp(path, &size);
        if (bytes == NULL) return 2;
        /* A reader refused from the start, and one that fails past the
         * directory (the members' data). */
        struct failing_reader refused = {EACCES, 0, bytes};
        a = NULL;
        const int denied = unqel_open_reader(read_or_fail, &refused, size, &a);
        if (denied != UNQEL_NO_ARCHIVE || a != NULL) {
            printf("%s: a refused reader opened with %d\n", e->d_name, denied);
            ++faults;
        }
        unqel_close(a);
        a = NULL;
        if (unqel_open_memory(bytes, size, &a) <= UNQEL_WARNING) {
            every_call(e->d_name, a, out);
            unqel_close(a);
        }
        free(bytes);
    }
    closedir(seeds);
    char command[4400];
    snprintf(command, sizeof command, "rm -rf '%s'", scratch);
    if (system(command) != 0) ++faults;
    printf("%d archives, %d failures checked, %d faults\n", archives, failures_checked, faults);
    /* The table must have met failures to check at all. */
    if (archives < 5 || failures_checked < 50) return 1;
    return faults == 0 ? 0 : 1;
}
