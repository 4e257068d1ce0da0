// The run a program drives through the public headers: a caller's reporter
// hears the run's events and answers its questions, the answers carry from
// member to member, and the program's texts of events come from
// compose_event_text as unqel prints them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"
#include "unqel/event_text.hpp"
#include "unqel/program.hpp"

namespace {

using namespace test_support;

// Records each event's code and first text, and answers the overwrite
// questions from a script.
struct scripted_reporter final : unqel::reporter {
    std::vector<unqel::event_code> codes;
    std::vector<std::string> titles;          // ARCHIVE_TITLE texts
    std::vector<std::string> asked;           // the names the questions were about
    // Answers are given without a line end; ask adds it.
    std::vector<std::string> answers;         // one per question, in order
    int flushes = 0;

    // Only a title's text is kept, and as a copy. The other events leave just their code, so their
    // texts may be null.
    void report(const unqel::report_event& event) override {
        codes.push_back(event.code);
        if (event.code == unqel::event_code::ARCHIVE_TITLE) titles.push_back(event.text[0]);
    }
    // The name is recorded before the script is consulted, so asked.size() is the number of the
    // current question, counted from 1: the first question finds size 1 and takes answers[0].
    bool ask(unqel::question_code question, const char* name, char* answer, size_t size) override {
        EXPECT_EQ(question, unqel::question_code::OVERWRITE);
        asked.push_back(name);
        // A question beyond the script gets an empty answer and false. Its name is already in
        // asked, so the test's count of questions still shows it.
        if (asked.size() > answers.size()) {
            answer[0] = 0;
            return false;
        }
        // The answer ends in a newline like a typed line, so "n" is handed over as "n\n". snprintf
        // keeps it within size and terminates it.
        std::snprintf(answer, size, "%s\n", answers[asked.size() - 1].c_str());
        return true;
    }
    void flush_text() override { ++flushes; }
};

bool ends_with(const std::string& s, const std::string& end) {
    // The length is compared first: with a shorter s the unsigned subtraction would wrap round to
    // a huge position, and compare would throw.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST(ProgramRun, TheCallersReporterHearsTheRunAndItsAnswersCarry) {
    temp_dir dir;
    archive_spec spec;
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        member_spec m;
        m.name = name;
        // Each member's text carries its own name and differs from the "old" on disk, so reading a
        // file back shows whether it was replaced and by which member.
        m.data = std::string("new ") + name;
        spec.members.push_back(m);
    }
    const std::string archive = dir / "a.qel";
    write_file(archive, build_archive(spec));
    const std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // Every member finds a file in its way, so each of the three could raise an overwrite
    // question.
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) write_file(out + "/" + name, "old");

    unqel::run_options options;
    // A pointer into archive's own buffer: that string must stay alive and unchanged while the
    // options use it.
    options.archive_spec = archive.c_str();
    scripted_reporter events;
    // "n" keeps the first file; "A" replaces the second and every later one
    // without asking again.
    events.answers = {"n", "A"};
    // The reporter is declared before the run and so is destroyed after it.
    unqel::run_handle run = unqel::make_run(options, events);
    ASSERT_NE(run, nullptr);
    unqel::set_run_threads(*run, 1, false);
    // A copy, because data() must give a writable buffer here; out stays untouched for the paths
    // checked below.
    std::string root = out;
    ASSERT_EQ(unqel::set_extraction_root(*run, root.data()), 0);
    EXPECT_EQ(unqel::process_archive_set(*run), 0);

    // Two questions for three existing files: "n" settled only one.txt, and "A" settled two.txt
    // and three.txt.
    ASSERT_EQ(events.asked.size(), 2u);
    EXPECT_TRUE(ends_with(events.asked[0], "one.txt")) << events.asked[0];
    EXPECT_TRUE(ends_with(events.asked[1], "two.txt")) << events.asked[1];
    EXPECT_EQ(read_file(out + "/one.txt"), "old");
    EXPECT_EQ(read_file(out + "/two.txt"), "new two.txt");
    EXPECT_EQ(read_file(out + "/three.txt"), "new three.txt");
    EXPECT_EQ(events.titles, std::vector<std::string>{archive});
    ASSERT_FALSE(events.codes.empty());
    EXPECT_EQ(events.codes.front(), unqel::event_code::ARCHIVE_TITLE);
    EXPECT_GT(events.flushes, 0);

    // The same run again: the "A" it carries answers for every file now.
    events.asked.clear();
    // The script was not reset, so a question here would get "n" again and leave one.txt old. No
    // question, and new text in the file kept last time, together show that the run itself carries
    // the answer.
    EXPECT_EQ(unqel::process_archive_set(*run), 0);
    EXPECT_TRUE(events.asked.empty());
    EXPECT_EQ(read_file(out + "/one.txt"), "new one.txt");
}

