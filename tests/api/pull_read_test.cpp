// The pull read: an entry read through unqel_entry_read in reads of any
// size gives the bytes, the verdict and the message the push read gives,
// from a path, a descriptor, memory or the caller's reads; the reads
// decode as they go (a small read of a big entry reads little of the
// file); an entry found by its stored name; an extraction's outcome.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"
#include "support/raw_deflate.h"
#include "support/stored_gif_builder.h"
#include "unqel/unqel.h"

namespace {

using namespace test_support;

// Builds archives in memory from repeatable content and checks that the unqel C interface reads
// them alike by each route. push_read and pull_read reduce a whole read to the same push_result,
// so the tests compare status, bytes and message directly. mixed_archive supplies the shared
// entries, and some tests rely on its order and on how many of its entries fail. read_from_string
// acts as the caller's reader and looks at its string afresh on each call, so a test can cut the
// string after opening. The content generators depend on their arguments alone, so a test can make
// the expected bytes again instead of keeping them.
std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 23);
    }
    return s;
}

// Repeating lines that deflate shrinks well, unlike noise. The last line is cut wherever n falls,
// so a shorter text is a prefix of a longer one.
std::string text(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 977) + " of the pull read\n";
    s.resize(n);
    return s;
}


// What one whole read came to. After a failure, bytes still holds what was delivered before it, so
// partial output is compared too.
struct push_result {
    int status;
    std::string bytes;
    std::string message;
};

// The sink appends each piece to r.bytes and returns 0 to go on. The message is taken whatever the
// status, before another call on the archive can replace it.
push_result push_read(unqel_archive* a, size_t index, int flags) {
    push_result r;
    r.status = unqel_read(
        a, index, flags,
        [](void* context, const void* bytes, size_t n) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), n);
            return 0;
        },
        &r.bytes);
    r.message = unqel_error_message(a);
    return r;
}

// The entry pulled in reads of `chunk` bytes: the status (the open's, or
// the negated read's), the bytes, the message.
push_result pull_read(unqel_archive* a, size_t index, int flags, size_t chunk) {
    // r.message stays empty on success. Comparing it with push_read's message therefore also
    // requires the archive's message to be empty after a successful push.
    push_result r;
    unqel_stream* s = nullptr;
    r.status = unqel_entry_open(a, index, flags, &s);
    if (r.status != UNQEL_OK) {
        // No stream came of a failed open, so the reason is the archive's; once a stream exists,
        // its own message is used.
        r.message = unqel_error_message(a);
        return r;
    }
    // chunk must not be 0: a read of no bytes returns 0, which the loop takes for the end, and the
    // result would be an empty success.
    std::vector<char> buffer(chunk);
    long got;
    while ((got = unqel_entry_read(s, buffer.data(), chunk)) > 0) r.bytes.append(buffer.data(), static_cast<size_t>(got));
    // A read gives a count above 0, 0 at the end, or a negated status: a return of -3 becomes
    // status 3, comparable with what unqel_read returns.
    r.status = got < 0 ? static_cast<int>(-got) : UNQEL_OK;
    if (got < 0) {
        r.message = unqel_stream_error_message(s);
        // A failure stays.
        EXPECT_EQ(unqel_entry_read(s, buffer.data(), chunk), got);
    }
    // Closing comes after the message is copied, since the message belongs to the stream.
    unqel_entry_close(s);
    return r;
}

// Entries 0 to 5 are sound and 6 to 9 are broken. The name lookup test expects fixed indexes and
// the first test expects exactly four broken entries, so an addition or a new order has to be
// matched there.
archive_spec mixed_archive() {
    archive_spec spec;
    const std::string words = text(200000);
    // windows.bin is 131072 bytes, a whole number of deflate's 32 KiB windows, so reads of 32768
    // bytes end exactly at its last byte and one more read must report the end. The picture's
    // pixels are given with their length, 6, because the zero bytes among them would otherwise end
    // the string early.
    spec.members = {member_of("empty.txt", "", METHOD_STORED),
                    member_of("small.txt", "a small one\n", METHOD_DEFLATED),
                    member_of("stored.bin", noise(100000, 3), METHOD_STORED),
                    member_of("words.txt", words, METHOD_DEFLATED),
                    member_of("windows.bin", text(4 * 32768), METHOD_DEFLATED),
                    member_of("pic.gif", two_colour_stored_gif(3, 2, std::string("\1\0\1\0\1\0", 6)), METHOD_DEFLATED)};
    member_spec bad_crc = member_of("bad_crc.txt", words, METHOD_DEFLATED);
    // Flipping one bit guarantees a wrong CRC. Both records get the same wrong value, so they
    // agree with each other and the mismatch is with the data.
    bad_crc.crc32 = crc32_of(words) ^ 1;
    bad_crc.local_crc32 = crc32_of(words) ^ 1;
    member_spec too_long = member_of("too_long.txt", words, METHOD_DEFLATED);
    // The data decodes to 200000 bytes against a record of 70000. stored_long does the same
    // without compression, 90000 bytes against 40000.
    too_long.uncompressed_size = 70000;
    member_spec stored_long = member_of("stored_long.bin", noise(90000, 4), METHOD_STORED);
    stored_long.uncompressed_size = 40000;
    member_spec cut = member_of("cut.txt", words, METHOD_DEFLATED);
    // Keeps the first 3000 bytes of the stream, so it stops before its end. This needs words to
    // compress to more than 3000 bytes; a shorter stream would be left whole.
    cut.compressed = raw_deflate(words, 6).substr(0, 3000);



    spec.members.push_back(bad_crc);
    spec.members.push_back(too_long);
    spec.members.push_back(stored_long);
    spec.members.push_back(cut);
    return spec;
}

