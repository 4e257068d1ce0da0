// The entry lines of Vistrel mode, read from real archives: a table of
// hand-checked lines, then many random entries checked against a short
// restatement of the line's rules.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"

namespace {

using test_support::archive_spec;
using test_support::build_archive;
using test_support::dos_date;
using test_support::dos_time;
using test_support::member_spec;
using test_support::run_program;
using test_support::run_request;
using test_support::run_result;
using test_support::temp_dir;
using test_support::TITLE;
using test_support::write_file;

// Runs `vistrel x.qel` (with the header and totals) or `vistrel x.qel *`
// (lines only) on the archive.
run_result report(const archive_spec& spec, bool lines_only, size_t* length = nullptr) {
    // dir has to stay in scope until run_program returns, because the program opens x.qel by its
    // bare name from that directory.
    temp_dir dir;
    std::string bytes = build_archive(spec);
    // The header line states the archive's size in bytes, so a caller that expects a header asks
    // for it here.
    if (length) *length = bytes.size();
    write_file(dir / "x.qel", bytes);
    run_request request;
    request.argv = {"vistrel", "x.qel"};
    // The star selects whatever the archive holds, so no entry line is lost; a word after the
    // archive name is what suppresses the header and totals.
    if (lines_only) request.argv.push_back("*");
    request.cwd = dir.path;
    return run_program(request);
}

// An entry and the line it must give. The line has no newline; that is added when the expected
// output is put together.
struct line_case {
    member_spec entry;
    std::string line;
};

// The base entry that the table varies one aspect at a time. Host, version and external attributes
// keep member_spec's defaults, which the first case pins down as fat, 2.0 and the archive bit. Bit
// 0 of the internal attributes gives the t in the text column.
member_spec worked_entry() {
    member_spec m;
    m.name = "read.me";
    m.data = std::string(1234, 't');
    m.internal_attributes = 1;
    m.mod_date = dos_date(1995, 3, 14);
    m.mod_time = dos_time(9, 5, 0);
    return m;
}

// Applies the change to a fresh copy of the base entry, so no case can affect another. It is a
// template so that each lambda can be passed as it is.
template <typename Change>
member_spec worked_entry_with(Change change) {
    member_spec m = worked_entry();
    change(m);
    return m;
}

TEST(VistrelLines, HandCheckedLines) {
    // Worked values: 0x27 is 0x20 + 0x04 + 0x02 + 0x01, so a, s and h are set and the read-only
    // bit removes w, giving -r--ahs. 0x8900 is a regular file (0x8000) with set-user-id (0x0800)
    // and owner read (0x0100); with no execute bit the s becomes a capital S. The date (15 << 9) |
    // 5 is year 80 + 15, month 0, day 5, hence " 5-000-95". Version 101 gives 10.1, one character
    // wider, and a ten-digit size also overruns its column, so the rest of those lines moves
    // right.
    const std::vector<line_case> cases = {
        {worked_entry(), "-rw-a--     2.0 fat    1234 t- stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.name = "run.COM"; }),
         "-rwxa--     2.0 fat    1234 t- stor 14-Mar-95 09:05 run.COM"},
        {worked_entry_with([](member_spec& m) { m.name = "dir/"; m.data = ""; m.external_attributes = 0x10; }),
         "drwx---     2.0 fat       0 t- stor 14-Mar-95 09:05 dir/"},
        {worked_entry_with([](member_spec& m) { m.name = "DISK.EXE"; m.external_attributes = 0x08; }),
         "Vrw----     2.0 fat    1234 t- stor 14-Mar-95 09:05 DISK.EXE"},
        {worked_entry_with([](member_spec& m) { m.external_attributes = 0x27; }),
         "-r--ahs     2.0 fat    1234 t- stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.host_system = 3; m.external_attributes = 0100755u << 16; }),
         "-rwxr-xr-x  2.0 unx    1234 t- stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.host_system = 3; m.external_attributes = 040755u << 16; }),
         "drwxr-xr-x  2.0 unx    1234 t- stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.host_system = 3; m.external_attributes = 0xA1FFu << 16; }),
         "lrwxrwxrwx  2.0 unx    1234 t- stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.host_system = 3; m.external_attributes = 0x8900u << 16; }),
         "-r-S------  2.0 unx    1234 t- stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.method = 8; m.flags = 0x0002; m.internal_attributes = 0; }),
         "-rw-a--     2.0 fat    1234 b- defX 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.method = 6; m.flags = 0x0006; }),
         "-rw-a--     2.0 fat    1234 t- i8:3 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.method = 10; }),
         "-rw-a--     2.0 fat    1234 t- u010 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.flags = 0x0001; }),
         "-rw-a--     2.0 fat    1234 T- stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) {
             // Flag 8 together with an extra field gives X; the next case has the flag without the
             // field and gives l.
             m.flags = 0x0008;
             m.data_descriptor = true;
             // The length is passed explicitly because the bytes contain zeros, at which a plain
             // literal would stop. They form one block with id 1 and no data.
             m.central_extra = std::string("\x01\x00\x00\x00", 4);
         }),
         "-rw-a--     2.0 fat    1234 tX stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.flags = 0x0008; m.data_descriptor = true; }),
         "-rw-a--     2.0 fat    1234 tl stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.mod_date = (15 << 9) | 5; }),
         "-rw-a--     2.0 fat    1234 t- stor  5-000-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.mod_date = (15 << 9) | (13 << 5) | 5; }),
         "-rw-a--     2.0 fat    1234 t- stor  5-013-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.host_system = 20; m.external_attributes = 0100644u << 16; }),
         "-rw-r--r--  2.0 ???    1234 t- stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.version_made_by = 101; }),
         "-rw-a--     10.1 fat    1234 t- stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.host_system = 1; m.external_attributes = 0x04F0u << 16; }),
         "-hspa----   2.0 ami    1234 t- stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.host_system = 2; m.external_attributes = 0x01FFu << 16; }),
         "RWED,RWED,RWED  vms    1234 t- stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.host_system = 2; m.external_attributes = 0; }),
         ",,          2.0 vms    1234 t- stor 14-Mar-95 09:05 read.me"},
        {worked_entry_with([](member_spec& m) { m.uncompressed_size = 4294967295u; }),
         "-rw-a--     2.0 fat 4294967295 t- stor 14-Mar-95 09:05 read.me"},
    };
    // The cases share one archive, so the expected output is their lines in the same order, and an
    // error in stepping over one entry would show in those after it.
    archive_spec spec;
    std::string expected = TITLE;
    for (const line_case& c : cases) {
        spec.members.push_back(c.entry);
        expected += c.line + "\n";
    }
    // Comments and extra fields between the entries must not disturb the next.
    spec.members[0].comment = "first entry's comment";
    // One block with id 10, length 2 and the data zz. It is given to run.COM, whose second flag
    // letter therefore has to change in the expected text below.
    spec.members[1].central_extra = std::string("\x0a\x00\x02\x00zz", 6);
    // The search text includes the name, so it finds the run.COM line alone; the three characters
    // " t-" at its start become " tx".
    expected.replace(expected.find(" t- stor 14-Mar-95 09:05 run.COM"), 3, " tx");
    run_result r = report(spec, true);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// ---- A restatement of the line's rules, for random entries ----

