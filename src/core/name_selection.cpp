/*
 * Decides whether a member name is wanted and remembers which patterns have matched, so that the
 * others can be reported. A selection keeps pointers to the option lists, not copies, so the lists
 * must outlive it. is_selected sets the marks, so report_unmatched_patterns belongs after the last
 * name has been tested.
 */
#include "core/name_selection.h"

#include <new>

#include "core/matcher.h"

namespace unqel {

namespace {

pattern_marks make_marks(const char* const* list, int16_t reported) {
    pattern_marks marks;
    int available = 0;
    while (available < reported && list[available] != nullptr) ++available;
    if (available == 0) return marks;
    marks.matched.reset(new (std::nothrow) uint8_t[static_cast<size_t>(available)]());
    if (marks.matched) marks.count = available;
    return marks;
}

// Index of the first pattern of `list` that `name` matches, or -1.
int first_match(const char* const* list, const char* name, bool ignore_case) {
    for (int k = 0; list[k] != nullptr; ++k)
        if (match_name(name, list[k], ignore_case)) return k;
    return -1;
}

void mark(pattern_marks& marks, int k) {
    // A list may hold more patterns than are reported on; a match beyond count is simply not
    // recorded.
    if (k >= 0 && k < marks.count) marks.matched[k] = 1;
}

void report_list(const pattern_marks& marks, const char* const* list, bool excluded, reporter& to) {
    for (int k = 0; k < marks.count; ++k)
        if (!marks.matched[k]) say(to, event_code::PATTERN_NOT_MATCHED, list[k], nullptr, excluded ? 1 : 0);
}

}  // namespace

name_selection make_name_selection(const run_options& options, bool ignore_case, bool mark_patterns) {
    name_selection s;
    s.include_names = options.include_names;
    s.exclude_names = options.exclude_names;
    s.select_all = options.select_all;
    s.ignore_case = ignore_case;
    if (mark_patterns) {
        s.included = make_marks(options.include_names, options.include_count);
        s.excluded = make_marks(options.exclude_names, options.exclude_count);
    }
    return s;
}

bool is_selected(name_selection& s, const char* name) {
    if (s.select_all) return true;
    int k = first_match(s.include_names, name, s.ignore_case);
    if (k < 0) return false;
    // Marked before the exclude test, so an include pattern counts as matched even if the name is
    // then excluded. Only the first match is marked: with "*.c" and "a*", the name "a.c" marks
    // just "*.c".
    mark(s.included, k);
    k = first_match(s.exclude_names, name, s.ignore_case);
    if (k < 0) return true;
    mark(s.excluded, k);
    return false;
}

void report_unmatched_patterns(const name_selection& s, reporter& to) {
    report_list(s.included, s.include_names, false, to);
    report_list(s.excluded, s.exclude_names, true, to);
}

}  // namespace unqel
