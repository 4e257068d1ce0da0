// Extracting a whole archive with every entry's outcome: written, kept,
// skipped and failed entries told apart, in the directory's order, each
// with its status and messages; the window carried from entry to entry as
// the extractor's pass carries it; refusals before any entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"
#include "support/raw_deflate.h"
#include "unqel/unqel.h"

namespace {

using namespace test_support;

// Holds what one callback was given. The message is a string of its own, so it can be compared
// after the extraction has returned.
struct told {
    size_t index;
    int outcome;
    int status;
    std::string message;
};

// The context must be the address of a vector of told. Calls are appended as they come, so the
// vector's order is the order of the calls. The message is turned into a std::string, which needs
// a non-null pointer: an entry with nothing to say must arrive as "".
void note(void* context, size_t index, int outcome, int status, const char* message) {
    static_cast<std::vector<told>*>(context)->push_back({index, outcome, status, message});
}

// Gives exactly n bytes of the same text on every run. The counter wraps at 311, so the text
// repeats after 7976 bytes and deflates well; the last line is cut wherever n falls.
std::string words(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += "entry " + std::to_string(i % 311) + " of the outcomes\n";
    s.resize(n);
    return s;
}

TEST(ExtractOutcomes, WrittenKeptSkippedAndFailedAreToldForEveryEntry) {
    // Two windows' worth: the window it leaves holds its last 32 KiB in order.
    const std::string first = words(2 * 32768);
    // Its stream copies from the entry before it: it decodes only with that
    // entry's bytes in the window.
    const std::string second = first.substr(40000, 20000) + "and a tail of its own\n";
    // The shared part is bytes 40000 to 59999 of a 65536-byte entry. It lies wholly in that
    // entry's last 32768 bytes, which start at 32768, so a window carried over still holds it.
    member_spec reaching = member_of("reaching.txt", second, METHOD_DEFLATED);
    reaching.compressed = raw_deflate_after(first, second);
    member_spec encrypted = member_of("locked.txt", "twelve bytes and the rest");
    encrypted.flags = 1;
    member_spec bad_crc = member_of("bad_crc.txt", "not what the CRC was taken of", METHOD_DEFLATED);
    // Flipping one bit gives a value that differs from the right CRC whatever the data is.
    bad_crc.crc32 = crc32_of(bad_crc.data) ^ 4;
    // Both CRC fields hold the same wrong value, so they agree with each other and disagree only
    // with the data.
    bad_crc.local_crc32 = bad_crc.crc32;
    archive_spec spec;
    // The order matters twice: reaching must directly follow first.txt, whose bytes it copies, and
    // the positions here are the indices that the table of expected outcomes follows.
    spec.members = {member_of("first.txt", first, METHOD_DEFLATED), reaching, member_of("kept.txt", "from the archive"),
                    encrypted, bad_crc, member_of("sub/", ""), member_of("sub/inside.txt", "inside\n")};
    temp_dir dir;
    write_file(dir / "mixed.qel", build_archive(spec));
    const std::string out = dir / "out";
    unqel_archive* a = nullptr;
    ASSERT_EQ(unqel_open((dir / "mixed.qel").c_str(), &a), UNQEL_OK);
    // Extracting entry 2 alone creates kept.txt in out. Its text is then replaced by one that
    // differs from the archive's, so that keeping and overwriting can be told apart.
    ASSERT_EQ(unqel_extract(a, 2, out.c_str(), 1), UNQEL_OK);
    write_file(out + "/kept.txt", "the caller's own");

    std::vector<told> outcomes;
    // The failed entry decides the returned status, yet the two entries after it are still
    // written: a failure does not end the pass.
    EXPECT_EQ(unqel_extract_all_with_outcomes(a, out.c_str(), 0, note, &outcomes), UNQEL_FORMAT_ERROR);
    // Taken as a string here, before further calls are made on the archive.
    const std::string all = unqel_error_message(a);
    struct expected_outcome {
        int outcome;
        int status;
        const char* said;   // a part of its message, or "" for none at all
    };
    // Row i belongs to entry i. A kept entry has a message although its status is UNQEL_OK, so a
    // message alone does not mean failure.
    const std::vector<expected_outcome> expected = {
        {UNQEL_ENTRY_WRITTEN, UNQEL_OK, ""},
        {UNQEL_ENTRY_WRITTEN, UNQEL_OK, ""},
        {UNQEL_ENTRY_KEPT, UNQEL_OK, "kept.txt: kept, the file exists"},
        {UNQEL_ENTRY_SKIPPED, UNQEL_NOTHING_DONE, "encrypted"},
        {UNQEL_ENTRY_FAILED, UNQEL_FORMAT_ERROR, "bad CRC"},
        {UNQEL_ENTRY_WRITTEN, UNQEL_OK, ""},
        {UNQEL_ENTRY_WRITTEN, UNQEL_OK, ""},
    };
    // Stops the test on a mismatch, because the loop indexes both vectors by i.
    ASSERT_EQ(outcomes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(unqel_entry_at(a, i)->name);
        EXPECT_EQ(outcomes[i].index, i);
        EXPECT_EQ(outcomes[i].outcome, expected[i].outcome);
        EXPECT_EQ(outcomes[i].status, expected[i].status);
        // An empty text needs its own comparison: find("") succeeds in any string and would let an
        // unexpected message pass.
        if (*expected[i].said == 0) {
            EXPECT_EQ(outcomes[i].message, "");
        } else {
            EXPECT_NE(outcomes[i].message.find(expected[i].said), std::string::npos) << outcomes[i].message;
            // The archive's message holds every entry's.
            EXPECT_NE(all.find(outcomes[i].message), std::string::npos);
        }
    }
    EXPECT_EQ(read_file(out + "/first.txt"), first);
    EXPECT_EQ(read_file(out + "/reaching.txt"), second);
    EXPECT_EQ(read_file(out + "/kept.txt"), "the caller's own");
    EXPECT_EQ(read_file(out + "/sub/inside.txt"), "inside\n");
    EXPECT_FALSE(file_exists(out + "/locked.txt"));
    // Alone, from an empty dictionary, the reaching entry does not decode.
    int alone = -1;
    // Extracts into a directory of its own, away from the reaching.txt already written. The
    // outcome starts at -1 so that the next check shows the call has set it.
    EXPECT_GT(unqel_extract_with_outcome(a, 1, (dir / "alone").c_str(), 0, &alone), UNQEL_WARNING);
    EXPECT_EQ(alone, UNQEL_ENTRY_FAILED);

    // With overwrite the kept file is written; the others are told as before.
    outcomes.clear();
    // The vector was cleared first because note only appends; otherwise it would hold 14 outcomes
    // instead of 7. The status is unchanged since the bad CRC fails again.
    EXPECT_EQ(unqel_extract_all_with_outcomes(a, out.c_str(), 1, note, &outcomes), UNQEL_FORMAT_ERROR);
    ASSERT_EQ(outcomes.size(), expected.size());
    EXPECT_EQ(outcomes[2].outcome, UNQEL_ENTRY_WRITTEN);
    EXPECT_EQ(outcomes[3].outcome, UNQEL_ENTRY_SKIPPED);
    EXPECT_EQ(outcomes[4].outcome, UNQEL_ENTRY_FAILED);
    EXPECT_EQ(read_file(out + "/kept.txt"), "from the archive");
    unqel_close(a);
}

TEST(ExtractOutcomes, TheOverallStatusFromTheEntriesAndRefusalsBeforeAnyEntry) {
    member_spec encrypted = member_of("locked.txt", "twelve bytes and the rest");
    encrypted.flags = 1;
    // One archive's members and the status its whole extraction must return: a skipped entry
    // beside a written one gives a warning, while skipped entries alone give UNQEL_NOTHING_DONE.
    struct status_case {
        const char* what;
        std::vector<member_spec> members;
        int status;
    };
    const std::vector<status_case> cases = {
        {"all written", {member_of("a.txt", "a"), member_of("b.txt", "b")}, UNQEL_OK},
        {"one skipped", {member_of("a.txt", "a"), encrypted}, UNQEL_WARNING},
        {"all skipped", {encrypted}, UNQEL_NOTHING_DONE},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so no file from an earlier case is there to be kept.
        temp_dir dir;
        archive_spec spec;
        spec.members = c.members;
        write_file(dir / "a.qel", build_archive(spec));
        unqel_archive* a = nullptr;
        ASSERT_EQ(unqel_open((dir / "a.qel").c_str(), &a), UNQEL_OK);
        std::vector<told> outcomes;
        EXPECT_EQ(unqel_extract_all_with_outcomes(a, (dir / "out").c_str(), 0, note, &outcomes), c.status);
        // Skipped entries count too: the archive with one written and one locked member tells two
        // outcomes.
        EXPECT_EQ(outcomes.size(), c.members.size());
        unqel_close(a);
    }

    temp_dir dir;
    archive_spec spec;
    spec.members = {member_of("a.txt", "a")};
    write_file(dir / "a.qel", build_archive(spec));
    // A regular file stands at the path later given as the extraction directory, so the call must
    // fail before it reaches an entry.
    write_file(dir / "a-file", "a file where the directory would be");
    unqel_archive* a = nullptr;
    ASSERT_EQ(unqel_open((dir / "a.qel").c_str(), &a), UNQEL_OK);
    std::vector<told> outcomes;
    EXPECT_GT(unqel_extract_all_with_outcomes(a, (dir / "a-file").c_str(), 0, note, &outcomes), UNQEL_WARNING);
    EXPECT_NE(std::string(unqel_error_message(a)), "");
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(unqel_extract_all_with_outcomes(a, (dir / "out").c_str(), 0, nullptr, nullptr), UNQEL_BAD_ARGUMENT);
    EXPECT_NE(std::string(unqel_error_message(a)), "");
    // This path was used only with the null callback, so the missing file shows that the call was
    // refused before it wrote anything.
    EXPECT_FALSE(file_exists(dir / "out/a.txt"));
    unqel_close(a);
}

}  // namespace
