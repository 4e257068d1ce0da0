// The inflater as an object: two of them decoding on two threads at once
// give what each gives alone, and the CPU-feature switch chooses the plain
// fast loop.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bit_writer.h"
#include "memory_seam.h"
#include "support/raw_deflate.h"

namespace {

using test_support::raw_deflate;

using namespace inflate_harness;
using memory_seam::decode_result;
using memory_seam::member_sequence;

std::string words(std::mt19937& rng, size_t n) {
    static const char* const WORDS[] = {"inflater ", "thread ", "window ", "member ", "dictionary ", "\n"};
    std::string s;
    while (s.size() < n) s += WORDS[rng() % 6];
    s.resize(n);
    return s;
}

// A fixed block that copies from the whole window the member before left.
std::string reaching_back() {
    bit_writer w;
    w.block_header(true, 1);
    block_coder b{w, fixed_literal_code(), fixed_distance_code()};
    b.match(258, 32768);
    b.match(100, 20000);
    b.text("end");
    b.end();
    return w.finish();
}

// Two runs of members, different in every way that matters: dynamic codes
// with long matches, against stored, fixed and Huffman-only blocks, a
// member cut short and members that read the window the one before left.
std::vector<std::string> first_members() {
    std::mt19937 rng(1);
    std::string text = words(rng, 1500000);
    std::vector<std::string> members = {raw_deflate(text, 9), reaching_back(), raw_deflate(text.substr(0, 70000), 1)};
    return members;
}

std::vector<std::string> second_members() {
    std::mt19937 rng(2);
    std::string noise(300000, '\0');
    for (char& c : noise) c = static_cast<char>(rng() % 16);
    std::string damaged = raw_deflate(noise, 6);
    damaged.resize(damaged.size() / 2);
    std::vector<std::string> members = {raw_deflate(noise, 0), reaching_back(), raw_deflate(noise, 6, Z_HUFFMAN_ONLY),
                                        damaged, reaching_back(), raw_deflate(noise, 6, Z_FIXED), reaching_back()};
    return members;
}

// Every member of `members`, `rounds` times over, with one inflater whose
// dictionary area holds the window carried from member to member.
std::vector<decode_result> decode_all(const std::vector<std::string>& members, int rounds) {
    member_sequence run(memory_seam::WINDOW_IN_DICTIONARY_AREA);
    memory_seam::feed f;
    f.piece = 2048;
    std::vector<decode_result> results;
    for (int round = 0; round < rounds; ++round)
        for (const std::string& m : members) results.push_back(run.decode(m, f));
    return results;
}

void expect_same(const std::vector<decode_result>& got, const std::vector<decode_result>& alone) {
    ASSERT_EQ(got.size(), alone.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "member " << i);
        EXPECT_EQ(got[i].result, alone[i].result);
        EXPECT_EQ(got[i].output.pieces, alone[i].output.pieces);
        EXPECT_TRUE(got[i].output.bytes == alone[i].output.bytes);
        EXPECT_EQ(got[i].taken, alone[i].taken);
        EXPECT_TRUE(got[i].window == alone[i].window);
    }
}

TEST(Inflater, TwoInflatersOnTwoThreadsGiveWhatEachGivesAlone) {
    constexpr int ROUNDS = 3;
    const std::vector<std::string> first = first_members();
    const std::vector<std::string> second = second_members();
    const std::vector<decode_result> first_alone = decode_all(first, ROUNDS);
    const std::vector<decode_result> second_alone = decode_all(second, ROUNDS);
    // The runs are what they should be: the members are not all alike.
    ASSERT_EQ(first_alone[0].result, unqel::inflate_result::OK);
    ASSERT_EQ(first_alone[0].output.bytes.size(), 1500000u);
    ASSERT_NE(second_alone[3].result, unqel::inflate_result::OK);
    ASSERT_TRUE(first_alone[1].output.bytes != second_alone[1].output.bytes);

    std::vector<decode_result> first_together;
    std::vector<decode_result> second_together;
    std::latch start(2);
    std::thread a([&] {
        start.arrive_and_wait();
        first_together = decode_all(first, ROUNDS);
    });
    std::thread b([&] {
        start.arrive_and_wait();
        second_together = decode_all(second, ROUNDS);
    });
    a.join();
    b.join();
    expect_same(first_together, first_alone);
    expect_same(second_together, second_alone);
}

// The test command runs the unit tests once more with
// UNQEL_DISABLE_CPU_FEATURES=1: then the plain fast loop must be the one
// chosen, and otherwise the BMI2 one wherever the CPU has it.
TEST(Inflater, CpuFeatureSwitchChoosesTheFastLoop) {
    const char* setting = std::getenv("UNQEL_DISABLE_CPU_FEATURES");
    const bool disabled = setting != nullptr && std::strcmp(setting, "1") == 0;
#if defined(__x86_64__) && defined(__GNUC__)
    const bool has_bmi2 = __builtin_cpu_supports("bmi2");
#else
    const bool has_bmi2 = false;
#endif
    EXPECT_EQ(unqel::inflate_uses_bmi2(), has_bmi2 && !disabled);
    RecordProperty("fast_loop", unqel::inflate_uses_bmi2() ? "bmi2" : "plain");
}

}  // namespace
