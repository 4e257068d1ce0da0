// One deflated member decoded on several threads (parallel_inflate_member,
// every member taken, slabs of 64 to 127 KiB) against the same member
// decoded in order by inflate through the decode stage: the two must hand
// the sink the same bytes in the same pieces and end with the same status,
// byte count, CRC, "reached before start" flag and window left behind (the
// window is compared for decodings that ran to the member's end or to a
// fault; after a sink's stop or the output limit inflate's window holds the
// bytes of its last round past the piece, which the chunks never decode).
// The bytes taken from the source are not compared: the threads read their
// slabs ahead, and nothing reads on from where a member's data ended.
//
// The input: nine parameter bytes, then the payload.
//   0  threads (2 to 4), and the stream's form:
//        0  zlib's raw deflate of data grown from the payload (copies of it
//           among text and noise, 256 to 768 KiB);
//        1  such a stream cut at a flush, padded with stored blocks to end
//           right across a slab boundary, and the payload after it as the
//           stream's own further blocks;
//        2  the payload as the whole stream.
//   1  the slab size: 64 KiB + (byte % 64) KiB
//   2  the window in front: zeros, or text; the stream deflated against
//      that text (it reaches into the window) or against text the member
//      is not given (it reaches before its start into other bytes)
//   3  zlib's level (byte % 10) and strategy
//   4  flushes: none, sync, full, block, partial, or a change of level and
//      strategy (a stored or fixed stretch among dynamic ones), every 4 to
//      128 KiB of input
//   5  damage: none, one bit flipped, the stream cut, eight bytes changed
//   6  7  where the damage goes, as a fraction of the stream (16 bits)
//   8  the run: to the end, the sink stopping after some pieces, or an
//      output limit; and the source's runs (the reader's 2048 bytes or
//      64 KiB)
// Every run makes its decoders, buffers and threads afresh.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_source.h"
#include "decode/member_data.h"
#include "decode/member_sink.h"
#include "inflate/inflate.h"
#include "parallel/stream_split_inflate.h"

namespace {

using namespace unqel;

constexpr uint32_t PARAMETER_BYTES = 9;
constexpr uint32_t SMALLEST_DATA = 256 * 1024;
constexpr uint32_t DATA_SPREAD = 512 * 1024;

uint64_t mix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

uint64_t hash_of(const uint8_t* data, size_t size) {
    uint64_t h = 14695981039346656037u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211u;
    return h;
}

const char* const WORDS[] = {"the",   "member", "window", "block", "stream", "of",    "a",      "data",
                             "slab",  "thread", "code",   "match", "length", "and",   "stored", "dynamic",
                             "fixed", "header", "to",     "in",    "bytes",  "start", "end",    "piece"};

// Text from the word list, `n` bytes.
void add_text(std::string& out, size_t n, uint64_t& state) {
    const size_t end = out.size() + n;
    while (out.size() < end) {
        const uint64_t r = mix(state);
        out += WORDS[r % (sizeof WORDS / sizeof WORDS[0])];
        out += (r >> 32) % 11 == 0 ? '\n' : ' ';
    }
    out.resize(end);
}

// Data grown from the payload: copies of it at moving offsets, text, noise
// and copies of what came before, so that the stream has long matches, runs
// of literals and blocks of every kind zlib chooses.
std::string grown_data(const uint8_t* payload, size_t size, uint64_t seed, size_t target) {
    std::string out;
    out.reserve(target + 4096);
    uint64_t state = seed;
    while (out.size() < target) {
        const uint64_t r = mix(state);
        const size_t n = 1 + (r >> 8) % 3000;
        switch (r % 6) {
            case 0:
                if (size > 0) {
                    const size_t from = (r >> 24) % size;
                    const size_t take = std::min(n, size - from);
                    out.append(reinterpret_cast<const char*>(payload) + from, take);
                }
                break;
            case 1:
            case 4:
                for (size_t k = 0; k < n; k += 8) {
                    const uint64_t noise = mix(state);
                    out.append(reinterpret_cast<const char*>(&noise), std::min<size_t>(8, n - k));
                }
                break;
            case 2:
                if (out.size() > 1000) {
                    const size_t distance = 1 + (r >> 20) % std::min<size_t>(out.size() - 1, WINDOW_SIZE - 1);
                    const size_t from = out.size() - distance;
                    for (size_t k = 0; k < n; ++k) out += out[from + k];
                }
                break;
            default:
                add_text(out, n, state);
                break;
        }
    }
    out.resize(target);
    return out;
}

const int STRATEGIES[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
const int FLUSHES[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH};

struct deflate_plan {
    int level = 6;
    int strategy = Z_DEFAULT_STRATEGY;
    int flush = Z_NO_FLUSH;
    bool switch_parameters = false;   // change level and strategy at each flush
    size_t flush_every = 0;
    bool finish = true;               // end with the final block; else a sync flush (byte boundary, not final)
    const std::string* dictionary = nullptr;
};

// zlib's raw deflate (32 KiB window) of `data` as planned.
std::string zlib_deflate(const std::string& data, const deflate_plan& plan) {
    z_stream z{};
    if (deflateInit2(&z, plan.level, Z_DEFLATED, -15, 8, plan.strategy) != Z_OK) std::abort();
    if (plan.dictionary != nullptr &&
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(plan.dictionary->data()),
                             static_cast<uInt>(plan.dictionary->size())) != Z_OK)
        std::abort();
    std::string out;
    uint8_t buffer[65536];
    size_t at = 0;
    unsigned round = 0;
    for (;;) {
        const size_t left = data.size() - at;
        const size_t piece = plan.flush_every == 0 ? left : std::min(plan.flush_every, left);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        z.avail_in = static_cast<uInt>(piece);
        at += piece;
        const bool last = at == data.size();
        const int flush = last ? (plan.finish ? Z_FINISH : Z_SYNC_FLUSH) : plan.flush;
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            if (deflate(&z, flush) == Z_STREAM_ERROR) std::abort();
            out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - z.avail_out);
        } while (z.avail_out == 0 || z.avail_in != 0);
        if (last) break;
        if (plan.switch_parameters) {
            ++round;
            // Stored, fixed-only, then back to what was planned, in turn.
            const int level = round % 3 == 1 ? 0 : plan.level;
            const int strategy = round % 3 == 2 ? Z_FIXED : plan.strategy;
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            if (deflateParams(&z, level, strategy) == Z_STREAM_ERROR) std::abort();
            out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - z.avail_out);
        }
    }
    deflateEnd(&z);
    return out;
}

