// Reads as the decode stage does them: a sink's stop ends the decoding at
// once; a GIF entry is reassembled in memory (no file, whatever TMPDIR and
// the name); the recorded size bounds a read; one GIF rule for read,
// extraction and is_gif; a sink may read another entry of the same archive.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"
#include "support/stored_gif_builder.h"
#include "unqel/unqel.hpp"

namespace {

using namespace test_support;
namespace lib = unqel::library;

// Bytes this process has read from files so far (the kernel's count of
// read and pread calls): what a read cost in archive data.
uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// Bytes that deflate hardly shrinks.
std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 23);
    }
    return s;
}

// A stored-GIF stream of one w x h image of noise in 16 colours.
std::string stored_gif_of(uint16_t w, uint16_t h) {
    stored_screen screen;
    screen.width = w;
    screen.height = h;
    screen.colour_count = 16;
    for (int i = 0; i < 16; ++i)
        screen.colours.push_back(rgb{static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16), 7});
    std::string stream = stored_gif_header(screen);
    stored_image image;
    image.width = w;
    image.height = h;
    image.bits_per_pixel = 4;
    image.pixels = noise(size_t{w} * h, 5);
    for (char& c : image.pixels) c = static_cast<char>(c & 0x0F);
    add_image(stream, image);
    add_trailer(stream);
    return stream;
}

std::string write_archive(const temp_dir& dir, const std::string& name, const archive_spec& spec) {
    write_file(dir / name, build_archive(spec));
    return dir / name;
}

struct counting_sink {
    int calls = 0;
    int stop_at = 0;   // the call that returns nonzero
    size_t bytes = 0;
};

int count_and_stop(void* context, const void*, size_t size) {
    counting_sink& s = *static_cast<counting_sink*>(context);
    ++s.calls;
    s.bytes += size;
    return s.calls == s.stop_at ? 7 : 0;
}

TEST(ReadThroughDecode, ASinksStopEndsTheDecodingAtOnce) {
    temp_dir dir;
    const std::string big = noise(6 << 20, 1);
    archive_spec spec;
    spec.members = {member_of("stored.bin", big, METHOD_STORED), member_of("deflated.bin", big, METHOD_DEFLATED),
                    member_of("picture.gif", stored_gif_of(2000, 1500), METHOD_DEFLATED)};
    const std::string path = write_archive(dir, "big.qel", spec);
    struct stop_case {
        const char* what;
        size_t index;
        int flags;
        int stop_at;
        // Archive bytes the read may take at most: a GIF's stream is decoded
        // whole first (its CRC is checked before its first byte goes out);
        // the others stop within the piece of the file read last.
        uint64_t most_read;
    };
    const uint64_t piece_reads = 3u << 18;
    const stop_case cases[] = {
        {"stored, first piece", 0, 0, 1, piece_reads},
        {"stored, piece 5", 0, 0, 5, piece_reads},
        {"deflated, first piece", 1, 0, 1, piece_reads},
        {"deflated, piece 5", 1, 0, 5, piece_reads},
        {"GIF, first piece", 2, 0, 1, 4u << 20},
        {"GIF, piece 5", 2, 0, 5, 4u << 20},
        {"GIF raw, first piece", 2, UNQEL_READ_RAW, 1, piece_reads},
        {"GIF raw, piece 5", 2, UNQEL_READ_RAW, 5, piece_reads},
    };
    unqel_archive* a = nullptr;
    ASSERT_EQ(unqel_open(path.c_str(), &a), UNQEL_OK);
    for (const stop_case& c : cases) {
        counting_sink sink;
        sink.stop_at = c.stop_at;
        const uint64_t before = bytes_read_so_far();
        EXPECT_EQ(unqel_read(a, c.index, c.flags, count_and_stop, &sink), UNQEL_WRITE_FAILED) << c.what;
        const uint64_t taken = bytes_read_so_far() - before;
        EXPECT_EQ(sink.calls, c.stop_at) << c.what;
        EXPECT_LE(taken, c.most_read) << c.what;
        const std::string message = unqel_error_message(a);
        EXPECT_NE(message.find("stopped the read (it returned 7)"), std::string::npos) << c.what << ": " << message;
    }
    unqel_close(a);
}

