// The thread count: the usable CPUs up to the cap, or UNQEL_THREADS when it
// is a number from 1 to MAX_THREADS; anything else is ignored.
#include <gtest/gtest.h>

#include "core/thread_count.h"

namespace {

using unqel::count_threads;

TEST(ThreadCount, FromTheCpusOrTheSetting) {
    struct row {
        const char* setting;
        unsigned cpus;
        unsigned threads;
        bool chosen;
    };
    const row rows[] = {
        {nullptr, 1, 1, false},     {nullptr, 4, 4, false},      {nullptr, 15, unqel::THREAD_CAP, false},
        {nullptr, 0, 1, false},     {"", 6, 6, false},           {"1", 15, 1, true},
        {"3", 2, 3, true},          {"64", 2, 64, true},         {"65", 2, 2, false},
        {"0", 5, 5, false},         {"8x", 5, 5, false},         {" 8", 5, 5, false},
        {"-2", 5, 5, false},        {"99999999999", 5, 5, false}, {"08", 15, 8, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.setting ? r.setting : "(unset)");
        const unqel::thread_count got = count_threads(r.setting, r.cpus);
        EXPECT_EQ(got.threads, r.threads);
        EXPECT_EQ(got.chosen, r.chosen);
    }
    EXPECT_GE(unqel::usable_cpu_count(), 1u);
}

}  // namespace
