// qel_cat: writes one entry of a QEL archive to standard output, found by
// its stored name and pulled through the unqel library a piece at a time
// (a GIF entry comes out as its GIF89a file). Build it against an installed
// library with
//   c++ -o qel_cat qel_cat.cpp $(pkg-config --cflags --libs unqel)
// and run it as `qel_cat archive.qel NAME`: status 1 when the entry is not
// there or its data fails, with the library's message.
#include <cstdio>
#include <string>

#include <unqel/unqel.hpp>

namespace lib = unqel::library;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qel_cat archive.qel NAME\n");
        return 2;
    }
    lib::status why;
    const lib::archive archive = lib::open(argv[1], why);
    if (!archive) {
        std::fprintf(stderr, "qel_cat: %s", why.message.c_str());
        return 2;
    }
    size_t index = 0;
    if (!lib::find(archive, argv[2], index)) {
        std::fprintf(stderr, "qel_cat: %s", unqel_error_message(archive.get()));
        return 1;
    }
    const lib::stream entry = lib::open_entry(archive, index, why);
    if (!entry) {
        std::fprintf(stderr, "qel_cat: %s", why.message.c_str());
        return 1;
    }
    char buffer[65536];
    while (const size_t got = lib::read_some(entry, buffer, sizeof buffer, why))
        std::fwrite(buffer, 1, got, stdout);
    if (!why.ok()) {
        std::fprintf(stderr, "qel_cat: %s", why.message.c_str());
        return 1;
    }
    return 0;
}
