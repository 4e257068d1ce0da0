#include "pack/member_pool.h"

#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>

#include "core/thread_pool.h"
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

pack_status produce_entry(void* context, const byte_sink& sink, std::string& problem) {
    return produce_member(*static_cast<const pack_entry*>(context), sink, problem);
}

}  // namespace

// Everything the workers share with the writer is under workers.lock.
struct member_pool {
    const std::vector<pack_entry>* entries = nullptr;
    int level = LEVEL_DEFAULT;
    unsigned thread_count = 1;
    std::vector<std::unique_ptr<compressor>> compressors;   // one a worker, kept from member to member
    std::vector<pool_slot> slots;
    size_t next_start = 0;
    std::vector<size_t> large;   // the pooled entries that start first, in order
    size_t next_large = 0;
    size_t writer_next = 0;      // the pooled entry the writer takes next
    uint64_t in_hand = 0;   // the costs of the members started and not yet taken
    unqel::thread_pool workers;   // declared last: stopped before the rest goes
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

// Under the lock: the next entry to prepare, as its index.
bool take_job(void* owner, void*& task) {
    member_pool& pool = *static_cast<member_pool*>(owner);
    size_t index = 0;
    if (!next_job(pool, index)) return false;
    task = reinterpret_cast<void*>(index);
    return true;
}

void prepare_job(void* owner, unsigned worker, void* task) {
    member_pool& pool = *static_cast<member_pool*>(owner);
    compressor& c = *pool.compressors[worker];
    const size_t index = reinterpret_cast<size_t>(task);
    const pack_entry& entry = (*pool.entries)[index];
    prepared_member result;
    member_producer producer{produce_entry, const_cast<pack_entry*>(&entry)};
    result.status = prepare_whole_member(c, entry.member_size, producer, result.data, result.bytes, result.problem);
    release_scratch(compressor_scratch_input(c));
    release_scratch(compressor_scratch_output(c));
    {
        std::lock_guard<std::mutex> held(pool.workers.lock);
        pool.slots[index].result = std::move(result);
        pool.slots[index].state = slot_state::done;
    }
    pool.workers.progress.notify_all();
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
    // Half as many again for a large member's pieces: the other threads go
    // on with the members after it meanwhile, and more threads than
    // processors only slow each other down.
    for (unsigned i = 0; i < pool->thread_count; ++i) {
        auto& c = pool->compressors.emplace_back(std::make_unique<compressor>());
        c->level = level;
        c->piece_threads = pool->thread_count > 1 ? pool->thread_count / 2 : 1;
    }
    pool->workers.take = take_job;
    pool->workers.run = prepare_job;
    pool->workers.owner = pool;
    // Without threads (the system refused one) the writer prepares each
    // member itself when it takes it.
    unqel::start_thread_pool(pool->workers, pool->thread_count);
    return pool;
}

prepared_member take_prepared(member_pool& pool, size_t index) {
    prepared_member result;
    if (pool.workers.threads.empty()) {
        {
            std::lock_guard<std::mutex> held(pool.workers.lock);
            start_job(pool, index);
        }
        prepare_job(&pool, 0, reinterpret_cast<void*>(index));
    }
    {
        std::unique_lock<std::mutex> held(pool.workers.lock);
        pool.workers.progress.wait(held, [&] { return pool.slots[index].state == slot_state::done; });
        result = std::move(pool.slots[index].result);
        pool.slots[index].state = slot_state::taken;
        pool.in_hand -= member_cost((*pool.entries)[index]);
        advance_writer(pool);
    }
    unqel::wake_workers(pool.workers);
    return result;
}

void stop_member_pool(member_pool* pool) {
    if (pool == nullptr) return;
    unqel::stop_thread_pool(pool->workers);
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
