// The library interface: the entries as the central directory stores them,
// reads (a GIF entry as the GIF89a file the extractor writes, or raw),
// tests, extractions that never ask, errors with the extractor's texts, and
// two archives worked on two threads at once giving what each gives alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"
#include "support/stored_gif_builder.h"
#include "unqel/unqel.hpp"

namespace {

using namespace test_support;
namespace lib = unqel::library;

// Each letter depends only on its index and the seed, so a failing comparison can be repeated.
// With seed 3, index 9 gives (27 + 1) % 26 = 2, the letter 'c'. The i / 7 term moves the pattern
// on by one letter every seven characters, so the text repeats every 7 * 26 = 182 characters and
// deflates well.
std::string text_of(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * seed + i / 7) % 26);
    return s;
}

// A small stored-GIF stream: a 4x3 image of two colours.
std::string small_stored_gif() {
    return two_colour_stored_gif(4, 3, std::string("\x00\x01\x00\x01\x01\x00\x01\x00\x00\x00\x01\x01", 12));
}

std::string write_archive(const temp_dir& dir, const std::string& name, const archive_spec& spec) {
    write_file(dir / name, build_archive(spec));
    return dir / name;
}

archive_spec mixed_archive(unsigned seed) {
    archive_spec spec;
    spec.comment = "the archive's comment";
    member_spec stored = member_of("notes/read.me", text_of(3000, seed));
    stored.comment = "first";
    member_spec deflated = member_of("big.txt", text_of(200000, seed + 1), METHOD_DEFLATED);
    member_spec picture = member_of("pic.gif", small_stored_gif(), METHOD_DEFLATED);
    spec.members = {stored, deflated, picture};
    return spec;
}

TEST(LibraryInterface, EntriesReadsTestsAndExtraction) {
    temp_dir dir;
    const archive_spec spec = mixed_archive(3);
    const std::string path = write_archive(dir, "a.qel", spec);
    lib::status why;
    lib::archive a = lib::open(path, why);
    ASSERT_TRUE(a) << why.message;
    EXPECT_EQ(lib::comment(a), "the archive's comment");
    auto entries = lib::entries(a);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(lib::name_of(entries[0]), "notes/read.me");
    EXPECT_EQ(std::string(entries[0].comment), "first");
    // 8 is the zip format's number for deflate.
    EXPECT_EQ(entries[1].method, 8);
    EXPECT_EQ(entries[1].uncompressed_size, 200000u);
    EXPECT_EQ(entries[1].crc32, crc32_of(spec.members[1].data));
    // A packed DOS date: 0x1E6E holds 15 years after 1980, month 3 and day 14. mixed_archive sets
    // no date, so this is the one the archive builder supplies.
    EXPECT_EQ(entries[0].dos_date, 0x1E6E);
    EXPECT_TRUE(entries[2].is_gif);
    EXPECT_FALSE(entries[0].is_directory);

    // Stops before entry 2, because a plain read of the picture gives a converted GIF and not the
    // bytes the member was built from.
    for (size_t i = 0; i < 2; ++i) {
        std::string data;
        ASSERT_TRUE(lib::read(a, i, data).ok());
        EXPECT_EQ(data, spec.members[i].data) << i;
        EXPECT_EQ(lib::test(a, i).code, UNQEL_OK) << i;
    }
    // With the raw flag the stored stream comes back unchanged; without it the same entry is
    // converted. Only the signature is checked here, and the whole of `gif` serves below as the
    // expected content of the extracted file.
    std::string raw, gif;
    ASSERT_TRUE(lib::read(a, 2, raw, true).ok());
    EXPECT_EQ(raw, spec.members[2].data);
    ASSERT_TRUE(lib::read(a, 2, gif).ok());
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");

    // The whole archive under a directory, as the extractor writes it: the
    // GIF entry's file is the GIF that read() gave.
    ASSERT_EQ(lib::extract_all(a, dir / "out").code, UNQEL_OK);
    EXPECT_EQ(read_file(dir / "out/notes/read.me"), spec.members[0].data);
    EXPECT_EQ(read_file(dir / "out/big.txt"), spec.members[1].data);
    EXPECT_EQ(read_file(dir / "out/pic.gif"), gif);

    // No question: an existing file stays unless overwriting was asked for.
    write_file(dir / "out/big.txt", "kept");
    // Keeping the existing file still counts as UNQEL_OK, so the code alone doesn't tell whether
    // anything was written. The file's content has to be read to see it.
    EXPECT_EQ(lib::extract(a, 1, dir / "out").code, UNQEL_OK);
    EXPECT_EQ(read_file(dir / "out/big.txt"), "kept");
    EXPECT_EQ(lib::extract(a, 1, dir / "out", true).code, UNQEL_OK);
    EXPECT_EQ(read_file(dir / "out/big.txt"), spec.members[1].data);
}