// Non-final stored blocks adding exactly `n` bytes (n >= 5) to a stream that
// stands at a byte boundary after a sync flush.
void add_stored_padding(std::string& stream, size_t n, uint64_t& state) {
    while (n > 0) {
        // A block of 65,535 where at least a header's 5 bytes stay after it.
        size_t body = n - 5;
        if (body > 65535) body = n - 5 - 65535 >= 5 ? 65535 : n - 10;
        stream += '\0';
        stream += static_cast<char>(body & 0xFF);
        stream += static_cast<char>(body >> 8);
        stream += static_cast<char>(~body & 0xFF);
        stream += static_cast<char>((~body >> 8) & 0xFF);
        for (size_t k = 0; k < body; ++k) stream += static_cast<char>(mix(state) >> 56);
        n -= body + 5;
    }
}

struct memory_source {
    byte_source source;
    const std::string* data = nullptr;
    size_t run = 0;
    size_t handed = 0;
};

int32_t refill(byte_source& s) {
    memory_source& m = *static_cast<memory_source*>(s.context);
    const size_t n = std::min(m.run, m.data->size() - m.handed);
    s.next = reinterpret_cast<const uint8_t*>(m.data->data()) + m.handed;
    m.handed += n;
    return s.count = static_cast<int32_t>(n);
}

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

struct member_run {
    const std::string* stream = nullptr;
    const std::string* window = nullptr;   // WINDOW_SIZE bytes
    uint32_t crc = 0;
    uint64_t stop_after = UINT64_MAX;
    uint64_t limit = UINT64_MAX;
    size_t source_run = 2048;
};

outcome decode(const member_run& run, const deflate_hook* hook) {
    auto decoder = std::make_unique<inflater>();
    std::string window = *run.window;
    memory_source m;
    m.data = run.stream;
    m.run = run.source_run;
    m.source.refill = refill;
    m.source.context = &m;
    piece_sink sink;
    sink.stop_after = run.stop_after;
    member_request request;
    request.method = 8;
    request.crc32 = run.crc;
    request.window = reinterpret_cast<uint8_t*>(window.data());
    request.compressed_size = run.stream->size();
    request.deflater = hook;
    request.output_limit = run.limit;
    outcome o;
    o.result = decode_member_data(request, m.source, sink, *decoder, decode_observer{});
    o.bytes = std::move(sink.bytes);
    o.sizes = std::move(sink.sizes);
    o.window = std::move(window);
    return o;
}