TEST(PullRead, ReadsOfAnySizeGiveWhatThePushReadGives) {
    temp_dir dir;
    write_file(dir / "mixed.qel", build_archive(mixed_archive()));
    unqel_archive* a = nullptr;
    ASSERT_EQ(unqel_open((dir / "mixed.qel").c_str(), &a), UNQEL_OK);
    int failures = 0;
    for (size_t i = 0; i < unqel_entry_count(a); ++i) {
        for (int flags : {0, UNQEL_READ_RAW}) {
            const push_result pushed = push_read(a, i, flags);
            // Counted once per entry and flag, outside the loop over read sizes: 4 broken entries
            // times 2 flags give the 8 checked at the end.
            if (pushed.status != UNQEL_OK) ++failures;
            for (size_t chunk : {size_t{1}, size_t{1000}, size_t{32768}, size_t{1} << 20}) {
                // Reads of one byte are left out for big results: words.txt with 200000 bytes is
                // skipped, windows.bin with 131072 is still read.
                if (chunk == 1 && pushed.bytes.size() > 150000) continue;
                SCOPED_TRACE(testing::Message() << unqel_entry_at(a, i)->name << ", flags " << flags << ", reads of "
                                                << chunk);
                const push_result pulled = pull_read(a, i, flags, chunk);
                EXPECT_EQ(pulled.status, pushed.status);
                EXPECT_EQ(pulled.bytes.size(), pushed.bytes.size());
                // Compared inside EXPECT_TRUE so that a mismatch doesn't print both contents.
                EXPECT_TRUE(pulled.bytes == pushed.bytes);
                EXPECT_EQ(pulled.message, pushed.message);
                if (pulled.status != UNQEL_OK) {
                    // Two empty messages would also be equal, so a failure must be shown to have a
                    // text.
                    EXPECT_FALSE(pulled.message.empty());
                }
            }
        }
    }
    // The table holds failures: a bad CRC, two entries longer than recorded,
    // data cut short (each raw and not).
    EXPECT_EQ(failures, 8);
    unqel_close(a);
}

// Returns the count copied, short near the end and 0 at or past it. With 10 bytes, a request for 8
// at offset 6 gives 4. The offset is tested first because the unsigned subtraction below would
// wrap for an offset past the end.
long read_from_string(void* context, void* into, size_t n, uint64_t offset) {
    const std::string& bytes = *static_cast<const std::string*>(context);
    if (offset >= bytes.size()) return 0;
    const size_t take = std::min<size_t>(n, bytes.size() - offset);
    std::memcpy(into, bytes.data() + offset, take);
    return static_cast<long>(take);
}

