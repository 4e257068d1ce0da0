#pragma once
// The stretches of the archive file that the members decoded in one pass
// have used, each from its local header to the end of its compressed data.
// A member whose stretch meets one of them would decode data that another
// member already gave (overlapping entries make a small archive decode to
// gigabytes), so the pass skips it. Memory is bounded by the number of
// central entries, at most 65535 stretches; lookups and additions stay
// cheap for every order of the members.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace unqel {

// File offsets [start, end).
struct file_range {
    int64_t start = 0;
    int64_t end = 0;
};

// Stretches added lately are kept apart, in order of use, and folded into
// the sorted table once this many have gathered.
constexpr size_t RECENT_RANGES = 64;

struct used_ranges {
    std::unique_ptr<file_range[]> sorted;   // disjoint, by start; touching ones joined
    size_t sorted_count = 0;
    size_t capacity = 0;                    // stretches the table can take
    std::array<file_range, RECENT_RANGES> recent{};
    size_t recent_count = 0;
};

// A table for at most `most` stretches (at least one); false without memory.
bool make_used_ranges(used_ranges& used, size_t most);
// Whether `range` shares a byte with a stretch already used.
bool overlaps_used(const used_ranges& used, const file_range& range);
// Adds a stretch that overlaps none of the used ones (at most `most` of
// them over the table's life).
void add_used(used_ranges& used, const file_range& range);

}  // namespace unqel
