#pragma once
// Selection of members by the include and exclusion lists of the run: an
// entry is selected when a pattern of the include list matches its name and
// none of the exclusion list does. Each list stops at its first match, and
// that pattern is marked as having matched, so that the patterns the user
// gave that matched nothing can be named afterwards ("caution:" lines).
#include <cstdint>
#include <memory>

#include "unqel/reporter.hpp"
#include "unqel/run_options.hpp"

namespace unqel {

struct pattern_marks {
    std::unique_ptr<uint8_t[]> matched;   // one flag per reported pattern
    int count = 0;                        // 0: no pattern to report, or no memory for the flags
};

struct name_selection {
    const char* const* include_names = nullptr;
    const char* const* exclude_names = nullptr;
    bool select_all = true;
    bool ignore_case = true;
    pattern_marks included;
    pattern_marks excluded;
};

// The selection of the run's lists. With `mark_patterns` the first
// include_count and exclude_count patterns (the ones the user gave: the
// default "*" is not one) get flags; without memory for them the cautions
// are left out.
name_selection make_name_selection(const run_options& options, bool ignore_case, bool mark_patterns);

bool is_selected(name_selection& selection, const char* name);

// "caution: filename not matched:  %s" for every include pattern that
// matched nothing, then "caution: excluded filename not matched:  %s" for
// every such exclusion pattern (PATTERN_NOT_MATCHED events).
void report_unmatched_patterns(const name_selection& selection, reporter& to);

}  // namespace unqel
