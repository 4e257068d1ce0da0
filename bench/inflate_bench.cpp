// Inflate throughput: unqel's decoder against zlib's inflate and libdeflate
// (yardsticks only: linked into this benchmark, never into unqel) on the same
// streams, deflated by zlib at levels 6 and 9. Rates are output bytes per
// second; the table at the end gives each rate as a ratio of zlib's.
//
// unqel runs the way a test (-t) of the member runs: member decoding's
// inflate takes the bytes through the archive reader from a scratch file
// (what is left of its 2048-byte block, then its 256 KiB pieces), each full
// window goes to flush_output, which advances the member's CRC-32.
// unqel_memory drives the decoder's seam straight from memory instead (a
// byte source of one run, a window sink that advances a CRC-32), which
// leaves out the reading. The yardsticks decode from memory, with and
// without a CRC-32 pass of their own over the output.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "archive/records.h"
#include "unqel/reporter.hpp"
#include "extract/extraction_run.h"
#include "extract/member_decoding.h"
#include "extract/output_sink.h"
#include "inflate/inflate.h"
#include "rate_reporter.h"

namespace bench_data {

// The fixed seed makes each call with the same size return the same text, so the streams for
// levels 6 and 9 are compressed from identical data and their rates can be compared.
inline std::string text_like(size_t size) {
    std::mt19937 rng(1951);
    static const char* const SYLLABLES[] = {"the", "an", "ing", "er", "re", "on", "at", "en", "st", "ou", "al",
                                            "ti", "ve", "co", "de", "ra", "li", "se", "ma", "pro", "con", "ex",
                                            "ly", "ment", "ness", "ar", "or", "in", "ed", "es"};
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        int parts = 1 + static_cast<int>(rng() % 3);
        // The 30 is the length of SYLLABLES and must follow it: a larger number would read past
        // the table, a smaller one would leave its last entries unused.
        for (int p = 0; p < parts; ++p) w += SYLLABLES[rng() % 30];
        words.push_back(w);
    }
    std::string s;
    s.reserve(size + 100);
    size_t column = 0;
    bool sentence_start = true;
    while (s.size() < size) {
        // Zipf-like choice: small indices far more often.
        double u = std::generate_canonical<double, 32>(rng);
        // With u in [0, 1) the power runs from 1 to just under 3000, so the index lies between 0
        // and 2998. For u = 0.5 it is 54.77, cut to 54, index 53: about half of all picks come
        // from the first 54 of the 3000 words.
        size_t index = static_cast<size_t>(std::pow(3000.0, u)) - 1;
        // A copy, because the capital and the punctuation added below must not reach the
        // vocabulary.
        std::string w = words[index % words.size()];
        if (sentence_start) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        sentence_start = false;
        uint32_t r = rng() % 100;
        if (r < 7) {
            w += '.';
            sentence_start = true;
        } else if (r < 12) {
            w += ',';
        }
        // Wraps at 72 columns, counting the space that would go before the word. At column 65 a
        // 6-letter word makes 72 and stays on the line; a 7-letter word makes 73 and starts the
        // next one, where column 0 suppresses the space. One wrap in eight adds an empty line as a
        // paragraph break.
        if (column + w.size() + 1 > 72) {
            s += '\n';
            column = 0;
            if (rng() % 8 == 0) s += '\n';
        } else if (column > 0) {
            s += ' ';
            ++column;
        }
        s += w;
        column += w.size();
    }
    // The loop ends at or past the wanted size, so this only ever cuts the last word and never
    // pads with zero bytes.
    s.resize(size);
    return s;
}

