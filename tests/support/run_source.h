#pragma once
// A byte source over a string, handed out in runs of `run` bytes. Each run
// is copied into one buffer, so a refill replaces the run before, and the
// buffer's unused end is scribbled: a reader that keeps a pointer into a
// run it has given back reads garbage, not the right bytes by luck.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_source.h"

namespace test_support {

struct run_source {
    unqel::byte_source source;
    const std::string& data;
    size_t run;
    size_t handed = 0;   // bytes handed out so far
    std::vector<uint8_t> buffer;
    run_source(const std::string& d, size_t r) : data(d), run(r), buffer(r) {
        source.refill = refill;
        source.context = this;
    }
    static int32_t refill(unqel::byte_source& s) {
        run_source& r = *static_cast<run_source*>(s.context);
        const size_t n = std::min(r.run, r.data.size() - r.handed);
        std::memset(r.buffer.data(), 0xEE, r.run);
        std::memcpy(r.buffer.data(), r.data.data() + r.handed, n);
        r.handed += n;
        s.next = r.buffer.data();
        return s.count = static_cast<int32_t>(n);
    }
};

}  // namespace test_support
