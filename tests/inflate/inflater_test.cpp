// The inflater's choice of fast loop: the CPU-feature switch chooses the
// plain one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "inflate/inflate.h"

namespace {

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