std::string version_text(int v) { return std::to_string(v / 10) + "." + std::to_string(v % 10); }

// Each character goes through unsigned char because tolower is undefined for negative values other
// than EOF.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Builds the left part of the line: the permission text, padded, then the version. The host picks
// which half of the external attributes is read and how. The name must already have lost its label
// dot; it matters only to the DOS-style hosts, where the extension can grant x.
std::string permissions(const member_spec& m, const std::string& name) {
    // Hosts above 13 share slot 14. They reach the last branch and are read as Unix modes, so host
    // 20 with mode 0100644 still gives -rw-r--r--.
    int host = m.host_system > 13 ? 14 : m.host_system;
    uint32_t x = m.external_attributes;
    unsigned b = x >> 16;
    std::string text;
    auto bit = [](unsigned word, unsigned mask, char on) { return (word & mask) ? on : '-'; };
    if (host == 0 || host == 5 || host == 6 || host == 11 || host == 13) {
        unsigned a = x & 0xFF;
        // The extension starts after the last dot and is empty if there is none. The test below is
        // for a prefix, so btm1 and cmdx count as runnable while e does not.
        std::string extension = name.find('.') == std::string::npos ? "" : lower(name.substr(name.rfind('.') + 1));
        bool runnable = false;
        for (const char* e : {"com", "exe", "btm", "cmd", "bat"}) runnable |= extension.rfind(e, 0) == 0;
        // The label bit wins over the directory bit for the first letter, but the directory bit
        // still gives x: 0x18 yields Vrwx. A label's extension is ignored, so DISK.EXE with 0x08
        // stays Vrw-.
        char kind = (a & 0x08) ? 'V' : (a & 0x10) ? 'd' : '-';
        bool execute = (a & 0x10) || (runnable && !(a & 0x08));
        text = {kind, 'r', (a & 1) ? '-' : 'w', execute ? 'x' : '-', bit(a, 0x20, 'a'), bit(a, 0x02, 'h'),
                bit(a, 0x04, 's')};
    } else if (host == 1) {
        // Two bits hold the type. If both or neither are set, the letter is a question mark. For
        // 0x04F0 the type is 0x0400, a dash, and the mask runs from 0x80 down, giving hspa----.
        unsigned type = b & 0x0C00;
        text = type == 0x0400 ? "-" : type == 0x0800 ? "d" : "?";
        for (int i = 0; i < 8; ++i) text += bit(b, 0x80u >> i, "hsparwed"[i]);
    } else if (host == 2) {
        // Each group has three bits and no separate one for D, so the write bit yields both W and
        // D. Mode 0x01FF gives RWED three times; mode 0 leaves just the commas.
        for (int shift : {6, 3, 0}) {
            unsigned g = (b >> shift) & 7;
            if (g & 4) text += 'R';
            if (g & 2) text += 'W';
            if (g & 1) text += 'E';
            if (g & 2) text += 'D';
            text += ',';
        }
        // The loop puts a comma after each group, so the last one is turned into the blank that
        // ends the text.
        text.back() = ' ';
        // With twelve or more characters of permissions there is no room for the version, so it is
        // left out. Padding to 15, the width of 12 plus a version such as 2.0, keeps the host
        // column in place.
        if (text.size() - 1 >= 12) return text + std::string(15 - text.size(), ' ');
    } else {
        const std::array<std::pair<unsigned, char>, 7> types = {
            {{0x4000, 'd'}, {0x8000, '-'}, {0xA000, 'l'}, {0x6000, 'b'}, {0x2000, 'c'}, {0x1000, 'p'}, {0xC000, 's'}}};
        // A type value missing from the table leaves the question mark.
        text = "?";
        for (auto [value, letter] : types)
            if ((b & 0xF000) == value) text = std::string(1, letter);
        // Set-user-id, set-group-id and the sticky bit sit at 0x800, 0x400 and 0x200. Each
        // replaces the x of its own triple: small if execute is also set, capital if not.
        const char* special_letters = "sst";
        for (int who = 0; who < 3; ++who) {
            unsigned triple = (b >> (6 - 3 * who)) & 7;
            bool special = b & (0x800u >> who);
            text += bit(triple, 4, 'r');
            text += bit(triple, 2, 'w');
            char s = special_letters[who];
            text += (triple & 1) ? (special ? s : 'x') : (special ? static_cast<char>(std::toupper(s)) : '-');
        }
    }
    // This only pads: the texts that get here are 7, 9 or 10 characters long, or at most 12 for
    // vms, so nothing is cut off.
    text.resize(12, ' ');
    return text + version_text(m.version_made_by);
}

