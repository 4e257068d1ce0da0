/* qel_list: lists a QEL archive's entries and tests each one, through the
 * unqel library. Build it against an installed library with
 *   cc -o qel_list qel_list.c $(pkg-config --cflags --libs unqel)
 * and run it as `qel_list archive.qel`: one line an entry (size, CRC,
 * name, and OK or the library's message), status 1 when an entry fails. */
#include <stdio.h>

#include <unqel/unqel.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: qel_list archive.qel\n");
        return 2;
    }
    unqel_archive* archive = NULL;
    int status = unqel_open(argv[1], &archive);
    if (archive == NULL) {
        fprintf(stderr, "qel_list: %s is not a readable archive (status %d)\n", argv[1], status);
        return 2;
    }
    printf("unqel %s: %zu entries\n", unqel_version(), unqel_entry_count(archive));
    int failed = 0;
    for (size_t i = 0; i < unqel_entry_count(archive); ++i) {
        const unqel_entry* entry = unqel_entry_at(archive, i);
        int tested = entry->is_directory ? UNQEL_OK : unqel_test(archive, i);
        printf("%10lu  %08lx  %s  %s", (unsigned long)entry->uncompressed_size, (unsigned long)entry->crc32,
               entry->name, tested <= UNQEL_WARNING ? "OK\n" : unqel_error_message(archive));
        if (tested > UNQEL_WARNING) failed = 1;
    }
    unqel_close(archive);
    return failed;
}