// Words of a skewed vocabulary: about 2.5:1 at zlib's level 1.
std::string words_of(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) {
        std::string w;
        for (int k = 0, len = 2 + static_cast<int>(g() % 9); k < len; ++k) w += static_cast<char>('a' + g() % 26);
        words.push_back(w);
    }
    std::string out;
    out.reserve(n + 16);
    while (out.size() < n) {
        out += words[(g() % 4000) * (g() % 4000) / 4000];
        out += (g() % 11 == 0) ? '\n' : ' ';
    }
    out.resize(n);
    return out;
}

struct read_outcome {
    int code = 0;
    std::string message;
    std::string bytes;
    std::vector<size_t> pieces;
};

// unqel_read() of an entry with UNQEL_THREADS set to `threads`.
read_outcome read_on(const lib::archive& a, size_t index, const char* threads) {
    setenv("UNQEL_THREADS", threads, 1);
    read_outcome o;
    o.code = unqel_read(
        a.get(), index, 0,
        [](void* context, const void* bytes, size_t n) {
            read_outcome& r = *static_cast<read_outcome*>(context);
            r.bytes.append(static_cast<const char*>(bytes), n);
            r.pieces.push_back(n);
            return 0;
        },
        &o);
    o.message = o.code == UNQEL_OK ? "" : unqel_error_message(a.get());
    unsetenv("UNQEL_THREADS");
    return o;
}

// A large deflated entry read on several threads gives what one thread
// gives: the bytes in the same pieces, and a fault, a bad CRC or a size past
// the recorded one with the same status and message.
TEST(LibraryInterface, LargeDeflatedEntriesReadOnThreadsAsOnOne) {
    temp_dir dir;
    const std::string data = words_of(26000000, 11);
    archive_spec alone;
    member_spec good = member_of("big.txt", data, METHOD_DEFLATED);
    good.level = 1;
    alone.members = {good};
    const std::string path = write_archive(dir, "big.qel", alone);
    lib::status why;
    lib::archive a = lib::open(path, why);
    ASSERT_TRUE(a) << why.message;
    auto entries = lib::entries(a);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_GE(entries[0].compressed_size, 8u << 20);
    // The stored stream: after the 30-byte local header and the name.
    const std::string raw = read_file(path).substr(30 + 7, entries[0].compressed_size);

    member_spec faulty = good;
    faulty.compressed = raw;
    for (size_t k = 0; k < 16; ++k) (*faulty.compressed)[raw.size() / 2 + k] ^= 0x5A;
    member_spec bad_crc = good;
    bad_crc.compressed = raw;
    bad_crc.crc32 = crc32_of(data) ^ 1;
    bad_crc.local_crc32 = crc32_of(data) ^ 1;
    member_spec short_size = good;
    short_size.compressed = raw;
    short_size.uncompressed_size = static_cast<uint32_t>(data.size() - 100000);
    short_size.local_uncompressed_size = static_cast<uint32_t>(data.size() - 100000);
    archive_spec several;
    several.members = {good, faulty, bad_crc, short_size};
    for (size_t i = 1; i < several.members.size(); ++i) several.members[i].name = "big" + std::to_string(i) + ".txt";
    const std::string all = write_archive(dir, "several.qel", several);
    lib::archive b = lib::open(all, why);
    ASSERT_TRUE(b) << why.message;
    for (size_t i = 0; i < several.members.size(); ++i) {
        const read_outcome one = read_on(b, i, "1");
        const read_outcome four = read_on(b, i, "4");
        EXPECT_EQ(one.code, four.code) << i;
        EXPECT_EQ(one.message, four.message) << i;
        EXPECT_TRUE(one.bytes == four.bytes) << i;
        EXPECT_TRUE(one.pieces == four.pieces) << i;
        if (i == 0) {
            EXPECT_EQ(four.code, UNQEL_OK);
            EXPECT_TRUE(four.bytes == data);
        } else {
            EXPECT_NE(four.code, UNQEL_OK) << i;
        }
        setenv("UNQEL_THREADS", "4", 1);
        EXPECT_EQ(lib::test(b, i).code, one.code) << i;
        unsetenv("UNQEL_THREADS");
    }
}