// Restates the whole line for one entry, newline included. Both sizes must be set in the entry, as
// random_entry does.
std::string expected_line(const member_spec& m) {
    // The name as read: a DOS volume label's dot after eight characters goes.
    std::string name = m.name;
    // Host 13 is left out although permissions() reads its attributes the DOS way: its labels show
    // V but keep their dot.
    bool label = (m.external_attributes & 8) && (m.host_system == 0 || m.host_system == 5 || m.host_system == 6 ||
                                                 m.host_system == 11);
    // The size test guards the index. LABEL123.exe becomes LABEL123exe, while a dot at another
    // position stays.
    if (label && name.size() > 8 && name[8] == '.') name.erase(8, 1);

    const char* hosts[] = {"fat", "ami", "vms", "unx", "cms", "atr", "hpf", "mac",
                           "zzz", "cpm", "t20", "ntf", "qds", "aco", "???"};
    const char* methods[] = {"stor", "shrk", "re:1", "re:2", "re:3", "re:4"};
    std::string method;
    char number[16];
    std::snprintf(number, sizeof number, "u%03u", static_cast<unsigned>(m.method));
    // For method 6, flag 2 picks 8 or 4 and flag 4 picks 3 or 2. For method 8 the same two bits
    // form an index into NXFS: flags 0x0002 give 1, so defX. Methods from 9 up are shown as a
    // number of at least three digits.
    if (m.method < 6) method = methods[m.method];
    else if (m.method == 6) method = std::string("i") + ((m.flags & 2) ? '8' : '4') + ":" + ((m.flags & 4) ? '3' : '2');
    else if (m.method == 7) method = "tokn";
    else if (m.method == 8) method = std::string("def") + "NXFS"[(m.flags >> 1) & 3];
    else method = number;

    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Four bits can hold 0 to 15, so the values 0 and 13 to 15 have no month name and are printed
    // as three digits.
    unsigned month = (m.mod_date >> 5) & 15;
    char month_text[8];
    std::snprintf(month_text, sizeof month_text, "%03u", month);
    char when[40];
    // The year field counts from 1980, and 20 wraps to 00. Random fields may hold impossible
    // values such as hour 31 or minute 63, which are expected as stored.
    std::snprintf(when, sizeof when, "%2u-%s-%02u %02u:%02u", m.mod_date & 31u,
                  month >= 1 && month <= 12 ? months[month - 1] : month_text, ((m.mod_date >> 9) + 80u) % 100,
                  m.mod_time >> 11, (m.mod_time >> 5) & 63u);

    // The letter's case tells encryption and the letter itself text or binary, so two independent
    // bits share one column.
    bool text = m.internal_attributes & 1;
    char first = (m.flags & 1) ? (text ? 'T' : 'B') : (text ? 't' : 'b');
    bool extra = !m.central_extra.empty();
    char second = (m.flags & 8) ? (extra ? 'X' : 'l') : (extra ? 'x' : '-');

    std::string shown;
    // Reading the bytes as unsigned keeps those from 0x80 up out of the control range. Byte 0x07
    // becomes ^G, as 0x07 + 0x40 is 0x47.
    for (unsigned char c : name) {
        if (c < 0x20) shown += {'^', static_cast<char>(c + 0x40)};
        else shown += static_cast<char>(c);
    }
    char size[16];
    std::snprintf(size, sizeof size, "%7u", *m.uncompressed_size);
    return permissions(m, name) + " " + hosts[m.host_system > 13 ? 14 : m.host_system] + " " + size + " " +
           first + second + " " + method + " " + when + " " + shown + "\n";
}