// Builds the data from blocks of four kinds, picked in the proportion 6:2:1:1: code-like snippets,
// counter records, float samples and random bytes. That gives the decoders a mix of long matches,
// short matches and literals within one stream. The seed is fixed, so equal sizes give equal data.
inline std::string binary_like(size_t size) {
    std::mt19937 rng(1952);
    static const uint8_t OPCODES[] = {0x48, 0x89, 0x8B, 0xE8, 0x83, 0xC7, 0x0F, 0x85, 0x84, 0x74, 0x75, 0xFF,
                                      0x31, 0xC0, 0x5D, 0xC3, 0x41, 0x4C, 0x8D, 0x45, 0x44, 0x24, 0x10, 0x08};
    std::vector<std::string> snippets(6000);
    for (std::string& snippet : snippets) {
        int n = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < n; ++k) {
            snippet.push_back(static_cast<char>(OPCODES[rng() % 24]));
            snippet.push_back(static_cast<char>(OPCODES[rng() % 24]));
            if (rng() % 2 == 0) {
                // Values run from -128 to 383, so the upper bytes are mostly 0x00 or 0xFF. The
                // append below keeps the first 1 to 4 bytes in memory order: on a little-endian
                // machine 300 is 2C 01 00 00, and a length of 2 keeps 2C 01.
                int32_t v = static_cast<int32_t>(rng() % 512) - 128;
                char b[4];
                std::memcpy(b, &v, 4);
                snippet.append(b, 1 + rng() % 4);
            }
        }
    }
    std::string s;
    // The largest block is 300 snippets of at most 18 bytes (three rounds of 2 + 4), 5400 bytes in
    // all, so the last block's overshoot fits in the spare 8192 without a reallocation.
    s.reserve(size + 8192);
    while (s.size() < size) {
        uint32_t kind = rng() % 10;
        if (kind < 6) {
            // Instruction-like bytes: snippets from a vocabulary of common
            // sequences (opcodes with small little-endian displacements),
            // the frequent ones far more often.
            for (int i = 0; i < 300; ++i) {
                double u = std::generate_canonical<double, 32>(rng);
                // The same skewed choice as in text_like, over 6000 snippets: u = 0.5 gives 77.46,
                // hence index 76, so about half the picks fall on the first 77.
                s += snippets[static_cast<size_t>(std::pow(static_cast<double>(snippets.size()), u)) - 1];
            }
        } else if (kind < 8) {
            // A table of records with counters.
            uint32_t base = static_cast<uint32_t>(rng());
            for (uint32_t i = 0; i < 64; ++i) {
                // Records of 12 bytes whose first field grows by 16 and second by 1, so neighbours
                // differ in only a few bytes. The first field may wrap past 32 bits, which is well
                // defined for unsigned values.
                uint32_t rec[3] = {base + i * 16, i, static_cast<uint32_t>(rng() % 4)};
                s.append(reinterpret_cast<const char*>(rec), sizeof rec);
            }
        } else if (kind < 9) {
            // Floating-point samples of a slowly changing signal.
            double phase = std::generate_canonical<double, 32>(rng);
            for (int i = 0; i < 128; ++i) {
                // 128 steps of 0.05 cover 6.4 radians, a little more than one period, with values
                // between -100 and 100.
                float f = static_cast<float>(std::sin(phase + i * 0.05) * 100.0);
                s.append(reinterpret_cast<const char*>(&f), sizeof f);
            }
        } else {
            for (int i = 0; i < 200; ++i) s.push_back(static_cast<char>(rng()));
        }
    }
    s.resize(size);
    return s;
}

}  // namespace bench_data