TEST(LibraryInterface, ErrorsCarryTheExtractorsTexts) {
    temp_dir dir;
    struct bad_case {
        const char* what;
        archive_spec spec;
        int status;
        const char* message;   // a piece of the message
    };
    member_spec bad_crc = member_of("x.txt", "some data");
    bad_crc.crc32 = 1;
    archive_spec crc_spec;
    crc_spec.members = {bad_crc};
    member_spec bad_data = member_of("y.txt", "zz", METHOD_DEFLATED);
    bad_data.compressed = std::string("\xff\xff");
    archive_spec data_spec;
    data_spec.members = {bad_data};
    const bad_case cases[] = {
        {"CRC mismatch", crc_spec, UNQEL_FORMAT_ERROR, "bad CRC"},
        {"bad deflate data", data_spec, UNQEL_FORMAT_ERROR, "invalid compressed data to inflate"},
    };
    for (const bad_case& c : cases) {
        const std::string path = write_archive(dir, "bad.qel", c.spec);
        lib::status why;
        lib::archive a = lib::open(path, why);
        ASSERT_TRUE(a) << c.what;
        std::string data;
        lib::status s = lib::read(a, 0, data);
        EXPECT_EQ(s.code, c.status) << c.what;
        EXPECT_NE(s.message.find(c.message), std::string::npos) << c.what << ": " << s.message;
        EXPECT_EQ(lib::test(a, 0).code, c.status) << c.what;
    }
    write_file(dir / "not.qel", "no archive here");
    lib::status why;
    EXPECT_FALSE(lib::open(dir / "not.qel", why));
    EXPECT_EQ(why.code, UNQEL_NO_ARCHIVE);
    EXPECT_FALSE(lib::open(dir / "absent.qel", why));
    unqel_archive* none = nullptr;
    EXPECT_EQ(unqel_open_fd(-1, &none), UNQEL_NO_ARCHIVE);
    EXPECT_EQ(unqel_entry_at(nullptr, 0), nullptr);
}