// Tenths of a percent saved, in 16 bits, as the totals line shows it (the
// totals are 64-bit).
int16_t permille(uint64_t u, uint64_t c) {
    // An empty total has no ratio, so it counts as zero whatever the compressed size.
    if (u == 0) return 0;
    uint64_t r;
    // Half the divisor is added to round to the nearest tenth: 2000 and 831 give (1169000 + 1000)
    // / 2000 = 585, or 58.5%. Above 2000000 the divisor is u / 1000, whose own truncation can
    // change the last digit. Growth is computed as a positive number and then negated in unsigned
    // arithmetic.
    if (u <= 2000000) r = u >= c ? ((u - c) * 1000 + u / 2) / u : 0u - (((c - u) * 1000 + u / 2) / u);
    else r = u >= c ? (u - c + u / 1000 / 2) / (u / 1000) : 0u - ((c - u + u / 1000 / 2) / (u / 1000));
    // Keeping 16 bits turns the wrapped value back into a negative one, and makes very large
    // growth wrap: -40000 comes out as 25536.
    return static_cast<int16_t>(r & 0xFFFF);
}

// Draws from the caller's generator by reference, so successive entries differ while a seed
// repeats the run. Adding or reordering draws changes the entries that follow.
member_spec random_entry(std::mt19937& random) {
    auto pick = [&](uint32_t below) { return static_cast<uint32_t>(random() % below); };
    member_spec m;
    // Two stems have eight characters, so an extension puts a dot where labels lose theirs. The
    // extensions mix runnable ones in varied case, longer ones with a runnable prefix, and ones
    // that do not qualify.
    const char* stems[] = {"prog", "LABEL123", "a", "read_me_first", "x", "DATA.SET"};
    const char* extensions[] = {"", ".exe", ".COM", ".Bat", ".btm1", ".cmdx", ".txt", ".e", ".", ".gif"};
    m.name = std::string(stems[pick(6)]) + extensions[pick(10)];
    // About one name in eight gets a control character from 1 to 31, put before an existing
    // character and never at the end.
    if (pick(8) == 0) m.name.insert(pick(static_cast<uint32_t>(m.name.size())), 1, static_cast<char>(1 + pick(31)));
    m.host_system = static_cast<uint8_t>(pick(21));
    m.version_made_by = static_cast<uint8_t>(pick(256));
    m.external_attributes = static_cast<uint32_t>(random());
    m.internal_attributes = static_cast<uint16_t>(random());
    m.flags = static_cast<uint16_t>(random());
    // Three in four methods lie in 0 to 12, around the named ones; the others may take any 16-bit
    // value.
    m.method = static_cast<uint16_t>(pick(4) ? pick(13) : random() & 0xFFFF);
    m.mod_date = static_cast<uint16_t>(random());
    m.mod_time = static_cast<uint16_t>(random());
    // The recorded sizes are unrelated to the entry's data, and a quarter of them span the full 32
    // bits, so wide numbers occur too.
    m.uncompressed_size = pick(4) ? pick(100000) : static_cast<uint32_t>(random());
    m.compressed_size = pick(4) ? pick(100000) : static_cast<uint32_t>(random());
    // An extra field, when present, has at least the four bytes of a block header.
    m.central_extra = std::string(pick(3) ? 0 : 4 + pick(8), 'e');
    m.comment = std::string(pick(3) ? 0 : pick(20), 'c');
    return m;
}