TEST(PullRead, PathDescriptorMemoryAndReaderReadAlike) {
    temp_dir dir;
    const std::string bytes = build_archive(mixed_archive());
    write_file(dir / "mixed.qel", bytes);
    unqel_archive* from_path = nullptr;
    unqel_archive* from_fd = nullptr;
    unqel_archive* from_memory = nullptr;
    unqel_archive* from_reader = nullptr;
    ASSERT_EQ(unqel_open((dir / "mixed.qel").c_str(), &from_path), UNQEL_OK);
    // The descriptor is closed straight after the opening, so the later reads through from_fd must
    // not need the caller's copy of it.
    const int fd = ::open((dir / "mixed.qel").c_str(), O_RDONLY);
    ASSERT_EQ(unqel_open_fd(fd, &from_fd), UNQEL_OK);
    ::close(fd);
    ASSERT_EQ(unqel_open_memory(bytes.data(), bytes.size(), &from_memory), UNQEL_OK);
    ASSERT_EQ(unqel_open_reader(read_from_string, const_cast<std::string*>(&bytes), bytes.size(), &from_reader),
              UNQEL_OK);
    unqel_archive* copy = nullptr;
    ASSERT_EQ(unqel_reopen(from_memory, &copy), UNQEL_OK);
    for (size_t i = 0; i < unqel_entry_count(from_path); ++i) {
        const push_result want = pull_read(from_path, i, 0, 4096);
        for (unqel_archive* other : {from_fd, from_memory, from_reader, copy}) {
            const push_result got = pull_read(other, i, 0, 4096);
            EXPECT_EQ(got.status, want.status) << i;
            EXPECT_TRUE(got.bytes == want.bytes) << i;
        }
    }
    // Extraction from memory writes what extraction from the file writes.
    EXPECT_EQ(unqel_extract_all(from_path, (dir / "out-path").c_str(), 0), UNQEL_FORMAT_ERROR);
    EXPECT_EQ(unqel_extract_all(from_memory, (dir / "out-memory").c_str(), 0), UNQEL_FORMAT_ERROR);
    EXPECT_EQ(list_tree(dir / "out-path"), list_tree(dir / "out-memory"));
    EXPECT_EQ(read_file(dir / "out-memory/words.txt"), text(200000));
    // copy is closed after from_memory, the archive it was reopened from, so it has to outlast its
    // source.
    for (unqel_archive* a : {from_path, from_fd, from_memory, from_reader, copy}) unqel_close(a);
}

// The kernel's rchar counter, which grows with read calls even when the page cache serves them. It
// includes the reads of this very file, so limits on a difference need some slack. Returns 0 if
// the line isn't found.
uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

TEST(PullRead, AReadDecodesOnlyAsFarAsItAsks) {
    temp_dir dir;
    archive_spec spec;
    // Noise hardly shrinks, so the entry takes about 8 MiB in the file too; compressible text
    // could fit in a single piece and prove nothing.
    spec.members = {member_of("big.bin", noise(8 << 20, 9), METHOD_DEFLATED)};
    write_file(dir / "big.qel", build_archive(spec));
    unqel_archive* a = nullptr;
    ASSERT_EQ(unqel_open((dir / "big.qel").c_str(), &a), UNQEL_OK);
    unqel_stream* s = nullptr;
    ASSERT_EQ(unqel_entry_open(a, 0, 0, &s), UNQEL_OK);
    // Taken after both opens, so that the cost of reading the directory stays out of the
    // difference.
    const uint64_t before = bytes_read_so_far();
    char buffer[100];
    ASSERT_EQ(unqel_entry_read(s, buffer, sizeof buffer), 100);
    // One piece of the file (256 KiB), not the entry's 8 MiB.
    EXPECT_LE(bytes_read_so_far() - before, uint64_t{300} << 10);
    EXPECT_EQ(std::string(buffer, 100), noise(8 << 20, 9).substr(0, 100));
    // Asking for no bytes in mid-entry gives 0 and is no error.
    EXPECT_EQ(unqel_entry_read(s, buffer, 0), 0);
    unqel_entry_close(s);   // closed before its end: nothing more is read
    unqel_close(a);
}

TEST(PullRead, AReaderThatFailsGivesItsReason) {
    const std::string bytes = build_archive(mixed_archive());
    struct failing {
        const std::string* bytes;
        // The lowest offset that may be read: a read starting below it fails, one starting at or
        // above it is served.
        uint64_t good;
    };
    unqel_archive* a = nullptr;
    // Good for the directory at the end, failing in the members' data.
    failing f{&bytes, bytes.size() - 2000};
    // The return type is spelled out because -EIO is an int and the other return a long, which
    // deduction would reject.
    auto read_or_fail = [](void* context, void* into, size_t n, uint64_t offset) -> long {
        const failing& r = *static_cast<const failing*>(context);
        if (offset < r.good) return -EIO;
        return read_from_string(const_cast<std::string*>(r.bytes), into, n, offset);
    };
    ASSERT_EQ(unqel_open_reader(read_or_fail, &f, bytes.size(), &a), UNQEL_OK);
    size_t index = 0;
    ASSERT_EQ(unqel_find_entry(a, "words.txt", 9, &index), UNQEL_OK);
    const push_result pulled = pull_read(a, index, 0, 65536);
    EXPECT_GT(pulled.status, UNQEL_WARNING);
    EXPECT_NE(pulled.message.find("Input/output error"), std::string::npos) << pulled.message;
    unqel_close(a);
}