TEST(ProgramRun, EventTextsAsTheProgramPrintsThem) {
    using unqel::event_code;
    const std::string long_name(1500, 'n');   // longer than a line formatted on the stack
    // One event with at most one text and one number, the exact text expected for it, and the
    // stream and flush flags the composer must return with it.
    struct text_case {
        event_code code;
        const char* t0;
        int64_t n0;
        std::string text;
        bool error_stream, flush;
    };
    // Control bytes are shown in caret form: \x01 as ^A and \x1b as ^[, while the comment's
    // carriage return is dropped. The literal "a\x01" "b" is split because the b would otherwise
    // be read as another hex digit.
    const text_case cases[] = {
        {event_code::ARCHIVE_TITLE, "a.qel", 0, "Archive:  a.qel\n", false, false},
        {event_code::ARCHIVE_TITLE, "a\x01" "b", 0, "Archive:  a^Ab\n", false, false},
        {event_code::CANT_OPEN_ARCHIVE, "x", 0, "error:  can't open zipfile [ x ]\n", true, false},
        {event_code::TESTING_MEMBER, "m", 0, "    testing: m                       ", false, true},
        {event_code::ARCHIVES_WITH_WARNINGS, nullptr, 2, "2 archives had warnings but no fatal errors.\n", true, false},
        {event_code::NO_ERRORS_DETECTED, long_name.c_str(), 1,
         "No errors detected in " + long_name + " for the 1 file tested.\n", false, false},
        {event_code::COMMENT_TEXT, "a\rb\x1b", 0, "ab^[", false, false},
    };
    // Starts non-empty and is reused for every case, so the comparisons hold only if the composer
    // replaces the string's content instead of appending to it.
    std::string text = "left over";
    for (const text_case& c : cases) {
        unqel::report_event event;
        event.code = c.code;
        event.text[0] = c.t0;
        event.number[0] = c.n0;
        const unqel::event_text_target target = unqel::compose_event_text(event, text);
        EXPECT_EQ(text, c.text) << static_cast<int>(c.code);
        EXPECT_EQ(target.error_stream, c.error_stream) << static_cast<int>(c.code);
        EXPECT_EQ(target.flush, c.flush) << static_cast<int>(c.code);
    }

    // The texts are formatted by the composer's own conversions: the
    // listing's line and a table of the others, against the C library's
    // formatting of the same fields.
    struct listing_case {
        const char* method;
        const char* ratio;
        const char* name;
        int64_t size, compressed, crc, folded;
        unqel::listing_date date;
    };
    // The rows reach past the column widths: an 11-digit size in a column of 7, a 15-character
    // method in one of 7 and a 6-character ratio in one of 4. Widths are minimums, so such fields
    // push the line wider and are not cut.
    const listing_case lines[] = {
        {"Stored", "0%", "a.txt", 0, 0, 0, 0, {1, 2, 95, 9, 0}},
        {"Defl:N", "-12%", "dir/b\x02", 1234567, 89, 0xABCDEF, 1, {12, 31, 7, 23, 59}},
        {"Unk:099", "100%", "c", 4294967295, 4294967295, 0xFFFFFFFF, 0, {0, 0, 0, 0, 0}},
        {"Implode:15chars", "99999%", "", 12345678901, 1, 1, 0, {15, 107, 127, 31, 63}},
    };
    for (const listing_case& l : lines) {
        unqel::report_event event;
        event.code = event_code::LISTING_LINE;
        event.text[0] = l.method;
        event.text[1] = l.ratio;
        event.text[2] = l.name;
        event.number[0] = l.size;
        event.number[1] = l.compressed;
        event.number[2] = l.crc;
        event.number[3] = l.folded;
        event.date = l.date;
        char expected[512];
        // Formats the line only up to the name, which is added afterwards because the composer
        // shows control bytes in another form than %s would.
        std::snprintf(expected, sizeof expected, "%7lu  %-7s %7lu %4s  %02u-%02u-%02u  %02u:%02u  %08lx  %c",
                      static_cast<unsigned long>(l.size), l.method, static_cast<unsigned long>(l.compressed), l.ratio,
                      l.date.first, l.date.second, l.date.third, l.date.hour, l.date.minute,
                      static_cast<unsigned long>(l.crc), l.folded ? '^' : ' ');
        // Only the second row's name has a control byte, \x02, which must come out as ^B.
        const std::string shown = std::strcmp(l.name, "dir/b\x02") == 0 ? "dir/b^B" : l.name;
        const unqel::event_text_target target = unqel::compose_event_text(event, text);
        EXPECT_EQ(text, std::string(expected) + shown + "\n");
        EXPECT_FALSE(target.error_stream);
    }

    // Four numbers for one event and the expected text. The two texts, "a" and "b", are the same
    // for every case and are set in the loop that runs them.
    struct conversion_case {
        event_code code;
        int64_t n0, n1, n2, n3;
        std::string text;
    };
    char line[256];
    std::vector<conversion_case> conversions;
    // Zero, a small negative, a value too wide for 32 bits and the lowest 32-bit integer: signs,
    // wrapping and narrowing are all met.
    for (const int64_t n : {int64_t{0}, int64_t{-5}, int64_t{123456789012}, int64_t{-2147483648}}) {
        std::snprintf(line, sizeof line, "warning [a]:  extra %ld bytes at beginning or within zipfile\n",
                      static_cast<long>(n));
        conversions.push_back({event_code::EXTRA_BYTES_IN_FRONT, n, 0, 0, 0, line});
        // A negative percentage means none; 2^31 comes out as -2^31.
        const int64_t percent = n < 0 ? -n : n;
        // The percentage is narrowed to int: -5 is tried as 5, and 123456789012 comes out as
        // -1097262572.
        std::snprintf(line, sizeof line, "\ra: %-22s  %3d%%", "b", static_cast<int>(percent));
        conversions.push_back({event_code::PROGRESS, percent, 0, 0, 0, line});
        // The number is a character code cut to one char: 0 gives 'y', and -5 gives 't'.
        std::snprintf(line, sizeof line, "error:  invalid response [%c]\n", static_cast<char>(n + 'y'));
        conversions.push_back({event_code::INVALID_RESPONSE, n + 'y', 0, 0, 0, line});
        // The two sums are printed as unsigned long, so a negative one wraps to a very large
        // number. The count is narrowed to unsigned: -5 becomes 4294967291.
        std::snprintf(line, sizeof line,
                      " ------           ------  ---                              -------\n"
                      "%7lu          %7lu %4s                              %-7u\n",
                      static_cast<unsigned long>(n), static_cast<unsigned long>(-n), "a", static_cast<unsigned>(n));
        conversions.push_back({event_code::LISTING_TOTALS, n, -n, n, 0, line});
        // The last number is a ratio in tenths of a percent: -5 prints as -0.5%. The sign is
        // written separately because -5 / 10 is 0 and would lose it. None of the values is 1, so
        // these rows all say "files".
        std::snprintf(line, sizeof line, "%d file%s, %lu bytes uncompressed, %lu bytes compressed:  %s%d.%d%%\n",
                      static_cast<int>(n), n == 1 ? "" : "s", static_cast<unsigned long>(n),
                      static_cast<unsigned long>(n), n < 0 ? "-" : "", static_cast<int>((n < 0 ? -n : n) / 10),
                      static_cast<int>((n < 0 ? -n : n) % 10));
        conversions.push_back({event_code::REPORT_TOTALS, n, n, n, n, line});
    }
    for (const conversion_case& c : conversions) {
        unqel::report_event event;
        event.code = c.code;
        event.text[0] = "a";
        event.text[1] = "b";
        event.number[0] = c.n0;
        event.number[1] = c.n1;
        event.number[2] = c.n2;
        event.number[3] = c.n3;
        unqel::compose_event_text(event, text);
        EXPECT_EQ(text, c.text) << static_cast<int>(c.code);
    }

    // The question goes into the same reused string, so it too must replace what the last event
    // left there.
    unqel::compose_question_text(unqel::question_code::OVERWRITE, "f", text);
    EXPECT_EQ(text, "Warning: f already exist overwrite (y/n/A/N/r)?");
}

}  // namespace
