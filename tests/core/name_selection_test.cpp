/*
 * Runs name selection over include and exclude lists and checks both the decision and the marks it
 * keeps. Each name goes through the include patterns up to the first match, and only a selected
 * name goes on to the exclude patterns; the pattern that matched is marked.
 * report_unmatched_patterns turns missing marks into cautions, so it has to run after the names
 * have been tried.
 */
#include "core/name_selection.h"

#include "cli/console_reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace unqel;

namespace {

// Lists as the start-up split leaves them: null-terminated, with the count
// of patterns the user gave.
struct lists {
    std::vector<std::string> include, exclude;
    // These point into the strings above, and options points into these arrays. A copy of the
    // struct would still point into the original, so build a new one for each pair of lists.
    std::vector<char*> include_ptrs, exclude_ptrs;
    run_options options;
    lists(std::vector<std::string> in, std::vector<std::string> ex) : include(std::move(in)), exclude(std::move(ex)) {
        // Taken from the members, because the parameters have been moved from. Changing or adding
        // strings later could move their text and leave these pointers behind.
        for (std::string& s : include) include_ptrs.push_back(s.data());
        include_ptrs.push_back(nullptr);
        for (std::string& s : exclude) exclude_ptrs.push_back(s.data());
        exclude_ptrs.push_back(nullptr);
        options.include_names = include_ptrs.data();
        // The count leaves out the closing null; an empty list is an array holding just that null,
        // with a count of 0.
        options.include_count = static_cast<int16_t>(include.size());
        options.exclude_names = exclude_ptrs.data();
        options.exclude_count = static_cast<int16_t>(exclude.size());
        options.select_all = include.empty() && exclude.empty();
    }
};

TEST(NameSelection, IncludeThenExcludeEachStoppingAtItsFirstMatch) {
    struct selection_case {
        const char* what;
        std::vector<std::string> include, exclude;
        bool ignore_case;
        std::vector<std::string> names;
        std::vector<bool> selected;
        std::vector<int> include_marks, exclude_marks;   // flags after all names
    };
    // In the second case a.txt fits both patterns, yet a* stays 0 because *.txt matched first.
    const selection_case cases[] = {
        {"no lists: everything, nothing marked", {}, {}, true, {"a", "B"}, {true, true}, {}, {}},
        {"first include pattern decides", {"*.txt", "a*"}, {}, true, {"a.txt", "b.txt"}, {true, true}, {1, 0}, {}},
        {"second pattern marked when the first fails", {"*.txt", "a*"}, {}, true, {"abc"}, {true}, {0, 1}, {}},
        {"case ignored", {"README.*"}, {}, true, {"readme.txt"}, {true}, {1}, {}},
        {"case counts", {"README.*"}, {}, false, {"readme.txt", "README.md"}, {false, true}, {1}, {}},
        {"exclusion removes and is marked", {"*"}, {"*.gif", "x*"}, true, {"p.GIF", "x.txt", "y"},
         {false, false, true}, {1}, {1, 1}},
        {"exclusion not consulted for unselected names", {"a*"}, {"b*"}, true, {"b1"}, {false}, {0}, {0}},
    };
    for (const selection_case& c : cases) {
        lists l(c.include, c.exclude);
        name_selection s = make_name_selection(l.options, c.ignore_case, true);
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(is_selected(s, c.names[i].c_str()), c.selected[i]) << c.what << ": " << c.names[i];
        // Ends the test on a wrong count, as the loop below indexes matched by the expected size.
        ASSERT_EQ(s.included.count, static_cast<int>(c.include_marks.size())) << c.what;
        for (size_t k = 0; k < c.include_marks.size(); ++k)
            EXPECT_EQ(s.included.matched[k], c.include_marks[k]) << c.what << ": include " << k;
        ASSERT_EQ(s.excluded.count, static_cast<int>(c.exclude_marks.size())) << c.what;
        for (size_t k = 0; k < c.exclude_marks.size(); ++k)
            EXPECT_EQ(s.excluded.matched[k], c.exclude_marks[k]) << c.what << ": exclude " << k;
    }
}

TEST(NameSelection, CautionsNameOnlyTheUnmatchedPatternsTheUserGave) {
    console_reporter console;
    lists l({"*.txt", "nothing*"}, {"*.bak", "never"});
    // The default "*" after the user's patterns is not reported.
    l.options.include_count = 2;
    name_selection s = make_name_selection(l.options, true, true);
    EXPECT_TRUE(is_selected(s, "a.txt"));
    // Not selected by any include pattern: the exclusions are not tried.
    EXPECT_FALSE(is_selected(s, "keep.txt.bak"));
    testing::internal::CaptureStderr();
    report_unmatched_patterns(s, console);
    // a.txt reached both exclude patterns and fitted neither, and keep.txt.bak never reached
    // *.bak, so both are listed. The include cautions come first.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "caution: filename not matched:  nothing*\n"
              "caution: excluded filename not matched:  *.bak\n"
              "caution: excluded filename not matched:  never\n");

    // With false as the last argument nothing is reported, although zzz fitted no include pattern.
    name_selection unmarked = make_name_selection(l.options, true, false);
    EXPECT_FALSE(is_selected(unmarked, "zzz"));
    testing::internal::CaptureStderr();
    report_unmatched_patterns(unmarked, console);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
