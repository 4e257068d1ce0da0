// One member decoded on several threads against the same member decoded in
// order: the bytes and pieces the sink sees, the status, the CRC, whether
// the member reached before its start, and the window it leaves; over
// text-like and binary-like streams, fixed blocks only, stored blocks among
// dynamic ones, a member reaching into the window before it, and faults
// early, in the middle and near the end. Also the CRC combination against
// zlib's CRC of the whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "decode/member_data.h"
#include "inflate/chunk_inflate.h"
#include "parallel/stream_split_inflate.h"
#include "support/raw_deflate.h"

namespace {

using namespace unqel;

std::string text_like(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        for (int k = 0, len = 2 + static_cast<int>(g() % 9); k < len; ++k) w += static_cast<char>('a' + g() % 26);
        words.push_back(w);
    }
    std::string out;
    while (out.size() < n) {
        out += words[(g() % 3000) * (g() % 3000) / 3000];
        out += (g() % 12 == 0) ? '\n' : ' ';
    }
    out.resize(n);
    return out;
}

std::string binary_like(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::string out;
    while (out.size() < n) {
        if (out.size() > 1000 && g() % 2 == 0) {
            size_t d = 1 + g() % std::min<size_t>(30000, out.size() - 1);
            size_t len = 3 + g() % 100;
            size_t from = out.size() - d;
            for (size_t k = 0; k < len; ++k) out += out[from + k];
        } else {
            for (int k = 0, len = 1 + static_cast<int>(g() % 16); k < len; ++k) out += static_cast<char>(g());
        }
    }
    out.resize(n);
    return out;
}

// The data in stored blocks of `block` bytes, the last marked last. A block
// whose last byte is zero has zero bits before the next header, so a header
// read a bit or two early reads the same block.
std::string stored_blocks(const std::string& data, size_t block) {
    std::string out;
    for (size_t at = 0; at < data.size(); at += block) {
        const size_t n = std::min(block, data.size() - at);
        out += static_cast<char>(at + n == data.size() ? 1 : 0);
        for (uint32_t v : {static_cast<uint32_t>(n), static_cast<uint32_t>(~n & 0xFFFF)}) {
            out += static_cast<char>(v & 0xFF);
            out += static_cast<char>(v >> 8);
        }
        out += data.substr(at, n);
    }
    return out;
}

struct memory_source {
    byte_source source;
    std::string data;
    size_t run;
    size_t handed = 0;
    memory_source(std::string d, size_t r) : data(std::move(d)), run(r) {
        source.refill = refill;
        source.context = this;
    }
    static int32_t refill(byte_source& s) {
        memory_source& m = *static_cast<memory_source*>(s.context);
        const size_t n = std::min(m.run, m.data.size() - m.handed);
        s.next = reinterpret_cast<const uint8_t*>(m.data.data()) + m.handed;
        m.handed += n;
        return s.count = static_cast<int32_t>(n);
    }
};

struct piece_sink final : member_sink {
    std::string bytes;
    std::vector<uint32_t> sizes;
    uint64_t stop_after = UINT64_MAX;   // pieces
    sink_step write(const uint8_t* b, uint32_t n) override {
        bytes.append(reinterpret_cast<const char*>(b), n);
        sizes.push_back(n);
        return sizes.size() >= stop_after ? sink_step::stop : sink_step::go_on;
    }
};

struct outcome {
    decode_result result;
    std::string bytes;
    std::vector<uint32_t> sizes;
    std::string window;
};

outcome decode(const std::string& stream, const std::string& dictionary, uint32_t crc, const deflate_hook* hook,
               uint64_t stop_after = UINT64_MAX, uint64_t limit = UINT64_MAX) {
    auto decoder = std::make_unique<inflater>();
    std::vector<uint8_t> window(WINDOW_SIZE, 0);
    std::memcpy(window.data(), dictionary.data(), std::min<size_t>(dictionary.size(), WINDOW_SIZE));
    memory_source source(stream, 100000);
    piece_sink sink;
    sink.stop_after = stop_after;
    member_request request;
    request.method = 8;
    request.crc32 = crc;
    request.window = window.data();
    request.compressed_size = stream.size();
    request.deflater = hook;
    request.output_limit = limit;
    outcome o;
    o.result = decode_member_data(request, source.source, sink, *decoder, decode_observer{});
    o.bytes = sink.bytes;
    o.sizes = sink.sizes;
    o.window.assign(reinterpret_cast<const char*>(window.data()), WINDOW_SIZE);
    return o;
}