namespace {

// 8 MiB fits zlib's uInt and the int32_t counts used below, so the narrowing casts of sizes lose
// nothing.
constexpr size_t SAMPLE_SIZE = 8u << 20;

// Window bits of -15 mean a raw deflate stream with a 32 KiB window and no zlib header or trailer,
// which is the form all the decoders here are given. deflateBound is asked after the level is set
// and sizes the output so that a single Z_FINISH call can complete the stream.
std::string deflate_raw(const std::string& in, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct sample {
    std::string data;
    std::string stream;
    std::FILE* archive = nullptr;   // the stream as a one-member scratch archive
};

// Builds each sample on first use and keeps it for the whole process, since the library may call a
// benchmark function several times. The callers fetch it before their timed loop, so generating
// and compressing are not measured. References into a std::map survive later insertions, so a
// returned sample stays valid.
const sample& get_sample(bool text, int level) {
    static std::map<std::pair<bool, int>, sample> samples;
    auto key = std::make_pair(text, level);
    auto found = samples.find(key);
    if (found != samples.end()) return found->second;
    sample& s = samples[key];
    s.data = text ? bench_data::text_like(SAMPLE_SIZE) : bench_data::binary_like(SAMPLE_SIZE);
    s.stream = deflate_raw(s.data, level);
    s.archive = std::tmpfile();
    std::fwrite(s.stream.data(), 1, s.stream.size(), s.archive);
    // unqel reads through the file's descriptor and does not see bytes still held in the stdio
    // buffer, so they must be flushed first.
    std::fflush(s.archive);
    return s;
}

// Called after the timed loop, when the iteration count is final. The rate counts decompressed
// bytes; rate_reporter picks it up as bytes_per_second.
void label(benchmark::State& state, const sample& s) {
    char text[64];
    std::snprintf(text, sizeof text, "ratio %.2f:1", static_cast<double>(s.data.size()) / s.stream.size());
    state.SetLabel(text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.data.size()));
}

void unqel_inflate(benchmark::State& state, bool text, int level) {
    using namespace unqel;
    const sample& s = get_sample(text, level);
    run_options options;
    options.mode = run_mode::test;
    options.quiet_level = 2;
    silent_reporter events;
    auto run = std::make_unique<extraction_run>(options, events);
    archive_reader reader;
    // The descriptor belongs to the cached sample, which later calls use again, so the reader only
    // borrows it until release_handle below.
    reader.adopt_handle(fileno(s.archive));
    archive_pass pass(*run, reader);
    uint32_t want = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data.data()),
                                                static_cast<uInt>(s.data.size())));
    for (auto _ : state) {
        // Each iteration starts from a reader that holds no bytes and no block, at offset 0, so
        // nothing buffered by the previous iteration is decoded again or spares a read.
        reader.next = reader.block;
        reader.count = 0;
        reader.block_start = -1;
        reader.extra_bytes = 0;
        seek_archive(reader, 0);
        // The scratch file holds only the deflate stream, so the member's sizes are filled in here
        // from the sample.
        pass.member.compressed_left = static_cast<int32_t>(s.stream.size());
        pass.member.expected_size = static_cast<uint32_t>(s.data.size());
        pass.running_crc = 0xFFFFFFFF;
        const auto result = inflate_archive_member(pass);
        // The running CRC starts at all ones and is kept uninverted, while zlib's crc32 returns
        // the finished value; the XOR brings the two to the same form. A mismatch marks the run as
        // failed, rate_reporter drops its rate, and the final table shows 0.
        if (result != inflate_result::OK || (pass.running_crc ^ 0xFFFFFFFF) != want) state.SkipWithError("bad decode");
        benchmark::DoNotOptimize(pass.running_crc);
    }
    reader.release_handle();   // the sample's own stream keeps its descriptor
    label(state, s);
}

// The whole stream is handed over as the first run, so a call for more means the input is used up;
// the count of 0 reports that.
int32_t no_more_input(unqel::byte_source& source) { return source.count = 0; }

int checksum_window(void* context, const uint8_t* bytes, uint32_t n) {
    uint32_t& crc = *static_cast<uint32_t*>(context);
    crc = unqel::crc32_update(crc, bytes, n);
    return 0;
}

// The decoder and its window are allocated once, outside the loop, so the rate contains no
// allocation. The byte source and the CRC are made anew in each iteration because decoding
// advances both.
void unqel_memory_inflate(benchmark::State& state, bool text, int level) {
    using namespace unqel;
    const sample& s = get_sample(text, level);
    auto decoder = std::make_unique<inflater>();
    std::vector<uint8_t> dictionary(WINDOW_SIZE);
    uint32_t want = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data.data()),
                                                static_cast<uInt>(s.data.size())));
    for (auto _ : state) {
        byte_source input;
        input.next = reinterpret_cast<const uint8_t*>(s.stream.data());
        input.count = static_cast<int32_t>(s.stream.size());
        input.refill = no_more_input;
        uint32_t crc = 0xFFFFFFFF;
        const window_sink output{dictionary.data(), checksum_window, &crc};
        // zlib's inflate is visible here too; the argument types select unqel's.
        const auto result = inflate(*decoder, input, output, inflate_hooks{});
        if (result != inflate_result::OK || (crc ^ 0xFFFFFFFF) != want) state.SkipWithError("bad decode");
        benchmark::DoNotOptimize(crc);
    }
    label(state, s);
}