[[noreturn]] void differ(const char* what) {
    std::fprintf(stderr, "parallel_inflate_fuzz: the decodings differ: %s\n", what);
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t p[PARAMETER_BYTES] = {};
    std::memcpy(p, data, std::min<size_t>(size, PARAMETER_BYTES));
    const uint8_t* payload = data + std::min<size_t>(size, PARAMETER_BYTES);
    const size_t payload_size = size - static_cast<size_t>(payload - data);

    parallel_inflate_settings settings;
    settings.threads = 2 + p[0] % 3;
    const unsigned form = p[0] / 3 % 3;
    settings.chunk_bytes = 2 * WINDOW_SIZE + (p[1] % 64) * 1024;
    settings.threshold = 0;

    const uint64_t seed = hash_of(data, size);
    uint64_t state = seed;
    const unsigned window_kind = p[2] % 4;
    std::string window(WINDOW_SIZE, '\0');
    std::string text_window;
    if (window_kind != 0) {
        add_text(text_window, WINDOW_SIZE, state);
        if (window_kind != 3) window = text_window;
    }

    deflate_plan plan;
    plan.level = p[3] % 10;
    plan.strategy = STRATEGIES[p[3] / 10 % 5];
    plan.flush = FLUSHES[p[4] % 6];
    plan.switch_parameters = p[4] % 6 == 5;
    plan.flush_every = plan.flush == Z_NO_FLUSH && !plan.switch_parameters ? 0 : size_t{4096} << (p[4] / 6 % 6);
    plan.dictionary = window_kind >= 2 ? &text_window : nullptr;

    std::string stream;
    std::string made;   // what the stream decodes to when undamaged (forms 0 and 1: its part before the payload)
    if (form == 0) {
        made = grown_data(payload, payload_size, seed, SMALLEST_DATA + seed % DATA_SPREAD);
        stream = zlib_deflate(made, plan);
    } else if (form == 1) {
        // A stream ending right across slab 1 or 2's start, at a block's
        // byte boundary; the payload is read from there as further blocks.
        const uint64_t boundary = uint64_t{settings.chunk_bytes} * (1 + p[1] / 64 % 2);
        const uint64_t ahead = std::min<uint64_t>(payload_size / 2, settings.chunk_bytes / 2);
        const uint64_t target = boundary - ahead;
        plan.finish = false;
        made = grown_data(payload, payload_size, seed, SMALLEST_DATA / 4 + seed % (SMALLEST_DATA / 4));
        stream = zlib_deflate(made, plan);
        if (stream.size() + 5 > target) stream.resize(0);
        if (stream.empty()) {
            plan.flush = Z_NO_FLUSH;
            plan.flush_every = 0;
            plan.switch_parameters = false;
            made.resize(std::min<size_t>(made.size(), target / 8));
            stream = zlib_deflate(made, plan);
        }
        add_stored_padding(stream, target - stream.size(), state);
        stream.append(reinterpret_cast<const char*>(payload), payload_size);
    } else {
        stream.assign(reinterpret_cast<const char*>(payload), payload_size);
    }

    const uint32_t position = static_cast<uint32_t>(p[6] | p[7] << 8);
    const size_t at = stream.empty() ? 0 : static_cast<size_t>(uint64_t{position} * stream.size() >> 16);
    switch (p[5] % 4) {
        case 1:
            if (!stream.empty()) stream[at] = static_cast<char>(stream[at] ^ (1 << (p[5] / 4 % 8)));
            break;
        case 2:
            stream.resize(at);
            break;
        case 3:
            for (size_t k = at; k < at + 8 && k < stream.size(); ++k)
                stream[k] = static_cast<char>(stream[k] ^ (0x5A + p[5]));
            break;
        default:
            break;
    }

    member_run run;
    run.stream = &stream;
    run.window = &window;
    // The CRC of the undamaged data where it is known, so that a member can
    // come out good; anything else otherwise.
    run.crc = static_cast<uint32_t>(
        form == 0 ? crc32(0, reinterpret_cast<const Bytef*>(made.data()), static_cast<uInt>(made.size())) : seed);
    const unsigned ending = p[8] % 3;
    if (ending == 1) run.stop_after = 1 + p[8] / 3 % 16;
    if (ending == 2) run.limit = static_cast<uint64_t>(p[8] / 3 % 64) * 12289;
    run.source_run = p[8] & 0x80 ? 65536 : 2048;

    const deflate_hook hook{parallel_inflate_member, &settings};
    const outcome serial = decode(run, nullptr);
    const outcome parallel = decode(run, &hook);
    if (serial.result.status != parallel.result.status) differ("status");
    if (serial.result.bytes_written != parallel.result.bytes_written) differ("bytes written");
    if (serial.result.crc != parallel.result.crc) differ("CRC");
    if (serial.result.reached_before_start != parallel.result.reached_before_start) differ("reached before start");
    if (serial.sizes != parallel.sizes) differ("pieces");
    if (serial.bytes != parallel.bytes) differ("bytes");
    const bool whole =
        serial.result.status != decode_status::stopped && serial.result.status != decode_status::too_long;
    if (whole && serial.window != parallel.window) differ("window left");
    return 0;
}
