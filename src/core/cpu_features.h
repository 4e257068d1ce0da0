#pragma once
// The processor features the decoders' faster forms use, looked up once per
// process (the project's one run-once cache of them) and fixed from then on.

namespace unqel {

struct cpu_features {
    // Carry-less multiply with SSE4.1: CRC-32 by folding.
    bool crc32_folding = false;
    // VPCLMULQDQ with AVX-512: the same folding four lanes to a register.
    // Off under UNQEL_DISABLE_CPU_FEATURES (below), which leaves the
    // 128-bit folding on.
    bool crc32_wide_folding = false;
    // BMI2: inflate's fast loop in its BMI2 form. Off, on a machine that has
    // it, when UNQEL_DISABLE_CPU_FEATURES was set to a nonempty value other
    // than "0" (the test suite runs once that way, so that the plain form
    // runs too); the switch leaves the 128-bit CRC-32 folding alone.
    bool bmi2 = false;
};

// The features of this machine, looked up at the first call; the
// initialisation is thread-safe. All false where the build targets no
// x86-64 or the compiler cannot ask.
const cpu_features& detected_cpu_features();

}  // namespace unqel