// Decodes through a 32 KiB buffer that is overwritten by each call, so the optional CRC is taken
// piece by piece while the bytes are still there.
void zlib_inflate(benchmark::State& state, bool text, int level, bool with_crc) {
    const sample& s = get_sample(text, level);
    z_stream z{};
    inflateInit2(&z, -15);
    std::vector<unsigned char> out(32768);
    for (auto _ : state) {
        // Rewinds the decoder but keeps its allocated state and the raw-stream setting from
        // inflateInit2.
        inflateReset(&z);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.stream.data()));
        z.avail_in = static_cast<uInt>(s.stream.size());
        uLong crc = 0;
        int rc;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            // Only the bytes this call produced count: the buffer's size less the space left,
            // which is 0 bytes if the call merely finds the end of the stream.
            if (with_crc) crc = crc32(crc, out.data(), static_cast<uInt>(out.size() - z.avail_out));
        } while (rc == Z_OK);
        if (rc != Z_STREAM_END) state.SkipWithError("bad decode");
        benchmark::DoNotOptimize(crc);
    }
    inflateEnd(&z);
    label(state, s);
}

// libdeflate decodes the whole stream in one call, so the output buffer holds all 8 MiB and the
// optional CRC is a second pass over it after decoding, with libdeflate's own CRC routine.
void libdeflate_inflate(benchmark::State& state, bool text, int level, bool with_crc) {
    const sample& s = get_sample(text, level);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<unsigned char> out(s.data.size());
    for (auto _ : state) {
        size_t got = 0;
        if (libdeflate_deflate_decompress(d, s.stream.data(), s.stream.size(), out.data(), out.size(), &got) !=
            LIBDEFLATE_SUCCESS)
            state.SkipWithError("bad decode");
        uint32_t crc = with_crc ? libdeflate_crc32(0, out.data(), got) : 0;
        benchmark::DoNotOptimize(crc);
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    label(state, s);
}

void register_all() {
    for (bool text : {true, false}) {
        for (int level : {6, 9}) {
            // print_ratios builds the same names to look the rates up, for example
            // zlib+crc32/text/level6, so a change here must be made there as well.
            std::string tail = std::string(text ? "text" : "binary") + "/level" + std::to_string(level);
            benchmark::RegisterBenchmark(("unqel/" + tail).c_str(), unqel_inflate, text, level);
            benchmark::RegisterBenchmark(("unqel_memory/" + tail).c_str(), unqel_memory_inflate, text, level);
            benchmark::RegisterBenchmark(("zlib/" + tail).c_str(), zlib_inflate, text, level, false);
            benchmark::RegisterBenchmark(("zlib+crc32/" + tail).c_str(), zlib_inflate, text, level, true);
            benchmark::RegisterBenchmark(("libdeflate/" + tail).c_str(), libdeflate_inflate, text, level, false);
            benchmark::RegisterBenchmark(("libdeflate+crc32/" + tail).c_str(), libdeflate_inflate, text, level, true);
        }
    }
}


void print_ratios(const rate_reporter& r) {
    std::printf("\n%-16s %8s %8s %8s %8s %12s %16s %18s %22s %23s\n", "MB/s (10^6 B)", "unqel", "memory", "zlib",
                "libdeflate", "unqel/zlib", "unqel/zlib+crc32", "unqel/libdeflate", "unqel/libdeflate+crc32",
                "memory/libdeflate+crc32");
    for (bool text : {true, false}) {
        for (int level : {6, 9}) {
            std::string tail = std::string(text ? "text" : "binary") + "/level" + std::to_string(level);
            // A benchmark that was filtered out or failed has no entry and yields 0; ratio then
            // gives 0.00 instead of dividing by zero.
            auto rate = [&](const std::string& who) {
                auto found = r.rates.find(who + "/" + tail);
                return found == r.rates.end() ? 0.0 : found->second / 1e6;
            };
            double u = rate("unqel");
            double m = rate("unqel_memory");
            double z = rate("zlib");
            double zc = rate("zlib+crc32");
            double l = rate("libdeflate");
            double lc = rate("libdeflate+crc32");
            auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
            std::printf("%-16s %8.0f %8.0f %8.0f %8.0f %12.2f %16.2f %18.2f %22.2f %23.2f\n", tail.c_str(), u, m, z, l,
                        ratio(u, z), ratio(u, zc), ratio(u, l), ratio(u, lc), ratio(m, lc));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration has to come before the run, which picks its benchmarks from those already
    // registered.
    register_all();
    benchmark::Initialize(&argc, argv);
    rate_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter);
    benchmark::Shutdown();
    return 0;
}
