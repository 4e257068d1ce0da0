// Feeds one input to inflate() as a deflated member of a scratch archive,
// quietly and in test mode (the flushed windows are only checksummed). The
// member stands at an offset that moves with the input's size, so that it
// meets the reader's 2048-byte blocks at every phase. Whatever the bytes,
// the decoder must end with one of its results and stay inside its buffers;
// every input starts from the program's start state (the window cleared
// too), so a run never depends on the one before it.
#include <cstdint>
#include <cstring>
#include <string>

#include "../tests/inflate/inflate_harness.h"
#include "program_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::reset_program_state();
    inflate_harness::member_setup setup;
    setup.test_only = true;
    setup.quiet_level = 2;
    setup.before = std::string(size % 2053, 'P');
    setup.after = "PK\x01\x02";
    setup.expected_size = static_cast<uint32_t>(size * 3);
    inflate_harness::member_result r =
        inflate_harness::inflate_member(std::string(reinterpret_cast<const char*>(data), size), setup);
    if (r.result < unqel::INFLATE_OK || r.result > unqel::INFLATE_BAD_BLOCK) __builtin_trap();
    unqel::free_fixed_tables();
    return 0;
}