TEST(VistrelLines, RandomEntriesFollowTheRules) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        archive_spec spec;
        std::string lines;
        // The totals are 64-bit because 400 sizes of up to 32 bits each can exceed 32 bits.
        uint64_t total_u = 0, total_c = 0;
        for (int i = 0; i < 400; ++i) {
            member_spec m = random_entry(random);
            lines += expected_line(m);
            total_u += *m.uncompressed_size;
            total_c += *m.compressed_size - ((m.flags & 1) ? 12 : 0);
            spec.members.push_back(m);
        }
        size_t length = 0;
        run_result r = report(spec, false, &length);
        int ratio = permille(total_u, total_c);
        char totals[160];
        // The sign is printed separately, since -5 tenths divided by 10 is 0 and would lose it;
        // this way it shows as -0.5%.
        std::snprintf(totals, sizeof totals, "400 files, %llu bytes uncompressed, %llu bytes compressed:  %s%d.%d%%\n",
                      static_cast<unsigned long long>(total_u), static_cast<unsigned long long>(total_c), ratio < 0 ? "-" : "", std::abs(ratio) / 10, std::abs(ratio) % 10);
        std::string expected = TITLE + "Archive:  x.qel   " + std::to_string(length) + " bytes   400 files\n" +
                               lines + totals;
        // Compare line by line, so that a failure names the entry.
        std::istringstream got(r.out), want(expected);
        std::string got_line, want_line;
        int number = 0;
        while (std::getline(want, want_line)) {
            std::getline(got, got_line);
            EXPECT_EQ(got_line, want_line) << "seed " << seed << ", output line " << number;
            ++number;
        }
        // The loop above ends with the expected lines, so surplus output would go unnoticed
        // without this comparison.
        EXPECT_EQ(r.out.size(), expected.size()) << "seed " << seed;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