// A stored entry of several 256 KiB pieces whose file shrinks after the
// opening (the directory read, the data then cut anywhere, or right at the
// entry's end): no crash, and the same status, message and bytes as from
// a reader of the same cut bytes. Cut inside the data, the read fails;
// cut at the data's end, the entry is whole.
TEST(PullRead, AFileThatShrinksAfterTheOpeningReadsAsTheCutBytes) {
    temp_dir dir;
    const std::string content = noise(3 * (256 << 10) + 777, 21);
    archive_spec spec;
    spec.members = {member_of("stored.bin", content, METHOD_STORED), member_of("after.txt", text(5000), METHOD_STORED)};
    const std::string bytes = build_archive(spec);
    // A stored entry's bytes stand in the archive as they are, so its first 64 locate the data.
    const size_t start = bytes.find(content.substr(0, 64));
    ASSERT_NE(start, std::string::npos);
    const size_t end = start + content.size();
    struct cut_case {
        size_t at;
        bool whole;
    };
    // The data is 787209 bytes long. The cuts fall before its first byte, inside the first piece,
    // on the first piece's border, inside the third piece (614400), one byte short of the end, and
    // at the end, where only what follows the entry is lost.
    const cut_case cuts[] = {{start, false},          {start + 1000, false}, {start + (256 << 10), false},
                             {start + (600 << 10), false}, {end - 1, false}, {end, true}};
    for (const cut_case& cut : cuts) {
        SCOPED_TRACE(testing::Message() << "cut " << cut.at - start << " bytes into the data");
        const std::string path = dir / "shrinking.qel";
        // Written anew for each case, since the case before left the file truncated.
        write_file(path, bytes);
        unqel_archive* from_file = nullptr;
        ASSERT_EQ(unqel_open(path.c_str(), &from_file), UNQEL_OK);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut.at)), 0);
        std::string served = bytes;
        unqel_archive* from_reader = nullptr;
        ASSERT_EQ(unqel_open_reader(read_from_string, &served, served.size(), &from_reader), UNQEL_OK);
        // The reader's bytes cut the same way once it is open.
        served.resize(cut.at);
        const push_result pushed = push_read(from_file, 0, 0);
        const push_result pulled = pull_read(from_file, 0, 0, 100000);
        const push_result from_cut = push_read(from_reader, 0, 0);
        const int tested = unqel_test(from_file, 0);
        EXPECT_EQ(pushed.status, from_cut.status);
        EXPECT_EQ(pushed.message, from_cut.message);
        EXPECT_TRUE(pushed.bytes == from_cut.bytes);
        EXPECT_EQ(pulled.status, pushed.status);
        EXPECT_TRUE(pulled.bytes == pushed.bytes);
        EXPECT_EQ(tested, pushed.status);
        if (cut.whole) {
            EXPECT_EQ(pushed.status, UNQEL_OK) << pushed.message;
            EXPECT_TRUE(pushed.bytes == content);
        } else {
            EXPECT_GT(pushed.status, UNQEL_WARNING);
            EXPECT_FALSE(pushed.message.empty());
            // Whatever was delivered before the failure must be a true prefix of the content, with
            // no filler for the lost part.
            EXPECT_TRUE(content.compare(0, pushed.bytes.size(), pushed.bytes) == 0);
            EXPECT_LE(pushed.bytes.size(), cut.at - start);
        }
        unqel_close(from_file);
        unqel_close(from_reader);
    }
}

TEST(PullRead, AnEntryIsFoundByItsStoredNameExactly) {
    temp_dir dir;
    write_file(dir / "mixed.qel", build_archive(mixed_archive()));
    unqel_archive* a = nullptr;
    ASSERT_EQ(unqel_open((dir / "mixed.qel").c_str(), &a), UNQEL_OK);
    struct find_case {
        std::string name;
        int status;
        size_t index;
    };
    // Case, a missing last letter and an extra zero byte each prevent a match. The name of 10
    // bytes shows that the given length counts, not the first zero byte.
    const find_case cases[] = {
        {"words.txt", UNQEL_OK, 3}, {"pic.gif", UNQEL_OK, 5}, {"empty.txt", UNQEL_OK, 0},
        {"WORDS.TXT", UNQEL_NOTHING_DONE, 0}, {"words.tx", UNQEL_NOTHING_DONE, 0},
        {std::string("words.txt\0", 10), UNQEL_NOTHING_DONE, 0}, {"", UNQEL_NOTHING_DONE, 0},
    };
    for (const find_case& c : cases) {
        // 99 lies beyond the 10 entries, so a call that left index unset would show, even for
        // empty.txt at index 0.
        size_t index = 99;
        EXPECT_EQ(unqel_find_entry(a, c.name.data(), c.name.size(), &index), c.status) << c.name;
        if (c.status == UNQEL_OK) {
            EXPECT_EQ(index, c.index) << c.name;
        } else {
            EXPECT_NE(std::string(unqel_error_message(a)).find("no entry named"), std::string::npos);
        }
    }
    unqel_close(a);
}

