// The run's mode as the option parsing settles it from the mode letters:
// -t before -c before -v, each negated by a leading '-', the extraction
// when none is left; the Vistrel parsing settles the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/report_options.h"
#include "unqel/run_options.hpp"

namespace {

using unqel::run_mode;

// Parses `words` after a program name and an archive name behind them.
int parse(std::vector<std::string> words, unqel::run_options& o, bool report = false) {
    words.insert(words.begin(), "unqel");
    words.push_back("a.qel");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    char** args = argv.data();
    return report ? unqel::parse_report_options(o, argc, args) : unqel::parse_options(o, argc, args);
}

TEST(RunMode, SettledOnceFromTheModeLetters) {
    struct row {
        const char* what;
        std::vector<std::string> words;
        run_mode mode;
    };
    const row rows[] = {
        {"no letter", {}, run_mode::extract},
        {"-t", {"-t"}, run_mode::test},
        {"-c", {"-c"}, run_mode::pipe},
        {"-v", {"-v"}, run_mode::list},
        {"-vv with an archive", {"-vv"}, run_mode::list},
        {"-t over -v", {"-tv"}, run_mode::test},
        {"-c over -v", {"-v", "-c"}, run_mode::pipe},
        {"-t negated", {"-t", "--t"}, run_mode::extract},
        {"-c negated, -t left", {"-c", "--c", "-t"}, run_mode::test},
        {"-v lowered to 0", {"-v", "--v"}, run_mode::extract},
        {"-vv lowered once", {"-vv", "--v"}, run_mode::list},
        {"other letters", {"-qo", "-n"}, run_mode::extract},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        unqel::run_options o;
        ASSERT_EQ(parse(r.words, o), 0);
        EXPECT_EQ(static_cast<int>(o.mode), static_cast<int>(r.mode));
    }
}

TEST(RunMode, TheVistrelParsingSettlesTheReport) {
    unqel::run_options o;
    ASSERT_EQ(parse({"-Z"}, o, true), 0);
    EXPECT_EQ(static_cast<int>(o.mode), static_cast<int>(run_mode::report));
}

}  // namespace
