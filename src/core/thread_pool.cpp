/*
 * Runs an owner's tasks on threads that sleep on `work_ready`, while those waiting for a result
 * sleep on `progress`. Both conditions, `stopping` and the `done` flags share the one pool lock.
 */
#include "core/thread_pool.h"

#include <exception>

namespace unqel {

namespace {

void work(thread_pool& pool, unsigned worker) {
    for (;;) {
        void* task = nullptr;
        {
            std::unique_lock<std::mutex> held(pool.lock);
            // `take` runs inside the wait's predicate, so a worker back from a task asks for
            // another before it sleeps, with no notification needed. `stopping` is tested first,
            // so no task is taken and then dropped.
            pool.work_ready.wait(held, [&] { return pool.stopping || pool.take(pool.owner, task); });
            if (pool.stopping) return;
        }
        pool.run(pool.owner, worker, task);
    }
}

}  // namespace

bool start_thread_pool(thread_pool& pool, unsigned workers) {
    {
        std::lock_guard<std::mutex> held(pool.lock);
        // Left set by an earlier stop, this would make the new workers return at once.
        pool.stopping = false;
    }
    if (workers == 0) workers = 1;
    try {
        pool.threads.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) pool.threads.emplace_back(work, std::ref(pool), i);
    } catch (const std::exception&) {
        stop_thread_pool(pool);
        return false;
    }
    return true;
}

void wake_one_worker(thread_pool& pool) { pool.work_ready.notify_one(); }

void wake_workers(thread_pool& pool) { pool.work_ready.notify_all(); }

void finish_task(thread_pool& pool, bool& done) {
    {
        // Without the lock, `done` could change between a waiter's test and its sleep, and the
        // notification would be missed.
        std::lock_guard<std::mutex> held(pool.lock);
        done = true;
    }
    pool.progress.notify_all();
}

bool task_is_done(thread_pool& pool, const bool& done) {
    std::lock_guard<std::mutex> held(pool.lock);
    return done;
}

void wait_for_task(thread_pool& pool, const bool& done) {
    std::unique_lock<std::mutex> held(pool.lock);
    pool.progress.wait(held, [&] { return done; });
}

bool wait_for_task_a_while(thread_pool& pool, const bool& done, std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> held(pool.lock);
    return pool.progress.wait_for(held, most, [&] { return done; });
}

void stop_thread_pool(thread_pool& pool) {
    {
        std::lock_guard<std::mutex> held(pool.lock);
        pool.stopping = true;
    }
    pool.work_ready.notify_all();
    // Joined with the lock released, since a worker must take it to see `stopping`.
    for (std::thread& t : pool.threads) t.join();
    pool.threads.clear();
}

thread_pool::~thread_pool() { stop_thread_pool(*this); }

}  // namespace unqel