TEST(PullRead, ExtractionTellsWrittenKeptSkippedAndFailed) {
    temp_dir dir;
    archive_spec spec = mixed_archive();
    member_spec locked = member_of("locked.txt", "secret", METHOD_STORED);
    // With this flag the entry is expected to be skipped, not failed, although its data is plain
    // stored bytes. It is added last, so the other indexes stay as they were.
    locked.flags = 1;
    spec.members.push_back(locked);
    write_file(dir / "mixed.qel", build_archive(spec));
    unqel_archive* a = nullptr;
    ASSERT_EQ(unqel_open((dir / "mixed.qel").c_str(), &a), UNQEL_OK);
    const std::string out = dir / "out";
    auto index_of = [&](const char* name) {
        size_t i = 0;
        // EXPECT, because gtest's ASSERT macros need a function returning void. A name not found
        // is reported and gives index 0.
        EXPECT_EQ(unqel_find_entry(a, name, std::strlen(name), &i), UNQEL_OK) << name;
        return i;
    };
    int outcome = -1;
    EXPECT_EQ(unqel_extract_with_outcome(a, index_of("small.txt"), out.c_str(), 0, &outcome), UNQEL_OK);
    EXPECT_EQ(outcome, UNQEL_ENTRY_WRITTEN);
    // Different content in the file's place shows whether the next extraction kept it or wrote
    // over it.
    write_file(out + "/small.txt", "mine");
    // A kept file is also UNQEL_OK, so the status alone doesn't tell whether anything was written;
    // the outcome and message do.
    EXPECT_EQ(unqel_extract_with_outcome(a, index_of("small.txt"), out.c_str(), 0, &outcome), UNQEL_OK);
    EXPECT_EQ(outcome, UNQEL_ENTRY_KEPT);
    EXPECT_NE(std::string(unqel_error_message(a)).find("small.txt: kept, the file exists"), std::string::npos);
    EXPECT_EQ(read_file(out + "/small.txt"), "mine");
    // The 1 in place of 0 lets the extraction replace the existing file.
    EXPECT_EQ(unqel_extract_with_outcome(a, index_of("small.txt"), out.c_str(), 1, &outcome), UNQEL_OK);
    EXPECT_EQ(outcome, UNQEL_ENTRY_WRITTEN);
    EXPECT_EQ(read_file(out + "/small.txt"), "a small one\n");
    EXPECT_EQ(unqel_extract_with_outcome(a, index_of("locked.txt"), out.c_str(), 0, &outcome), UNQEL_NOTHING_DONE);
    EXPECT_EQ(outcome, UNQEL_ENTRY_SKIPPED);
    EXPECT_FALSE(std::string(unqel_error_message(a)).empty());
    EXPECT_EQ(unqel_extract_with_outcome(a, index_of("bad_crc.txt"), out.c_str(), 0, &outcome), UNQEL_FORMAT_ERROR);
    EXPECT_EQ(outcome, UNQEL_ENTRY_FAILED);
    unqel_close(a);
}

TEST(PullRead, VersionMacrosAndTheEntrysSize) {
    EXPECT_EQ(std::string(unqel_version()), std::to_string(UNQEL_VERSION_MAJOR) + "." +
                                                std::to_string(UNQEL_VERSION_MINOR) + "." +
                                                std::to_string(UNQEL_VERSION_PATCH));
    EXPECT_EQ(unqel_version_number(), UNQEL_VERSION_NUMBER);
    temp_dir dir;
    write_file(dir / "mixed.qel", build_archive(mixed_archive()));
    unqel_archive* a = nullptr;
    ASSERT_EQ(unqel_open((dir / "mixed.qel").c_str(), &a), UNQEL_OK);
    // The library's idea of the entry struct must match the header this test was built with.
    EXPECT_EQ(unqel_entry_at(a, 0)->struct_size, sizeof(unqel_entry));
    unqel_close(a);
}

}  // namespace