// Lists what is in a directory (TMPDIR after reads: nothing).
std::vector<std::string> listing(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(ReadThroughDecode, AGifIsReassembledInMemoryWhateverTmpdirAndName) {
    temp_dir dir;
    const std::string stream = stored_gif_of(40, 30);
    const std::string long_name = std::string(1000, 'n') + ".gif";
    archive_spec spec;
    spec.members = {member_of("pic.gif", stream, METHOD_DEFLATED), member_of("/abs.gif", stream, METHOD_DEFLATED),
                    member_of("a//b.gif", stream, METHOD_STORED), member_of(long_name, stream, METHOD_DEFLATED)};
    const std::string path = write_archive(dir, "g.qel", spec);
    lib::status why;
    lib::archive a = lib::open(path, why);
    ASSERT_TRUE(a) << why.message;
    ASSERT_EQ(lib::extract(a, 0, dir / "out").code, UNQEL_OK);
    const std::string extracted = read_file(dir / "out/pic.gif");
    ASSERT_EQ(extracted.substr(0, 6), "GIF89a");

    const char* saved = std::getenv("TMPDIR");
    const std::string saved_value = saved != nullptr ? saved : "";
    const std::string plain_path = dir / "plain", empty_path = dir / "empty";
    mkdir(empty_path.c_str(), 0755);
    write_file(plain_path, "a file");
    const struct {
        const char* what;
        const char* tmpdir;   // null: unset
    } settings[] = {{"TMPDIR unset", nullptr},
                    {"TMPDIR missing", "/nonexistent/unqel-tmp"},
                    {"TMPDIR a regular file", plain_path.c_str()},
                    {"TMPDIR an empty directory", empty_path.c_str()}};
    for (const auto& setting : settings) {
        const std::string value = setting.tmpdir == nullptr ? "" : setting.tmpdir;
        if (setting.tmpdir == nullptr) unsetenv("TMPDIR");
        else setenv("TMPDIR", value.c_str(), 1);
        for (size_t i = 0; i < spec.members.size(); ++i) {
            std::string gif;
            const lib::status s = lib::read(a, i, gif);
            EXPECT_LE(s.code, UNQEL_WARNING) << setting.what << ", entry " << i << ": " << s.message;
            EXPECT_EQ(gif, extracted) << setting.what << ", entry " << i;
        }
    }
    if (saved != nullptr) setenv("TMPDIR", saved_value.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_TRUE(listing(empty_path).empty());
    EXPECT_EQ(read_file(plain_path), "a file");
}

TEST(ReadThroughDecode, AReadStopsAtTheRecordedSize) {
    temp_dir dir;
    const std::string zeros(4 << 20, '\0');
    member_spec bomb = member_of("bomb.txt", zeros, METHOD_DEFLATED);
    bomb.uncompressed_size = 10;
    member_spec exact = member_of("exact.txt", std::string(40000, 'e'), METHOD_DEFLATED);
    archive_spec spec;
    spec.members = {bomb, exact};
    const std::string path = write_archive(dir, "bomb.qel", spec);
    unqel_archive* a = nullptr;
    ASSERT_EQ(unqel_open(path.c_str(), &a), UNQEL_OK);
    counting_sink sink;
    EXPECT_EQ(unqel_read(a, 0, 0, count_and_stop, &sink), UNQEL_FORMAT_ERROR);
    EXPECT_LE(sink.bytes, 10u);
    EXPECT_NE(std::string(unqel_error_message(a)).find("recorded size of 10 bytes"), std::string::npos)
        << unqel_error_message(a);
    EXPECT_EQ(unqel_test(a, 0), UNQEL_FORMAT_ERROR);
    counting_sink whole;
    EXPECT_EQ(unqel_read(a, 1, 0, count_and_stop, &whole), UNQEL_OK);
    EXPECT_EQ(whole.bytes, 40000u);
    unqel_close(a);
}

TEST(ReadThroughDecode, OneGifRuleForReadExtractionAndIsGif) {
    temp_dir dir;
    const std::string stream = stored_gif_of(8, 8);
    archive_spec spec;
    spec.members = {member_of("v.gif;1", stream, METHOD_DEFLATED), member_of("w.GIF", stream, METHOD_STORED),
                    member_of("x.gif.txt", "text", METHOD_STORED)};
    const std::string path = write_archive(dir, "v.qel", spec);
    lib::status why;
    lib::archive a = lib::open(path, why);
    ASSERT_TRUE(a) << why.message;
    const auto entries = lib::entries(a);
    EXPECT_TRUE(entries[0].is_gif);
    EXPECT_TRUE(entries[1].is_gif);
    EXPECT_FALSE(entries[2].is_gif);
    ASSERT_LE(lib::extract_all(a, dir / "out").code, UNQEL_WARNING);
    std::string gif;
    ASSERT_EQ(lib::read(a, 0, gif).code, UNQEL_OK);
    EXPECT_EQ(gif, read_file(dir / "out/v.gif"));
    std::string raw;
    ASSERT_EQ(lib::read(a, 0, raw, true).code, UNQEL_OK);
    EXPECT_EQ(raw, stream);
}

// The whole-entry read into the library's own area: first as large as
// the recorded size, grown when the data comes to more (the GIF file of
// 8-bit noise is larger than its stored stream), cut when it comes to less
// (that of 16-colour noise); always the bytes the pushed read gives.
TEST(ReadThroughDecode, AWholeReadGivesThePushedBytesWhateverTheirSizeAgainstTheRecord) {
    temp_dir dir;
    stored_screen screen;
    screen.width = 300;
    screen.height = 200;
    screen.colours = random_palette(256, 5);
    stored_image noisy;
    noisy.width = 300;
    noisy.height = 200;
    noisy.pixels = random_pixels(300 * 200, 8, 6);
    std::string larger = stored_gif_header(screen);
    add_image(larger, noisy);
    add_trailer(larger);
    archive_spec spec;
    spec.members = {member_of("noise.gif", larger, METHOD_DEFLATED),
                    member_of("flat.gif", stored_gif_of(300, 200), METHOD_STORED),
                    member_of("plain.bin", noise(300000, 7), METHOD_DEFLATED)};
    const std::string path = write_archive(dir, "w.qel", spec);
    unqel_archive* a = nullptr;
    ASSERT_EQ(unqel_open(path.c_str(), &a), UNQEL_OK);
    size_t noise_gif_size = 0;
    for (size_t i = 0; i < spec.members.size(); ++i) {
        for (const int flags : {0, UNQEL_READ_RAW}) {
            std::string pushed;
            ASSERT_EQ(unqel_read(a, i, flags,
                                 [](void* into, const void* bytes, size_t n) {
                                     static_cast<std::string*>(into)->append(static_cast<const char*>(bytes), n);
                                     return 0;
                                 },
                                 &pushed),
                      UNQEL_OK)
                << unqel_error_message(a);
            void* data = nullptr;
            size_t size = 0;
            ASSERT_EQ(unqel_read_alloc(a, i, flags, &data, &size), UNQEL_OK) << unqel_error_message(a);
            EXPECT_TRUE(std::string(static_cast<char*>(data), size) == pushed) << spec.members[i].name << " " << flags;
            unqel_free(data);
            if (i == 0 && flags == 0) noise_gif_size = size;
        }
    }
    unqel_close(a);
    // The 8-bit noise's GIF file is the one that outgrows its record.
    EXPECT_GT(noise_gif_size, larger.size());
}

// A sink that reads the archive's first entry whole at every piece of the
// second.
struct nested_reader {
    unqel_archive* archive;
    std::string outer;
    int inner_failures = 0;
    std::string inner_expected;
};

int read_another_entry(void* context, const void* bytes, size_t size) {
    nested_reader& r = *static_cast<nested_reader*>(context);
    r.outer.append(static_cast<const char*>(bytes), size);
    void* data = nullptr;
    size_t n = 0;
    if (unqel_read_alloc(r.archive, 0, 0, &data, &n) != UNQEL_OK ||
        std::string(static_cast<char*>(data), n) != r.inner_expected)
        ++r.inner_failures;
    unqel_free(data);
    return 0;
}

TEST(ReadThroughDecode, ASinkMayReadAnotherEntryOfTheSameArchive) {
    temp_dir dir;
    archive_spec spec;
    spec.members = {member_of("inner.txt", noise(70000, 3), METHOD_DEFLATED),
                    member_of("outer.bin", noise(200000, 4), METHOD_DEFLATED)};
    const std::string path = write_archive(dir, "n.qel", spec);
    nested_reader r;
    ASSERT_EQ(unqel_open(path.c_str(), &r.archive), UNQEL_OK);
    r.inner_expected = spec.members[0].data;
    EXPECT_EQ(unqel_read(r.archive, 1, 0, read_another_entry, &r), UNQEL_OK) << unqel_error_message(r.archive);
    EXPECT_EQ(r.outer.size(), 200000u);
    EXPECT_TRUE(r.outer == spec.members[1].data);
    EXPECT_EQ(r.inner_failures, 0);
    unqel_close(r.archive);
}

}  // namespace
