// CRC-32 throughput: unqel's crc32_update against zlib's crc32 (a yardstick
// only, linked into this benchmark) over the same buffers. 32 KiB is the
// size the program checksums (one full window per flush_output call); the
// smaller and larger sizes show the short-buffer cost and the steady rate.
// The table at the end gives unqel's rate as a ratio of zlib's.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/crc32.h"
#include "rate_reporter.h"

namespace {

const size_t SIZES[] = {100, 1024, 32768, 1u << 20};

const std::vector<uint8_t>& buffer() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d((1u << 20) + 64);
        std::mt19937 rng(32);
        for (uint8_t& b : d) b = static_cast<uint8_t>(rng());
        return d;
    }();
    return data;
}

void unqel_crc(benchmark::State& state, size_t size) {
    const uint8_t* p = buffer().data() + 1;   // not aligned, as window slices need not be
    uint32_t crc = 0xFFFFFFFF;
    for (auto _ : state) {
        crc = unqel::crc32_update(crc, p, size);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void zlib_crc(benchmark::State& state, size_t size) {
    const uint8_t* p = buffer().data() + 1;
    uLong crc = 0;
    for (auto _ : state) {
        crc = crc32(crc, p, static_cast<uInt>(size));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}


}  // namespace

int main(int argc, char** argv) {
    for (size_t size : SIZES) {
        benchmark::RegisterBenchmark(("unqel/" + std::to_string(size)).c_str(), unqel_crc, size);
        benchmark::RegisterBenchmark(("zlib/" + std::to_string(size)).c_str(), zlib_crc, size);
    }
    benchmark::Initialize(&argc, argv);
    rate_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-12s %12s %12s %12s\n", "bytes", "unqel MB/s", "zlib MB/s", "unqel/zlib");
    for (size_t size : SIZES) {
        double u = reporter.rates["unqel/" + std::to_string(size)] / 1e6;
        double z = reporter.rates["zlib/" + std::to_string(size)] / 1e6;
        std::printf("%-12zu %12.0f %12.0f %12.2f\n", size, u, z, z > 0 ? u / z : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
