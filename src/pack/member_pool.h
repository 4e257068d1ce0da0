#pragma once
// Members made and deflated ahead of the writer, in other threads: every
// file member of at most WHOLE_MEMBER_LIMIT bytes is prepared in memory
// (its stored-GIF stream made, its CRC-32 taken, deflated with libdeflate,
// or in pieces by half as many threads again when it is large) while the archive
// is written in entry order. Each member is compressed on
// its own, so the archive is the same whatever the number of threads. The
// members in hand, waiting or being prepared, stay within a memory budget
// (and the one the writer waits for). Members above EARLY_MEMBER_SIZE are
// started first, as the budget allows.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pack/member_compress.h"
#include "pack/tree_walk.h"

namespace qelpack {

constexpr uint64_t POOL_MEMORY_BUDGET = 48u << 20;
constexpr unsigned POOL_MOST_THREADS = 64;
// The pool's default cap: past 8 threads the pool packs many small files
// and GIFs no faster, and most often much slower (bench/README.md, Packing:
// the thread count). A member streamed in pieces, which keeps gaining from
// more threads, gets one for each processor. -j sets both, up to
// POOL_MOST_THREADS.
constexpr unsigned POOL_DEFAULT_THREADS = 8;
constexpr uint64_t EARLY_MEMBER_SIZE = PIECEWISE_THRESHOLD;

struct prepared_member {
    pack_status status = pack_status::OK;   // as prepare_whole_member's
    std::string problem;
    member_data data;
    std::vector<uint8_t> bytes;
};

struct member_pool;

// True for the entries the pool prepares.
bool is_pooled(const pack_entry& entry);

// Starts `threads` threads (at least one) over the entries, which must stay
// as they are while the pool runs.
member_pool* start_member_pool(const std::vector<pack_entry>& entries, int level, unsigned threads);

// Waits for the pooled entry `index` and hands it over; entries are taken
// in increasing order.
prepared_member take_prepared(member_pool& pool, size_t index);

// Stops the threads (a member being prepared is finished first) and frees the pool.
void stop_member_pool(member_pool* pool);

// The processors this process may run on (its affinity mask, which taskset
// and cgroups' cpusets narrow), at least 1 and at most POOL_MOST_THREADS.
unsigned usable_processors();

// The pool's threads by default: usable_processors(), at most POOL_DEFAULT_THREADS.
unsigned pool_threads();

}  // namespace qelpack
