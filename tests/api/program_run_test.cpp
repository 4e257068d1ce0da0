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
    std::vector<std::string> answers;         // one per question, in order
    int flushes = 0;

    void report(const unqel::report_event& event) override {
        codes.push_back(event.code);
        if (event.code == unqel::event_code::ARCHIVE_TITLE) titles.push_back(event.text[0]);
    }
    bool ask(unqel::question_code question, const char* name, char* answer, size_t size) override {
        EXPECT_EQ(question, unqel::question_code::OVERWRITE);
        asked.push_back(name);
        if (asked.size() > answers.size()) {
            answer[0] = 0;
            return false;
        }
        std::snprintf(answer, size, "%s\n", answers[asked.size() - 1].c_str());
        return true;
    }
    void flush_text() override { ++flushes; }
};

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST(ProgramRun, TheCallersReporterHearsTheRunAndItsAnswersCarry) {
    temp_dir dir;
    archive_spec spec;
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        member_spec m;
        m.name = name;
        m.data = std::string("new ") + name;
        spec.members.push_back(m);
    }
    const std::string archive = dir / "a.qel";
    write_file(archive, build_archive(spec));
    const std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) write_file(out + "/" + name, "old");

    unqel::run_options options;
    options.extract_to_disk = true;
    options.archive_spec = archive.c_str();
    scripted_reporter events;
    // "n" keeps the first file; "A" replaces the second and every later one
    // without asking again.
    events.answers = {"n", "A"};
    unqel::run_handle run = unqel::make_run(options, events);
    ASSERT_NE(run, nullptr);
    unqel::set_run_threads(*run, 1, false);
    std::string root = out;
    ASSERT_EQ(unqel::set_extraction_root(*run, root.data()), 0);
    EXPECT_EQ(unqel::process_archive_set(*run), 0);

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
    EXPECT_EQ(unqel::process_archive_set(*run), 0);
    EXPECT_TRUE(events.asked.empty());
    EXPECT_EQ(read_file(out + "/one.txt"), "new one.txt");
}

TEST(ProgramRun, EventTextsAsTheProgramPrintsThem) {
    using unqel::event_code;
    const std::string long_name(1500, 'n');   // longer than a line formatted on the stack
    struct text_case {
        event_code code;
        const char* t0;
        int64_t n0;
        std::string text;
        bool error_stream, flush;
    };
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

    unqel::compose_question_text(unqel::question_code::OVERWRITE, "f", text);
    EXPECT_EQ(text, "Warning: f already exist overwrite (y/n/A/N/r)?");
}

}  // namespace