TEST(LibraryInterface, SkippedEntriesBytesInFrontAndASecondObject) {
    temp_dir dir;
    archive_spec spec;
    spec.prefix = std::string(100, 'S');   // a stub in front of the archive
    member_spec odd = member_of("odd.bin", "whatever");
    odd.method = 12;
    odd.compressed = std::string("whatever");
    spec.members = {member_of("plain.txt", "plain bytes"), odd};
    const std::string path = write_archive(dir, "s.qel", spec);
    unqel_archive* a = nullptr;
    ASSERT_LE(unqel_open(path.c_str(), &a), UNQEL_WARNING);
    EXPECT_EQ(unqel_bytes_in_front(a), 100);
    EXPECT_EQ(unqel_entry_supported(a, 0), UNQEL_OK);
    // A skipped entry says why, and gives no data.
    EXPECT_EQ(unqel_entry_supported(a, 1), UNQEL_NOTHING_DONE);
    EXPECT_NE(std::string(unqel_error_message(a)).find("compression method 12"), std::string::npos)
        << unqel_error_message(a);
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(unqel_read_alloc(a, 1, 0, &data, &size), UNQEL_NOTHING_DONE);
    EXPECT_EQ(data, nullptr);
    EXPECT_NE(std::string(unqel_error_message(a)).find("compression method 12"), std::string::npos);
    EXPECT_EQ(unqel_test(a, 1), UNQEL_NOTHING_DONE);
    EXPECT_EQ(unqel_extract(a, 1, (dir / "out").c_str(), 0), UNQEL_NOTHING_DONE);
    EXPECT_FALSE(file_exists(dir / "out/odd.bin"));
    // A second object over the same file reads the same, on its own.
    unqel_archive* b = nullptr;
    ASSERT_LE(unqel_reopen(a, &b), UNQEL_WARNING);
    unqel_close(a);
    ASSERT_EQ(unqel_entry_count(b), 2u);
    ASSERT_EQ(unqel_read_alloc(b, 0, 0, &data, &size), UNQEL_OK);
    EXPECT_EQ(std::string(static_cast<char*>(data), size), "plain bytes");
    unqel_free(data);
    unqel_close(b);
}

// The reader's own findings (here a name cut to 1,024 bytes) reach the call
// in hand: every call reports through a reporter of its own, long after the
// opening's reporter is gone.
TEST(LibraryInterface, ReaderFindingsAfterTheOpeningReachTheCallInHand) {
    temp_dir dir;
    archive_spec spec;
    const std::string long_name(1500, 'n');
    spec.members = {member_of(long_name, text_of(5000, 2), METHOD_DEFLATED), member_of("short.txt", "short")};
    const std::string path = write_archive(dir, "long.qel", spec);
    lib::status why;
    lib::archive a = lib::open(path, why);
    ASSERT_TRUE(a) << why.message;
    ASSERT_EQ(lib::name_of(lib::entries(a)[0]), long_name);
    struct call_case {
        const char* what;
        std::function<lib::status()> call;
        int code;   // a name cut to 1,024 bytes is still too long for one file name here
    };
    std::string data, raw;
    const call_case calls[] = {
        {"read", [&] { return lib::read(a, 0, data); }, UNQEL_WARNING},
        {"read raw", [&] { return lib::read(a, 0, raw, true); }, UNQEL_WARNING},
        {"test", [&] { return lib::test(a, 0); }, UNQEL_WARNING},
        {"extract", [&] { return lib::extract(a, 0, dir / "one"); }, UNQEL_WRITE_FAILED},
        {"extract all", [&] { return lib::extract_all(a, dir / "all"); }, UNQEL_WRITE_FAILED},
    };
    for (const call_case& c : calls) {
        const lib::status s = c.call();
        EXPECT_EQ(s.code, c.code) << c.what;
        // The cut, then the name as kept, in the order the reading met them.
        const std::string told = "warning:  filename too long--truncating.\n[ " + std::string(1024, 'n') + " ]\n";
        EXPECT_NE(s.message.find(told), std::string::npos) << c.what << ": " << s.message;
    }
    EXPECT_EQ(data, spec.members[0].data);
    EXPECT_EQ(raw, spec.members[0].data);
    // The entry after it is read as ever.
    EXPECT_EQ(read_file(dir / "all/short.txt"), "short");
}

// Every file below `root` with its size and CRC, for comparing two
// extractions (short enough to show when they differ).
std::vector<std::string> tree_of(const std::string& root) {
    // Names are relative to the root, otherwise trees under two different roots could never
    // compare equal. The comparison also depends on list_tree giving both trees in the same order.
    std::vector<std::string> files;
    for (const std::string& name : list_tree(root)) {
        const std::string bytes = read_file(root + "/" + name);
        files.push_back(name + " " + std::to_string(bytes.size()) + " " + std::to_string(crc32_of(bytes)));
    }
    return files;
}

