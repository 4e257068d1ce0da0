// The members prepared ahead: the same bytes whatever the number of
// threads, large members (started first, in pieces) among small ones and
// pictures, more of them than the memory budget holds at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <random>
#include <sched.h>
#include <string>
#include <vector>

#include "pack/member_compress.h"
#include "pack/member_pool.h"
#include "pack/member_source.h"
#include "pack/pack_status.h"
#include "pack/tree_walk.h"
#include "support/e2e_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace qelpack;
using test_support::temp_dir;
using test_support::write_file;

// Words over and over, with runs of noise between them: something to deflate
// that no piece holds alone.
std::string mixed_text(size_t size) {
    std::mt19937 random(11);
    const char* words[] = {"member ", "piece ", "picture ", "window ", "the ", "of "};
    std::string s;
    s.reserve(size + 64);
    while (s.size() < size) {
        if (random() % 50 == 0)
            for (int i = 0; i < 40; ++i) s += static_cast<char>(random());
        s += words[random() % 6];
    }
    s.resize(size);
    return s;
}

std::vector<prepared_member> prepare_all(const std::vector<pack_entry>& entries, int level, unsigned threads) {
    std::vector<prepared_member> members;
    member_pool* pool = start_member_pool(entries, level, threads);
    for (size_t i = 0; i < entries.size(); ++i)
        if (is_pooled(entries[i])) members.push_back(take_prepared(*pool, i));
    stop_member_pool(pool);
    return members;
}

TEST(MemberPool, TheSameMembersWithOneThreadAndWithEight) {
    temp_dir dir;
    fs::create_directories(dir / "in");
    // Two of the largest members in memory do not fit the budget together:
    // the second waits for the first to be taken, the small ones between
    // them start meanwhile.
    const std::string largest = mixed_text(static_cast<size_t>(WHOLE_MEMBER_LIMIT));
    static_assert(4 * WHOLE_MEMBER_LIMIT > POOL_MEMORY_BUDGET);
    write_file(dir / "in/b-largest.txt", largest);
    write_file(dir / "in/m-largest.txt", largest.substr(1) + "x");
    write_file(dir / "in/z-large.txt", mixed_text(static_cast<size_t>(PIECEWISE_THRESHOLD) + 3 * PIECE_SIZE + 17));
    write_file(dir / "in/a-small.txt", mixed_text(70000));
    const std::string corpus = std::string(UNQEL_SOURCE_DIR) + "/tests/pack/gifs";
    for (const std::string name : {"redhat.gif", "node.gif", "logo64.gif"})
        fs::copy_file(corpus + "/" + name, dir / ("in/" + name));

    std::vector<pack_entry> entries;
    // A warning only: the absolute path's leading '/' is not in the names.
    ASSERT_NE(walk_inputs({dir / "in"}, {}, entries), pack_status::INPUT_ERROR);
    ASSERT_EQ(entries.size(), 8u);
    for (pack_entry& e : entries) {
        std::string problem;
        if (e.gif) {
            ASSERT_EQ(plan_gif_member(e, problem), pack_status::OK) << e.path << ": " << problem;
        }
    }
    const std::vector<prepared_member> one = prepare_all(entries, LEVEL_DEFAULT, 1);
    const std::vector<prepared_member> eight = prepare_all(entries, LEVEL_DEFAULT, 8);
    ASSERT_EQ(one.size(), 7u);   // the files; the directory is written by the caller
    ASSERT_EQ(eight.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(one[i].status, pack_status::OK) << one[i].problem;
        EXPECT_EQ(one[i].data.method, METHOD_DEFLATED);
        EXPECT_EQ(one[i].data.crc32, eight[i].data.crc32);
        EXPECT_TRUE(one[i].bytes == eight[i].bytes);
    }
}

// As many threads as processors the process may run on (taskset narrows
// them), not the machine's, and at most the default's cap.
TEST(MemberPool, ThreadsFollowTheAffinityMask) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) allowed.push_back(cpu);
    EXPECT_EQ(pool_threads(), std::min<unsigned>(static_cast<unsigned>(allowed.size()), POOL_DEFAULT_THREADS));
    EXPECT_EQ(usable_processors(), std::min<unsigned>(static_cast<unsigned>(allowed.size()), POOL_MOST_THREADS));
    if (allowed.size() < 2) GTEST_SKIP() << "one processor";
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(allowed[0], &two);
    CPU_SET(allowed[1], &two);
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    const unsigned narrowed = pool_threads();
    // One processor more than the cap still gives the cap.
    unsigned capped = POOL_DEFAULT_THREADS;
    if (allowed.size() > POOL_DEFAULT_THREADS) {
        cpu_set_t more;
        CPU_ZERO(&more);
        for (unsigned k = 0; k <= POOL_DEFAULT_THREADS; ++k) CPU_SET(allowed[k], &more);
        ASSERT_EQ(::sched_setaffinity(0, sizeof more, &more), 0);
        capped = pool_threads();
        EXPECT_EQ(usable_processors(), POOL_DEFAULT_THREADS + 1);
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(narrowed, 2u);
    EXPECT_EQ(capped, POOL_DEFAULT_THREADS);
}

}  // namespace
