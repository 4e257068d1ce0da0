/*
 * Combines the processor's answers with an environment switch into one record, built at the first
 * call and shared by every later caller.
 */
#include "core/cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace unqel {

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
bool cpu_features_disabled() {
    const char* setting = std::getenv("UNQEL_DISABLE_CPU_FEATURES");
    // Unset, empty and exactly "0" count as not disabled; "00" or "no" disables.
    return setting != nullptr && *setting != 0 && std::strcmp(setting, "0") != 0;
}

cpu_features detect_cpu_features() {
    cpu_features found;
    found.crc32_folding = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    found.crc32_wide_folding = found.crc32_folding && !cpu_features_disabled() &&
                               __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f");
    found.bmi2 = !cpu_features_disabled() && __builtin_cpu_supports("bmi2");
    return found;
}
#else
cpu_features detect_cpu_features() { return {}; }
#endif

}  // namespace

const cpu_features& detected_cpu_features() {
    // The environment is read only during this initialisation, so changing the variable later has
    // no effect.
    static const cpu_features features = detect_cpu_features();
    return features;
}

}  // namespace unqel