uint32_t zlib_crc(const std::string& s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

struct stream_case {
    const char* name;
    std::string data;
    std::string stream;
    std::string dictionary;
    bool parallel_expected;   // some chunk after the first counts
};

std::vector<stream_case> stream_cases() {
    std::vector<stream_case> cases;
    const std::string text = text_like(3000000, 1);
    const std::string binary = binary_like(2000000, 2);
    cases.push_back({"text level 6", text, test_support::raw_deflate(text, 6), "", true});
    cases.push_back({"text level 1", text, test_support::raw_deflate(text, 1), "", true});
    cases.push_back({"binary level 9", binary, test_support::raw_deflate(binary, 9), "", true});
    cases.push_back({"fixed blocks only", binary, test_support::raw_deflate(binary, 6, Z_FIXED), "", false});
    cases.push_back({"stored among dynamic", text, test_support::raw_deflate_flushed(text, 6, 70000), "", true});
    std::string raw = text;
    for (size_t at = 100000; at + 5000 < raw.size(); at += 300000)
        for (size_t k = 0; k < 5000; ++k) raw[at + k] = static_cast<char>(k * 7919 % 251);
    cases.push_back({"incompressible stretches", raw, test_support::raw_deflate(raw, 6), "", true});
    const std::string in_front = text_like(40000, 3);
    const std::string after = in_front.substr(8000, 20000) + text;
    cases.push_back({"reaches into the window before", after, test_support::raw_deflate_after(in_front, after, 6),
                     in_front.substr(in_front.size() - WINDOW_SIZE), true});
    std::string zero_ended = binary_like(1450000, 5);
    for (size_t end = 4999; end <= zero_ended.size(); end += 4999) zero_ended[end - 1] = 0;
    cases.push_back({"stored blocks after zero bits", zero_ended, stored_blocks(zero_ended, 4999), "", true});
    // A chunk whose bytes outgrow its room: text, then a long run that the
    // chunk's room cannot hold, then text again.
    const std::string run_between = text.substr(0, 1000000) + std::string(12000000, 'z') + text.substr(1000000, 600000);
    cases.push_back({"a run larger than a chunk's room", run_between, test_support::raw_deflate(run_between, 6), "", true});
    return cases;
}

// The window left is compared too: after a sink's stop or the limit it
// holds the bytes of inflate's last round past the piece.
void expect_same(const outcome& serial, const outcome& parallel, const std::string& what) {
    EXPECT_EQ(serial.result.status, parallel.result.status) << what;
    EXPECT_EQ(serial.result.bytes_written, parallel.result.bytes_written) << what;
    EXPECT_EQ(serial.result.crc, parallel.result.crc) << what;
    EXPECT_EQ(serial.result.reached_before_start, parallel.result.reached_before_start) << what;
    EXPECT_TRUE(serial.bytes == parallel.bytes) << what;
    EXPECT_TRUE(serial.sizes == parallel.sizes) << what;
    EXPECT_TRUE(serial.window == parallel.window) << what;
}

TEST(StreamSplitInflate, CrcCombinedEqualsTheWholeCrc) {
    const std::string data = binary_like(200000, 9);
    for (size_t split : {size_t{0}, size_t{1}, size_t{7}, size_t{32768}, size_t{100001}, data.size()}) {
        const std::string a = data.substr(0, split);
        const std::string b = data.substr(split);
        EXPECT_EQ(crc32_combine(zlib_crc(a), zlib_crc(b), b.size()), zlib_crc(data)) << split;
    }
}

TEST(StreamSplitInflate, FindsTheBlockStartsZlibWrote) {
    // After a full flush zlib starts a new block on a byte boundary, with
    // an empty stored block in front: decoding from the position found
    // gives the bytes zlib's stream has from there.
    const std::string text = text_like(600000, 4);
    const std::string stream = test_support::raw_deflate_flushed(text, 6, 100000);
    std::vector<uint8_t> padded(stream.begin(), stream.end());
    padded.resize(stream.size() + CHUNK_INPUT_PADDING);
    auto tables = std::make_unique<chunk_tables>();
    std::vector<uint16_t> symbols(WINDOW_SIZE + 4000000);
    std::vector<uint8_t> bytes(4000000);
    for (uint64_t from : {uint64_t{20000} * 8, uint64_t{50001} * 8 + 3, uint64_t{90000} * 8}) {
        const uint64_t found = find_block_start(padded.data(), stream.size(), from, stream.size() * 8);
        ASSERT_NE(found, NO_BLOCK_START);
        chunk_decoding d;
        d.data = padded.data();
        d.size = stream.size();
        d.start_bit = found;
        d.stop_bit = found + 8 * 30000;
        d.symbols = symbols.data();
        d.capacity = 4000000;
        decode_chunk(d, *tables);
        ASSERT_EQ(d.end, chunk_end::boundary) << from;
        ASSERT_GT(d.produced, WINDOW_SIZE);
        // Its last 32 KiB stand somewhere in the text; so must every byte resolved from them.
        const uint64_t clean = last_chunk_marker(symbols.data() + WINDOW_SIZE, d.produced);
        ASSERT_LT(clean + WINDOW_SIZE, d.produced);
        std::string tail;
        for (uint64_t k = d.produced - 1000; k < d.produced; ++k)
            tail += static_cast<char>(symbols[WINDOW_SIZE + k]);
        const size_t at = text.find(tail);
        ASSERT_NE(at, std::string::npos);
        const size_t chunk_start = at + 1000 - d.produced;
        resolve_chunk_symbols(symbols.data() + WINDOW_SIZE, d.produced,
                              reinterpret_cast<const uint8_t*>(text.data()) + chunk_start - WINDOW_SIZE, bytes.data());
        EXPECT_EQ(std::memcmp(bytes.data(), text.data() + chunk_start, d.produced), 0) << from;
    }
}

// A chunk decoded from the member's first bit needs no bytes in front: its
// symbols are the member's bytes, up to where a cut stream runs out, those
// decoded one at a time near the end of the bytes included (the last symbol
// may have read past the end, into the padding).
TEST(StreamSplitInflate, ChunkSymbolsUpToACutEndAreTheBytes) {
    const std::string text = text_like(400000, 6);
    const std::string stream = test_support::raw_deflate(text, 6);
    auto tables = std::make_unique<chunk_tables>();
    std::vector<uint16_t> symbols(WINDOW_SIZE + 1000000);
    for (size_t cut : {stream.size() / 3, stream.size() / 2 + 7, stream.size() - 100, stream.size()}) {
        std::vector<uint8_t> padded(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        padded.resize(cut + CHUNK_INPUT_PADDING);
        chunk_decoding d;
        d.data = padded.data();
        d.size = cut;
        d.start_bit = 0;
        d.stop_bit = UINT64_MAX;
        d.symbols = symbols.data();
        d.capacity = 1000000;
        decode_chunk(d, *tables);
        EXPECT_NE(d.end, chunk_end::boundary) << cut;
        ASSERT_LE(d.produced, text.size()) << cut;
        EXPECT_GT(d.produced, text.size() * cut / stream.size() / 2) << cut;
        EXPECT_EQ(d.clean_from, 0u) << cut;
        uint64_t same = 0;
        while (same < d.produced && symbols[WINDOW_SIZE + same] == static_cast<uint8_t>(text[same])) ++same;
        if (cut == stream.size()) EXPECT_EQ(same, d.produced);
        else EXPECT_GE(same + 258, d.produced) << cut;
    }
}

TEST(StreamSplitInflate, GivesWhatInflateGives) {
    parallel_inflate_counts counts;
    parallel_inflate_settings settings;
    settings.threads = 4;
    settings.chunk_bytes = 65536;
    settings.threshold = 0;
    settings.counts = &counts;
    const deflate_hook hook{parallel_inflate_member, &settings};
    for (const stream_case& c : stream_cases()) {
        const uint32_t crc = zlib_crc(c.data);
        const outcome serial = decode(c.stream, c.dictionary, crc, nullptr);
        ASSERT_EQ(serial.result.status, decode_status::ok) << c.name;
        ASSERT_TRUE(serial.bytes == c.data) << c.name;
        counts = parallel_inflate_counts{};
        expect_same(serial, decode(c.stream, c.dictionary, crc, &hook), c.name);
        EXPECT_EQ(counts.members, 1u) << c.name;
        // The chunks from block starts found count where the stream has
        // them; a stream without (fixed codes only) goes in order.
        if (c.parallel_expected) EXPECT_GT(counts.guessed, 0u) << c.name;
        else EXPECT_EQ(counts.guessed, 0u) << c.name;
        // Where the stream splits, no chunk is decoded again in order: not
        // the member's last (up to its final block), not one found a bit or
        // two before the stored block it reads, not one too large for its
        // room (it counts up to a boundary inside it).
        if (c.parallel_expected) {
            EXPECT_EQ(counts.redone, 0u) << c.name;
        }
        // Faults early, in the middle, in the last chunk, and a cut end.
        for (size_t at : {size_t{3000}, c.stream.size() / 2, c.stream.size() - 2000}) {
            std::string bad = c.stream;
            for (size_t k = 0; k < 8; ++k) bad[at + k] = static_cast<char>(bad[at + k] ^ 0x5A);
            expect_same(decode(bad, c.dictionary, crc, nullptr), decode(bad, c.dictionary, crc, &hook),
                        std::string(c.name) + " fault at " + std::to_string(at));
        }
        const std::string cut = c.stream.substr(0, c.stream.size() - 5000);
        expect_same(decode(cut, c.dictionary, crc, nullptr), decode(cut, c.dictionary, crc, &hook),
                    std::string(c.name) + " cut short");
    }
}

// A sink's stop and the output limit part-way, at the first piece, in the
// chunks and near the end: the same pieces, status and CRC, and the window
// inflate leaves there (its last round's bytes past the piece included).
TEST(StreamSplitInflate, StopsAndLimitsLeaveInflatesWindow) {
    parallel_inflate_settings settings;
    settings.threads = 3;
    settings.chunk_bytes = 65536;
    settings.threshold = 0;
    const deflate_hook hook{parallel_inflate_member, &settings};
    const std::vector<stream_case> cases = stream_cases();
    for (const stream_case& c : {cases[0], cases[2], cases[4], cases[6]}) {
        const uint32_t crc = zlib_crc(c.data);
        const uint64_t pieces = c.data.size() / WINDOW_SIZE;
        for (uint64_t stop_after : {uint64_t{1}, uint64_t{2}, uint64_t{40}, uint64_t{41}, pieces / 2, pieces - 1}) {
            expect_same(decode(c.stream, c.dictionary, crc, nullptr, stop_after),
                        decode(c.stream, c.dictionary, crc, &hook, stop_after),
                        std::string(c.name) + " stopped after " + std::to_string(stop_after));
        }
        for (uint64_t limit : {uint64_t{1000}, uint64_t{1000000}, uint64_t{1000000} + 12345, c.data.size() - 1}) {
            expect_same(decode(c.stream, c.dictionary, crc, nullptr, UINT64_MAX, limit),
                        decode(c.stream, c.dictionary, crc, &hook, UINT64_MAX, limit),
                        std::string(c.name) + " held to " + std::to_string(limit));
        }
    }
}

// Below the threshold, or on one thread, the hook declines and reads
// nothing: inflate decodes the member.
TEST(StreamSplitInflate, DeclinesSmallMembersAndOneThread) {
    const std::string text = text_like(300000, 5);
    const std::string stream = test_support::raw_deflate(text, 6);
    parallel_inflate_counts counts;
    parallel_inflate_settings small;
    small.threads = 4;
    small.counts = &counts;
    parallel_inflate_settings single;
    single.threads = 1;
    single.threshold = 0;
    single.counts = &counts;
    for (const parallel_inflate_settings* settings : {&small, &single}) {
        const deflate_hook hook{parallel_inflate_member, const_cast<parallel_inflate_settings*>(settings)};
        const outcome o = decode(stream, "", zlib_crc(text), &hook);
        EXPECT_EQ(o.result.status, decode_status::ok);
        EXPECT_TRUE(o.bytes == text);
    }
    EXPECT_EQ(counts.members, 0u);
}

}  // namespace
