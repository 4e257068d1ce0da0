// The thread count: the usable CPUs up to the cap, or UNQEL_THREADS when it
// is a number from 1 to MAX_THREADS; anything else is ignored. One large
// member is split over every usable CPU unless the user set the number.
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

TEST(ThreadCount, OneMemberSplitOverEveryCpuUnlessSet) {
    struct row {
        unsigned threads;
        bool chosen;
        unsigned cpus;
        unsigned split;
    };
    const row rows[] = {
        {unqel::THREAD_CAP, false, 15, 15}, {4, false, 4, 4},  {2, false, 2, 2},   {1, false, 1, 1},
        {unqel::THREAD_CAP, false, 100, unqel::MAX_THREADS}, {3, true, 15, 3}, {12, true, 4, 12},
        {1, true, 15, 1},                   {1, false, 0, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.threads << (r.chosen ? " chosen, " : ", ") << r.cpus << " cpus");
        EXPECT_EQ(unqel::stream_split_threads(unqel::thread_count{r.threads, r.chosen}, r.cpus), r.split);
    }
}

}  // namespace