TEST(LibraryInterface, TwoArchivesOnTwoThreadsGiveWhatEachGivesAlone) {
    temp_dir dir;
    const std::string first = write_archive(dir, "one.qel", mixed_archive(5));
    const std::string second = write_archive(dir, "two.qel", mixed_archive(11));
    // Each call opens its own archive object, so the threads share no handle. When opening fails,
    // the code from `why` takes the place of the extraction's.
    auto extract = [&](const std::string& path, const std::string& into, int& code) {
        lib::status why;
        lib::archive a = lib::open(path, why);
        code = a ? lib::extract_all(a, into).code : why.code;
    };
    // The runs alone come first and set what is expected. Starting from -1 keeps a run that never
    // stored its code from passing as a success.
    int alone_one = -1, alone_two = -1, together_one = -1, together_two = -1;
    extract(first, dir / "alone1", alone_one);
    extract(second, dir / "alone2", alone_two);
    std::thread t1([&] { extract(first, dir / "together1", together_one); });
    std::thread t2([&] { extract(second, dir / "together2", together_two); });
    // Both joins must come before the checks, which read the codes and files the threads wrote.
    t1.join();
    t2.join();
    EXPECT_EQ(alone_one, UNQEL_OK);
    EXPECT_EQ(alone_two, UNQEL_OK);
    EXPECT_EQ(together_one, alone_one);
    EXPECT_EQ(together_two, alone_two);
    EXPECT_EQ(tree_of(dir / "together1"), tree_of(dir / "alone1"));
    EXPECT_EQ(tree_of(dir / "together2"), tree_of(dir / "alone2"));
    // Guards the test itself: if both archives gave the same tree, output mixed up between the
    // threads would go unnoticed.
    EXPECT_NE(tree_of(dir / "alone1"), tree_of(dir / "alone2"));
}

// Objects opened from one descriptor read by position: two of them read on
// two threads at once give every entry's bytes, and the caller's own offset
// on the descriptor never moves, neither at the opening nor at the reads.
TEST(LibraryInterface, ObjectsFromOneDescriptorReadApartAndLeaveItsOffset) {
    temp_dir dir;
    archive_spec spec = mixed_archive(7);
    // Read in many blocks and pieces: reads that shared an offset would meet.
    spec.members.push_back(member_of("stored.txt", text_of(600000, 3)));
    const std::string path = write_archive(dir, "shared.qel", spec);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    constexpr off_t CALLERS_OFFSET = 123;
    ASSERT_EQ(::lseek(fd, CALLERS_OFFSET, SEEK_SET), CALLERS_OFFSET);
    unqel_archive* objects[2] = {nullptr, nullptr};
    for (unqel_archive*& object : objects) ASSERT_EQ(unqel_open_fd(fd, &object), UNQEL_OK);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), CALLERS_OFFSET) << "after the openings";

    // Every entry raw: the stored bytes, the stored-GIF stream included.
    auto read_all = [&](unqel_archive* object, int rounds, int& failures) {
        for (int round = 0; round < rounds; ++round) {
            for (size_t i = 0; i < spec.members.size(); ++i) {
                void* data = nullptr;
                size_t size = 0;
                const int code = unqel_read_alloc(object, i, UNQEL_READ_RAW, &data, &size);
                if (code != UNQEL_OK || std::string(static_cast<char*>(data), size) != spec.members[i].data)
                    ++failures;
                unqel_free(data);
            }
        }
    };
    int failures[2] = {0, 0};
    std::thread first([&] { read_all(objects[0], 30, failures[0]); });
    std::thread second([&] { read_all(objects[1], 30, failures[1]); });
    first.join();
    second.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), CALLERS_OFFSET) << "after the reads";

    // A copy over a duplicate reads the same, and the offset stays too.
    unqel_archive* copy = nullptr;
    ASSERT_EQ(unqel_reopen(objects[0], &copy), UNQEL_OK);
    int copy_failures = 0;
    read_all(copy, 1, copy_failures);
    EXPECT_EQ(copy_failures, 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), CALLERS_OFFSET) << "after the copy's reads";
    unqel_close(copy);
    for (unqel_archive* object : objects) unqel_close(object);
    ::close(fd);
}

}  // namespace
