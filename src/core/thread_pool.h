#pragma once
// A fixed set of worker threads over work their owner keeps: a worker takes
// a task through the owner's `take` (called under the pool's lock, so the
// owner's queue or schedule needs no lock of its own) and runs it through
// `run` outside the lock, then takes the next. The owner marks what a task
// has done under the same lock and wakes its waiters with `progress`
// (finish_task). Stopping drops nothing by itself: `take` sees `stopping`
// (under the lock) and gives no more tasks; a task being run is finished,
// and the workers are joined. unqel's decoding pool and qelpack's member
// pool both stand on it.
//
// Costs: a thread each (their stacks), one lock for everything the workers
// share with the owner.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace unqel {

struct thread_pool {
    // Under `lock`: true, with the task in `task`, when a task may start.
    bool (*take)(void* owner, void*& task) = nullptr;
    // Outside the lock, on worker `worker` (0 ... threads - 1).
    void (*run)(void* owner, unsigned worker, void* task) = nullptr;
    void* owner = nullptr;

    std::mutex lock;
    std::condition_variable work_ready;   // a task may be there, or the pool stops
    std::condition_variable progress;     // a task has finished
    bool stopping = false;                // under `lock`
    std::vector<std::thread> threads;

    thread_pool() = default;
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;
    ~thread_pool();                       // as stop_thread_pool
};

// Starts `workers` threads (at least one). False when the system refuses a
// thread: those started are stopped again and none runs.
bool start_thread_pool(thread_pool& pool, unsigned workers);

// The owner has added work (or made some startable): a worker looks.
void wake_one_worker(thread_pool& pool);
void wake_workers(thread_pool& pool);

// A task's end: `done` set under the lock, every waiter woken.
void finish_task(thread_pool& pool, bool& done);

// Waits until `done` is set (under the lock), at most `most` for the
// second form: whether it is.
bool task_is_done(thread_pool& pool, const bool& done);
void wait_for_task(thread_pool& pool, const bool& done);
bool wait_for_task_a_while(thread_pool& pool, const bool& done, std::chrono::milliseconds most);

// No task starts any more; those running are finished; the workers are
// joined. The pool may be started again.
void stop_thread_pool(thread_pool& pool);

}  // namespace unqel
