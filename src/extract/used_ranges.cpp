#include "extract/used_ranges.h"

#include <algorithm>
#include <new>

namespace unqel {

namespace {

bool meets(const file_range& a, const file_range& b) { return a.start < b.end && b.start < a.end; }

// The recent stretches go into the sorted table: sorted themselves, merged
// from the back into the room behind the table, then touching neighbours
// joined. The cost is that of one walk over the table per RECENT_RANGES
// additions.
void fold_recent(used_ranges& used) {
    file_range* recent = used.recent.data();
    std::sort(recent, recent + used.recent_count,
              [](const file_range& a, const file_range& b) { return a.start < b.start; });
    file_range* table = used.sorted.get();
    size_t i = used.sorted_count, j = used.recent_count, out = used.sorted_count + used.recent_count;
    while (j > 0) {
        if (i > 0 && table[i - 1].start > recent[j - 1].start) table[--out] = table[--i];
        else table[--out] = recent[--j];
    }
    size_t kept = 0;
    const size_t total = used.sorted_count + used.recent_count;
    for (size_t k = 0; k < total; ++k) {
        if (kept > 0 && table[kept - 1].end == table[k].start) table[kept - 1].end = table[k].end;
        else table[kept++] = table[k];
    }
    used.sorted_count = kept;
    used.recent_count = 0;
}

}  // namespace

bool make_used_ranges(used_ranges& used, size_t most) {
    used = used_ranges{};
    if (most == 0) most = 1;
    used.sorted.reset(new (std::nothrow) file_range[most]);
    if (!used.sorted) return false;
    used.capacity = most;
    return true;
}

bool overlaps_used(const used_ranges& used, const file_range& range) {
    for (size_t k = 0; k < used.recent_count; ++k)
        if (meets(used.recent[k], range)) return true;
    // The last sorted stretch that starts before the range ends is the only
    // one that can reach into it: the stretches are disjoint.
    const file_range* table = used.sorted.get();
    const file_range* after = std::lower_bound(table, table + used.sorted_count, range.end,
                                               [](const file_range& r, int64_t end) { return r.start < end; });
    return after != table && meets(after[-1], range);
}

void add_used(used_ranges& used, const file_range& range) {
    if (range.end <= range.start) return;
    if (used.sorted_count + used.recent_count >= used.capacity) return;   // more than promised: not kept
    used.recent[used.recent_count++] = range;
    if (used.recent_count == RECENT_RANGES || used.sorted_count + used.recent_count == used.capacity)
        fold_recent(used);
}

}  // namespace unqel
