// The thread pool both programs' pools stand on: every task its owner
// offers is run once, on one of the workers, and its end is seen by a
// waiter; stopping starts no more tasks but finishes those running; a
// stopped pool starts again. Built under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "core/thread_pool.h"

namespace {

using unqel::thread_pool;

struct counted_task {
    unsigned runs = 0;       // written by the worker that runs it
    unsigned worker = 0;
    bool done = false;       // under the pool's lock
};

struct task_owner {
    std::deque<counted_task*> waiting;   // under the pool's lock
    unsigned workers = 0;
    thread_pool pool;
};

bool take_task(void* owner, void*& task) {
    task_owner& o = *static_cast<task_owner*>(owner);
    if (o.waiting.empty()) return false;
    task = o.waiting.front();
    o.waiting.pop_front();
    return true;
}

void run_task(void* owner, unsigned worker, void* task) {
    task_owner& o = *static_cast<task_owner*>(owner);
    counted_task& t = *static_cast<counted_task*>(task);
    ++t.runs;
    t.worker = worker;
    finish_task(o.pool, t.done);
}

void offer(task_owner& o, counted_task& t) {
    {
        std::lock_guard<std::mutex> held(o.pool.lock);
        o.waiting.push_back(&t);
    }
    unqel::wake_one_worker(o.pool);
}

void set_up(task_owner& o) {
    o.pool.take = take_task;
    o.pool.run = run_task;
    o.pool.owner = &o;
}

TEST(ThreadPool, EveryTaskRunsOnceOnOneOfTheWorkers) {
    for (unsigned workers : {1u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        task_owner o;
        set_up(o);
        ASSERT_TRUE(unqel::start_thread_pool(o.pool, workers));
        EXPECT_EQ(o.pool.threads.size(), workers);
        std::vector<counted_task> tasks(500);
        for (counted_task& t : tasks) offer(o, t);
        for (counted_task& t : tasks) unqel::wait_for_task(o.pool, t.done);
        unqel::stop_thread_pool(o.pool);
        EXPECT_TRUE(o.pool.threads.empty());
        for (const counted_task& t : tasks) {
            EXPECT_EQ(t.runs, 1u);
            EXPECT_LT(t.worker, workers);
        }
    }
}

TEST(ThreadPool, StoppedPoolStartsNoMoreTasksAndStartsAgain) {
    task_owner o;
    set_up(o);
    ASSERT_TRUE(unqel::start_thread_pool(o.pool, 2));
    unqel::stop_thread_pool(o.pool);
    // Offered while no worker runs: nothing takes it until the pool starts.
    counted_task late;
    offer(o, late);
    EXPECT_FALSE(unqel::task_is_done(o.pool, late.done));
    EXPECT_EQ(late.runs, 0u);
    ASSERT_TRUE(unqel::start_thread_pool(o.pool, 2));
    unqel::wake_workers(o.pool);
    unqel::wait_for_task(o.pool, late.done);
    EXPECT_EQ(late.runs, 1u);
    // A wait that a task never ends gives up after its time.
    bool never = false;
    EXPECT_FALSE(unqel::wait_for_task_a_while(o.pool, never, std::chrono::milliseconds(1)));
}

}  // namespace
