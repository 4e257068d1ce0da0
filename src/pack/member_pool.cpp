#include "pack/member_pool.h"

#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <thread>

#include "pack/member_source.h"

namespace qelpack {

namespace {

enum class slot_state { waiting, running, done, taken };

// Scratch buffers larger than this are given back after each member, so an
// idle thread holds little.
constexpr size_t SCRATCH_KEPT = 1 << 20;

struct pool_slot {
    slot_state state = slot_state::waiting;
    prepared_member result;
};

uint64_t member_cost(const pack_entry& e) { return 2 * e.member_size + (64u << 10); }

int produce_entry(void* context, const byte_sink& sink, std::string& problem) {
    return produce_member(*static_cast<const pack_entry*>(context), sink, problem);
}

}  // namespace

struct member_pool {
    const std::vector<pack_entry>* entries = nullptr;
    int level = LEVEL_DEFAULT;
    unsigned thread_count = 1;
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable member_done;
    std::vector<pool_slot> slots;
    size_t next_start = 0;
    std::vector<size_t> large;   // the pooled entries that start first, in order
    size_t next_large = 0;
    size_t writer_next = 0;      // the pooled entry the writer takes next
    uint64_t in_hand = 0;   // the costs of the members started and not yet taken
    bool stopping = false;
    std::vector<std::thread> threads;
};

namespace {

bool fits(const member_pool& pool, uint64_t cost) { return pool.in_hand + cost <= POOL_MEMORY_BUDGET; }

void start_job(member_pool& pool, size_t index) {
    pool.in_hand += member_cost((*pool.entries)[index]);
    pool.slots[index].state = slot_state::running;
}

// Under the lock: the next pooled entry that may start, or none. Large
// members start first, when the budget has room for them: they take
// longest, and would otherwise hold up the end of the run. Other entries
// start in order, within the budget; the one the writer waits for always.
bool next_job(member_pool& pool, size_t& index) {
    const auto& entries = *pool.entries;
    while (pool.next_large < pool.large.size() &&
           pool.slots[pool.large[pool.next_large]].state != slot_state::waiting)
        ++pool.next_large;
    if (pool.next_large < pool.large.size() && fits(pool, member_cost(entries[pool.large[pool.next_large]]))) {
        index = pool.large[pool.next_large++];
        start_job(pool, index);
        return true;
    }
    while (pool.next_start < entries.size() &&
           (!is_pooled(entries[pool.next_start]) || pool.slots[pool.next_start].state != slot_state::waiting))
        ++pool.next_start;
    if (pool.next_start >= entries.size()) return false;
    const size_t candidate = pool.next_start;
    if (pool.in_hand != 0 && !fits(pool, member_cost(entries[candidate])) && candidate != pool.writer_next)
        return false;
    index = pool.next_start++;
    start_job(pool, index);
    return true;
}

// Under the lock: moves the writer's next entry past the taken ones and the
// ones it writes itself.
void advance_writer(member_pool& pool) {
    const auto& entries = *pool.entries;
    while (pool.writer_next < entries.size() &&
           (!is_pooled(entries[pool.writer_next]) || pool.slots[pool.writer_next].state == slot_state::taken))
        ++pool.writer_next;
}

void release_scratch(std::vector<uint8_t>& buffer) {
    if (buffer.capacity() > SCRATCH_KEPT) std::vector<uint8_t>().swap(buffer);
}

void work(member_pool& pool) {
    compressor c;
    c.level = pool.level;
    // Half as many again for a large member's pieces: the other threads go
    // on with the members after it meanwhile, and more threads than
    // processors only slow each other down.
    c.piece_threads = pool.thread_count > 1 ? pool.thread_count / 2 : 1;
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock<std::mutex> held(pool.lock);
            pool.work_ready.wait(held, [&] { return pool.stopping || next_job(pool, index); });
            if (pool.stopping) return;
        }
        const pack_entry& entry = (*pool.entries)[index];
        prepared_member result;
        member_producer producer{produce_entry, const_cast<pack_entry*>(&entry)};
        result.status = prepare_whole_member(c, entry.member_size, producer, result.data, result.bytes, result.problem);
        release_scratch(compressor_scratch_input(c));
        release_scratch(compressor_scratch_output(c));
        {
            std::lock_guard<std::mutex> held(pool.lock);
            pool.slots[index].result = std::move(result);
            pool.slots[index].state = slot_state::done;
        }
        pool.member_done.notify_all();
    }
}

}  // namespace

bool is_pooled(const pack_entry& entry) { return !entry.directory && entry.member_size <= WHOLE_MEMBER_LIMIT; }

member_pool* start_member_pool(const std::vector<pack_entry>& entries, int level, unsigned threads) {
    auto* pool = new member_pool;
    pool->entries = &entries;
    pool->level = level;
    pool->slots.resize(entries.size());
    pool->thread_count = threads == 0 ? 1 : threads;
    for (size_t i = 0; i < entries.size(); ++i)
        if (is_pooled(entries[i]) && entries[i].member_size > EARLY_MEMBER_SIZE) pool->large.push_back(i);
    advance_writer(*pool);
    for (unsigned i = 0; i < pool->thread_count; ++i) pool->threads.emplace_back(work, std::ref(*pool));
    return pool;
}

prepared_member take_prepared(member_pool& pool, size_t index) {
    prepared_member result;
    {
        std::unique_lock<std::mutex> held(pool.lock);
        pool.member_done.wait(held, [&] { return pool.slots[index].state == slot_state::done; });
        result = std::move(pool.slots[index].result);
        pool.slots[index].state = slot_state::taken;
        pool.in_hand -= member_cost((*pool.entries)[index]);
        advance_writer(pool);
    }
    pool.work_ready.notify_all();
    return result;
}

void stop_member_pool(member_pool* pool) {
    if (pool == nullptr) return;
    {
        std::lock_guard<std::mutex> held(pool->lock);
        pool->stopping = true;
    }
    pool->work_ready.notify_all();
    for (std::thread& t : pool->threads) t.join();
    delete pool;
}

unsigned usable_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    unsigned n = 0;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) n = static_cast<unsigned>(CPU_COUNT(&allowed));
    if (n == 0) n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    return n < POOL_MOST_THREADS ? n : POOL_MOST_THREADS;
}

unsigned pool_threads() {
    const unsigned n = usable_processors();
    return n < POOL_DEFAULT_THREADS ? n : POOL_DEFAULT_THREADS;
}

}  // namespace qelpack
