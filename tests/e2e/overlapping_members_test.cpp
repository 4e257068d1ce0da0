// Central entries whose local data lies in data another member of the same
// pass already used (many entries for one local header, or data that runs
// over the members after it) are skipped with a message and status 2, in
// every mode that decodes; well-formed archives, in any order of their
// central entries, are untouched.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/extract_expect.h"

using namespace test_support;
using namespace extract_check;

namespace {

std::string overlaps(const std::string& name) {
    return format("   skipping: %-22s  overlaps data of another member\n", name.c_str());
}

uint32_t le32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8) |
           (static_cast<uint8_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}
uint16_t le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

// The archive with its central entries in the opposite order (no archive
// comment, no bytes before the end record).
std::string reversed_central_order(const std::string& archive) {
    const size_t end = archive.size() - 22;
    const size_t start = le32(archive, end + 16);
    std::vector<std::string> entries;
    for (size_t at = start; at < end;) {
        size_t length = 46 + le16(archive, at + 28) + le16(archive, at + 30) + le16(archive, at + 32);
        entries.push_back(archive.substr(at, length));
        at += length;
    }
    std::string result = archive.substr(0, start);
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) result += *e;
    return result + archive.substr(end);
}

const std::string A_DATA = "the data of a.txt\n";

// b.txt's central entry points at a.txt's local header.
std::string two_entries_one_header() {
    archive_spec spec;
    spec.members.push_back(stored("a.txt", A_DATA));
    member_spec b = stored("b.txt", "b's own data\n");
    b.local_header_offset = 0;
    spec.members.push_back(b);
    return build_archive(spec);
}

// outer.bin's data runs over all of inner.txt's local record, and its size
// and CRC say so: on its own it is a good member.
archive_spec outer_and_inner() {
    archive_spec inner_only;
    inner_only.members.push_back(stored("inner.txt", "inner data\n"));
    const std::string inner_record = build_archive(inner_only).substr(0, 30 + 9 + 11);
    const std::string own = "outer data, then inner's record: ";
    archive_spec spec;
    member_spec outer = stored("outer.bin", own + inner_record);
    outer.compressed = own;
    outer.compressed_size = outer.local_compressed_size = static_cast<uint32_t>(own.size() + inner_record.size());
    spec.members.push_back(outer);
    spec.members.push_back(inner_only.members[0]);
    return spec;
}

std::string outer_then_inner() { return build_archive(outer_and_inner()); }
std::string inner_then_outer() { return reversed_central_order(build_archive(outer_and_inner())); }

struct overlap_case {
    const char* what;
    std::function<std::string()> archive;
    std::vector<std::string> args;   // before the archive name
    std::vector<std::string> names;  // after it
    std::string out;                 // after the title line
    std::string err;
    int status;
    std::vector<std::string> files;  // besides x.qel
};

TEST(OverlappingMembers, SkippedWithStatus2) {
    const overlap_case cases[] = {
        {"two entries, one local header", two_entries_one_header, {}, {}, archive_line("x.qel") + extracted("a.txt"),
         overlaps("a.txt"), 2, {"a.txt"}},
        {"two entries, one local header, tested", two_entries_one_header, {"-t"}, {},
         archive_line("x.qel") + testing_line("a.txt") + " OK\nAt least one error was detected in x.qel.\n",
         overlaps("a.txt"), 2, {}},
        {"two entries, one local header, piped quietly", two_entries_one_header, {"-cq"}, {}, A_DATA, overlaps("a.txt"), 2,
         {}},
        {"two entries, one local header, -qq", two_entries_one_header, {"-tqq"}, {}, "", overlaps("a.txt"), 2, {}},
        {"data running over the next member", outer_then_inner, {"-t"}, {},
         archive_line("x.qel") + testing_line("outer.bin") + " OK\nAt least one error was detected in x.qel.\n",
         overlaps("inner.txt"), 2, {}},
        {"data running over the next member, extracted", outer_then_inner, {}, {},
         archive_line("x.qel") + extracted("outer.bin"), overlaps("inner.txt"), 2, {"outer.bin"}},
        {"the next member first, then the data running over it", inner_then_outer, {"-t"}, {},
         archive_line("x.qel") + testing_line("inner.txt") + " OK\nAt least one error was detected in x.qel.\n",
         overlaps("outer.bin"), 2, {}},
        {"a member list that leaves out the first user", inner_then_outer, {"-t"}, {"outer.bin"},
         archive_line("x.qel") + testing_line("outer.bin") + " OK\nNo errors detected in x.qel for the 1 file tested.\n",
         "", 0, {}},
    };
    for (const overlap_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir / "x.qel", c.archive());
        std::vector<std::string> args = c.args;
        args.push_back("x.qel");
        args.insert(args.end(), c.names.begin(), c.names.end());
        run_result r = run(args, dir.path);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, TITLE + c.out);
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> files = c.files;
        files.push_back("x.qel");
        std::sort(files.begin(), files.end());
        EXPECT_EQ(list_tree(dir.path), files);
    }
}

// 65535 entries for one local header decode it once.
TEST(OverlappingMembers, EveryEntryOfOneHeader) {
    constexpr int ENTRIES = 65535;
    archive_spec spec;
    spec.members.push_back(stored("a.txt", A_DATA));
    for (int i = 1; i < ENTRIES; ++i) {
        member_spec m = stored(format("e%05d", i), "");
        m.local_header_offset = 0;
        spec.members.push_back(m);
    }
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    run_result r = run({"-c", "x.qel"}, dir.path);
    EXPECT_EQ(r.out, TITLE + archive_line("x.qel") + piped("a.txt") + A_DATA);
    std::string expected_err;
    for (int i = 1; i < ENTRIES; ++i) expected_err += overlaps("a.txt");
    EXPECT_EQ(r.err, expected_err);
    EXPECT_EQ(r.status, 2);
}

// Well-formed archives, their central entries in order or reversed: empty
// members, data descriptors, deflated and stored members all decode.
TEST(OverlappingMembers, WellFormedArchivesUntouched) {
    archive_spec spec;
    for (int i = 0; i < 150; ++i) {
        member_spec m = i % 3 == 0 ? deflated(format("m%03d", i), text_bytes(static_cast<size_t>(i) * 37, i))
                                   : stored(format("m%03d", i), i % 5 == 0 ? "" : format("member %d\n", i));
        if (i % 7 == 0) {
            m.flags = 0x0008;
            m.data_descriptor = true;
        }
        spec.members.push_back(m);
    }
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        temp_dir dir;
        std::string archive = build_archive(spec);
        write_file(dir / "x.qel", reversed ? reversed_central_order(archive) : archive);
        run_result tested = run({"-tq", "x.qel"}, dir.path);
        EXPECT_EQ(tested.err, "");
        EXPECT_EQ(tested.status, 0);
        run_result r = run({"-q", "x.qel"}, dir.path);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        for (const member_spec& m : spec.members) EXPECT_EQ(read_file(dir / m.name), m.data) << m.name;
    }
}

}  // namespace
