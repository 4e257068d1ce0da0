#include "pack/member_compress.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <libdeflate.h>
#include <mutex>
#include <thread>
#include <zlib.h>
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>

#include "archive/crc32.h"
#include "pack/pack_status.h"

namespace qelpack {

namespace {

constexpr int ZLIB_MAX_LEVEL = 9;
constexpr int RAW_DEFLATE_WINDOW_BITS = -15;
constexpr int ZLIB_MEMORY_LEVEL = 8;

// A member's deflated stream grew to its stored size: storing it is better,
// and the deflate need not go on.

}  // namespace

struct compressor_state {
    libdeflate_compressor* whole = nullptr;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    std::vector<uint8_t> chunk;
    ~compressor_state() {
        if (whole != nullptr) libdeflate_free_compressor(whole);
    }
};

compressor::compressor() : state(std::make_unique<compressor_state>()) {}
compressor::~compressor() = default;

std::vector<uint8_t>& compressor_scratch_input(compressor& c) { return c.state->input; }
std::vector<uint8_t>& compressor_scratch_output(compressor& c) { return c.state->output; }

uint32_t crc32_of(uint32_t crc, const uint8_t* data, size_t size) {
    return ~unqel::crc32_update(~crc, data, size);
}

pack_status write_error_status(int error) {
    return error == ENOSPC || error == EDQUOT ? pack_status::DISK_FULL : pack_status::WRITE_ERROR;
}

uint16_t deflate_level_flags(int level) {
    if (level >= 9) return 0x0002;   // maximum
    if (level == 2) return 0x0004;   // fast
    if (level == 1) return 0x0006;   // super fast
    return 0;                        // normal
}

namespace {

// One member deflated in pieces: the producer makes the member's bytes in
// the compressor's input while the piece threads deflate each piece as soon
// as its bytes are all there.
struct piece_work {
    const uint8_t* input = nullptr;   // the member's bytes, never moved while pieces run
    size_t size = 0;                  // the bytes planned
    size_t piece_count = 0;
    int level = LEVEL_DEFAULT;
    std::mutex lock;
    std::condition_variable more_input;
    size_t made = 0;                  // bytes made so far
    bool ended = false;               // the producer is done, well or not
    size_t next_piece = 0;
    bool no_memory = false;
    std::vector<std::vector<uint8_t>> pieces;
};

struct piece_stream;

struct sink_context {
    compressor_state* state = nullptr;
    archive_output* out = nullptr;
    uint64_t expected = 0;
    uint64_t made = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    const progress_hook* progress = nullptr;
    uint64_t next_report = 0;
    piece_work* work = nullptr;   // for a member in memory deflated in pieces
    piece_stream* stream = nullptr;   // for a member deflated in pieces as it is read
};


void note_progress(sink_context& s) {
    if (s.progress->report == nullptr || s.made < s.next_report) return;
    s.progress->report(s.progress->context, s.made, s.expected);
    s.next_report = s.made + (1 << 20);
}

pack_status count_bytes(sink_context& s, const uint8_t* data, size_t size) {
    if (s.made + size > s.expected) return pack_status::SIZE_CHANGED;
    s.crc = crc32_of(s.crc, data, size);
    s.made += size;
    note_progress(s);
    return pack_status::OK;
}

pack_status collect(void* context, const uint8_t* data, size_t size) {
    auto& s = *static_cast<sink_context*>(context);
    if (pack_status status = count_bytes(s, data, size); status != pack_status::OK) return status;
    s.state->input.insert(s.state->input.end(), data, data + size);
    if (piece_work* w = s.work; w != nullptr && s.made / PIECE_SIZE != (s.made - size) / PIECE_SIZE) {
        // A piece more is whole: its threads may start on it.
        {
            std::lock_guard<std::mutex> held(w->lock);
            w->made = static_cast<size_t>(s.made);
        }
        w->more_input.notify_all();
    }
    return pack_status::OK;
}

pack_status store(void* context, const uint8_t* data, size_t size) {
    auto& s = *static_cast<sink_context*>(context);
    if (pack_status status = count_bytes(s, data, size); status != pack_status::OK) return status;
    if (int error = output_put(*s.out, data, size); error != 0) return write_error_status(error);
    s.compressed += size;
    return pack_status::OK;
}

// A producer's status: sizes that changed become an input error.
pack_status production_status(pack_status status, const sink_context& s, std::string& problem) {
    if (status == pack_status::SIZE_CHANGED || (status == pack_status::OK && s.made != s.expected)) {
        problem = "changed while being read (" + std::to_string(s.expected) + " bytes planned)";
        return pack_status::INPUT_ERROR;
    }
    return status;
}

pack_status store_member(compressor_state& state, archive_output& out, uint64_t start, uint64_t expected,
                 const member_producer& producer, const progress_hook& progress, member_data& data,
                 std::string& problem) {
    if (int error = output_truncate(out, start); error != 0) return write_error_status(error);
    sink_context s{&state, &out, expected, 0, 0, 0, &progress, 0};
    byte_sink sink{store, &s};
    pack_status status = production_status(producer.produce(producer.context, sink, problem), s, problem);
    if (status != pack_status::OK) return status;
    data.method = METHOD_STORED;
    data.flags = 0;
    data.crc32 = s.crc;
    data.size = static_cast<uint32_t>(s.made);
    data.compressed_size = static_cast<uint32_t>(s.compressed);
    return pack_status::OK;
}

// Deflates `length` bytes at `data` as one piece into `out` (resized to
// what it made), with the `dictionary_size` bytes before `data` as preset
// dictionary; the last piece is finished, the others end in a sync flush.
// False when zlib fails. The piece's bytes depend on these bytes alone.
bool deflate_piece_bytes(z_stream& z, const uint8_t* data, size_t dictionary_size, size_t length, bool last,
                         std::vector<uint8_t>& out) {
    if (deflateReset(&z) != Z_OK) return false;
    if (dictionary_size != 0 &&
        deflateSetDictionary(&z, data - dictionary_size, static_cast<uInt>(dictionary_size)) != Z_OK)
        return false;
    // The bound of a whole stream, and room for the sync flush's empty block.
    out.resize(deflateBound(&z, static_cast<uLong>(length)) + 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (result != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0 || z.avail_out == 0) return false;
    out.resize(out.size() - z.avail_out);
    return true;
}

bool init_piece_deflater(z_stream& z, int level) {
    return deflateInit2(&z, level > ZLIB_MAX_LEVEL ? ZLIB_MAX_LEVEL : level, Z_DEFLATED, RAW_DEFLATE_WINDOW_BITS,
                        ZLIB_MEMORY_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
}

// Deflates one piece of a member in memory into `piece`; false when zlib fails.
bool deflate_piece(piece_work& w, z_stream& z, size_t index, std::vector<uint8_t>& scratch,
                   std::vector<uint8_t>& piece) {
    const size_t start = index * PIECE_SIZE;
    const size_t length = std::min(PIECE_SIZE, w.size - start);
    const bool last = index + 1 == w.piece_count;
    if (!deflate_piece_bytes(z, w.input + start, std::min(start, PIECE_DICTIONARY), length, last, scratch))
        return false;
    piece.assign(scratch.begin(), scratch.end());
    return true;
}

// A piece thread: takes the next piece, waits for its bytes, deflates it,
// until no piece is left or the producer stopped short of the next one.
void deflate_pieces(piece_work& w) {
    z_stream z{};
    bool ready = init_piece_deflater(z, w.level);
    std::vector<uint8_t> scratch;
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock<std::mutex> held(w.lock);
            if (!ready) w.no_memory = true;
            if (w.no_memory || w.next_piece >= w.piece_count) break;
            index = w.next_piece++;
            const size_t end = std::min(w.size, (index + 1) * PIECE_SIZE);
            w.more_input.wait(held, [&] { return w.made >= end || w.ended; });
            if (w.made < end) break;
        }
        std::vector<uint8_t> piece;
        bool done = deflate_piece(w, z, index, scratch, piece);
        std::lock_guard<std::mutex> held(w.lock);
        if (!done) w.no_memory = true;
        w.pieces[index] = std::move(piece);
    }
    if (ready) deflateEnd(&z);
}

}  // namespace

namespace {

pack_status prepare_in_pieces(compressor& c, sink_context& s, const member_producer& producer, member_data& data,
                      std::vector<uint8_t>& bytes, std::string& problem) {
    compressor_state& state = *s.state;
    piece_work w;
    w.input = state.input.data();   // reserved for the whole member: it does not move
    w.size = static_cast<size_t>(s.expected);
    w.piece_count = (w.size + PIECE_SIZE - 1) / PIECE_SIZE;
    w.level = c.level;
    w.pieces.resize(w.piece_count);
    s.work = &w;
    std::vector<std::thread> threads;
    const size_t thread_count = std::min<size_t>(c.piece_threads == 0 ? 1 : c.piece_threads, w.piece_count);
    for (size_t i = 0; i < thread_count; ++i) threads.emplace_back(deflate_pieces, std::ref(w));
    byte_sink sink{collect, &s};
    pack_status status = producer.produce(producer.context, sink, problem);
    {
        std::lock_guard<std::mutex> held(w.lock);
        w.made = static_cast<size_t>(s.made);
        w.ended = true;
    }
    w.more_input.notify_all();
    deflate_pieces(w);   // this thread helps with what is left
    for (std::thread& t : threads) t.join();
    s.work = nullptr;
    status = production_status(status, s, problem);
    if (status != pack_status::OK) return status;
    if (w.no_memory) return pack_status::NO_MEMORY;
    data.crc32 = s.crc;
    data.size = static_cast<uint32_t>(s.made);
    size_t packed = 0;
    for (const std::vector<uint8_t>& piece : w.pieces) packed += piece.size();
    if (packed < state.input.size()) {
        state.output.clear();
        state.output.reserve(packed);
        for (std::vector<uint8_t>& piece : w.pieces) {
            state.output.insert(state.output.end(), piece.begin(), piece.end());
            std::vector<uint8_t>().swap(piece);
        }
        bytes.swap(state.output);
        data.method = METHOD_DEFLATED;
        data.flags = deflate_level_flags(c.level);
    } else {
        bytes.swap(state.input);
        data.method = METHOD_STORED;
        data.flags = 0;
    }
    data.compressed_size = static_cast<uint32_t>(bytes.size());
    return pack_status::OK;
}

// A member too large to be made in memory, deflated in pieces as it is
// read: the reader fills one piece at a time after a copy of the 32 KiB
// before it, the piece threads deflate the pieces handed over, and the
// reader writes them out in order as they come back. The pieces are the
// ones a member in memory gets, so the stream depends on the bytes alone.
// The reader holds at most STREAM_PIECES_PER_THREAD pieces per thread
// (about 1 MiB each, the bytes and their deflated form; some 3 MiB a
// thread with the deflater's own state), whatever the
// member's size, and waits for the oldest when it has that many.
constexpr size_t STREAM_PIECES_PER_THREAD = 2;

struct stream_piece {
    std::vector<uint8_t> input;   // the dictionary, then the piece's bytes
    size_t dictionary = 0;
    bool last = false;
    bool done = false;            // deflated, or failed
    bool failed = false;
    std::vector<uint8_t> output;
};

struct piece_stream {
    int level = LEVEL_DEFAULT;
    size_t most_in_hand = STREAM_PIECES_PER_THREAD;
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable piece_done;
    std::deque<stream_piece*> waiting;                   // handed over, not yet taken by a thread
    std::deque<std::unique_ptr<stream_piece>> in_hand;   // handed over, not yet written, in order
    std::unique_ptr<stream_piece> filling;               // the reader's
    bool closing = false;
};

void deflate_stream_pieces(piece_stream& p) {
    z_stream z{};
    const bool ready = init_piece_deflater(z, p.level);
    for (;;) {
        stream_piece* piece = nullptr;
        {
            std::unique_lock<std::mutex> held(p.lock);
            p.work_ready.wait(held, [&] { return p.closing || !p.waiting.empty(); });
            if (p.closing) break;
            piece = p.waiting.front();
            p.waiting.pop_front();
        }
        const bool done = ready && deflate_piece_bytes(z, piece->input.data() + piece->dictionary, piece->dictionary,
                                                       piece->input.size() - piece->dictionary, piece->last,
                                                       piece->output);
        std::vector<uint8_t>().swap(piece->input);
        {
            std::lock_guard<std::mutex> held(p.lock);
            piece->failed = !done;
            piece->done = true;
        }
        p.piece_done.notify_all();
    }
    if (ready) deflateEnd(&z);
}

// Writes the deflated pieces at the front, in order: those done, waiting
// for the oldest while the reader holds too many, or for all of them.
pack_status write_pieces(sink_context& s, bool all) {
    piece_stream& p = *s.stream;
    for (;;) {
        std::unique_ptr<stream_piece> front;
        {
            std::unique_lock<std::mutex> held(p.lock);
            if (p.in_hand.empty()) return pack_status::OK;
            if (!p.in_hand.front()->done) {
                if (!all && p.in_hand.size() < p.most_in_hand) return pack_status::OK;
                p.piece_done.wait(held, [&] { return p.in_hand.front()->done; });
            }
            front = std::move(p.in_hand.front());
            p.in_hand.pop_front();
        }
        if (front->failed) return pack_status::NO_MEMORY;
        s.compressed += front->output.size();
        if (s.compressed >= s.expected) return pack_status::NOT_SMALLER;
        if (int error = output_put(*s.out, front->output.data(), front->output.size()); error != 0)
            return write_error_status(error);
    }
}

// Hands the piece being filled to the threads and starts the next one
// after its last 32 KiB.
pack_status hand_over_piece(sink_context& s) {
    piece_stream& p = *s.stream;
    std::unique_ptr<stream_piece> next;
    if (!p.filling->last) {
        next = std::make_unique<stream_piece>();
        const std::vector<uint8_t>& input = p.filling->input;
        next->dictionary = std::min(PIECE_DICTIONARY, input.size() - p.filling->dictionary);
        next->input.reserve(next->dictionary + PIECE_SIZE);
        next->input.assign(input.end() - static_cast<std::ptrdiff_t>(next->dictionary), input.end());
    }
    {
        std::lock_guard<std::mutex> held(p.lock);
        p.waiting.push_back(p.filling.get());
        p.in_hand.push_back(std::move(p.filling));
    }
    p.work_ready.notify_one();
    p.filling = std::move(next);
    return write_pieces(s, false);
}

pack_status stream_into_pieces(void* context, const uint8_t* data, size_t size) {
    auto& s = *static_cast<sink_context*>(context);
    if (pack_status status = count_bytes(s, data, size); status != pack_status::OK) return status;
    piece_stream& p = *s.stream;
    while (size > 0) {
        stream_piece& piece = *p.filling;
        const size_t take = std::min(size, PIECE_SIZE - (piece.input.size() - piece.dictionary));
        piece.input.insert(piece.input.end(), data, data + take);
        data += take;
        size -= take;
        // Through here the member is read: the piece is whole, or the last.
        const uint64_t through = s.made - size;
        if (piece.input.size() - piece.dictionary == PIECE_SIZE || through == s.expected) {
            piece.last = through == s.expected;
            if (pack_status status = hand_over_piece(s); status != pack_status::OK) return status;
        }
    }
    return pack_status::OK;
}

pack_status deflate_streamed_in_pieces(compressor& c, archive_output& out, uint64_t expected_size,
                               const member_producer& producer, const progress_hook& progress, member_data& data,
                               std::string& problem) {
    piece_stream p;
    p.level = c.level;
    const unsigned thread_count = c.piece_threads == 0 ? 1 : c.piece_threads;
    p.most_in_hand = STREAM_PIECES_PER_THREAD * thread_count;
    p.filling = std::make_unique<stream_piece>();
    p.filling->input.reserve(PIECE_SIZE);
    sink_context s{c.state.get(), &out, expected_size, 0, 0, 0, &progress, 0};
    s.stream = &p;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < thread_count; ++i) threads.emplace_back(deflate_stream_pieces, std::ref(p));
    byte_sink sink{stream_into_pieces, &s};
    pack_status status = producer.produce(producer.context, sink, problem);
    if (status == pack_status::OK && s.made == expected_size) status = write_pieces(s, true);
    {
        // Pieces not yet taken are dropped; those being deflated are finished.
        std::lock_guard<std::mutex> held(p.lock);
        p.closing = true;
        p.waiting.clear();
    }
    p.work_ready.notify_all();
    for (std::thread& t : threads) t.join();
    if (status == pack_status::NOT_SMALLER) return status;
    status = production_status(status, s, problem);
    if (status != pack_status::OK) return status;
    data.method = METHOD_DEFLATED;
    data.flags = deflate_level_flags(c.level);
    data.crc32 = s.crc;
    data.size = static_cast<uint32_t>(s.made);
    data.compressed_size = static_cast<uint32_t>(s.compressed);
    return pack_status::OK;
}

}  // namespace

namespace {

// Zopfli's deflate of input[start, end), the bytes before `start` (up to
// 32 KiB) its window; the last part is finished, every other ends on a
// byte boundary with an empty stored block, as a sync flush does, so that
// the parts join as they are.
std::vector<uint8_t> zopfli_part(const std::vector<uint8_t>& input, size_t start, size_t end) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = ZOPFLI_ITERATIONS;
    const bool last = end == input.size();
    unsigned char* made = nullptr;
    size_t made_size = 0;
    unsigned char bit = 0;   // the next bit's place in the last byte; 0: a new byte
    ZopfliDeflatePart(&options, 2, last ? 1 : 0, input.data(), start, end, &bit, &made, &made_size);
    std::vector<uint8_t> part(made, made + made_size);
    std::free(made);
    if (!last) {
        // Block header: not final, stored (three zero bits); then to the
        // byte boundary, and the lengths 0 and its complement.
        for (int i = 0; i < 3; ++i) {
            if (bit == 0) part.push_back(0);
            bit = static_cast<unsigned char>((bit + 1) & 7);
        }
        part.insert(part.end(), {0x00, 0x00, 0xFF, 0xFF});
    }
    return part;
}

}  // namespace

size_t zopfli_deflate(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    output.clear();
    for (size_t start = 0; start < input.size(); start += ZOPFLI_PART_BYTES) {
        const std::vector<uint8_t> part = zopfli_part(input, start, std::min(input.size(), start + ZOPFLI_PART_BYTES));
        if (output.size() + part.size() >= input.size()) return 0;
        output.insert(output.end(), part.begin(), part.end());
    }
    return output.size();
}

bool is_piecewise(int level, uint64_t size) {
    return level != LEVEL_STORE && level <= PIECEWISE_MOST_LEVEL && size > PIECEWISE_THRESHOLD &&
           size <= WHOLE_MEMBER_LIMIT;
}

pack_status prepare_whole_member(compressor& c, uint64_t expected_size, const member_producer& producer,
                         member_data& data, std::vector<uint8_t>& bytes, std::string& problem) {
    compressor_state& state = *c.state;
    state.input.clear();
    state.input.reserve(static_cast<size_t>(expected_size));
    const progress_hook no_progress;
    sink_context s{&state, nullptr, expected_size, 0, 0, 0, &no_progress, 0};
    byte_sink sink{collect, &s};
    if (is_piecewise(c.level, expected_size))
        return prepare_in_pieces(c, s, producer, data, bytes, problem);
    pack_status status = production_status(producer.produce(producer.context, sink, problem), s, problem);
    if (status != pack_status::OK) return status;
    data.crc32 = s.crc;
    data.size = static_cast<uint32_t>(s.made);
    size_t packed = 0;
    // Nothing deflates below its own size in fewer than two bytes.
    if (c.level != LEVEL_STORE && state.input.size() >= 2) {
        if (state.whole == nullptr) {
            state.whole = libdeflate_alloc_compressor(c.level);
            if (state.whole == nullptr) return pack_status::NO_MEMORY;
        }
        // Room for one byte less than the member: a stream that does not fit is not worth keeping.
        state.output.resize(state.input.size() - 1);
        packed = libdeflate_deflate_compress(state.whole, state.input.data(), state.input.size(),
                                             state.output.data(), state.output.size());
    }
    if (c.level == LEVEL_MAXIMUM && state.input.size() >= 2 && state.input.size() <= ZOPFLI_MOST_BYTES) {
        // Zopfli's stream where it is the smaller: on photo-like pixels
        // libdeflate's is often a little smaller.
        std::vector<uint8_t> zopfli;
        const size_t zopfli_size = zopfli_deflate(state.input, zopfli);
        if (zopfli_size != 0 && (packed == 0 || zopfli_size < packed)) {
            state.output.swap(zopfli);
            packed = zopfli_size;
        }
    }
    if (packed != 0) {
        state.output.resize(packed);
        bytes.swap(state.output);
    } else {
        bytes.swap(state.input);
    }
    data.method = packed != 0 ? METHOD_DEFLATED : METHOD_STORED;
    data.flags = packed != 0 ? deflate_level_flags(c.level) : 0;
    data.compressed_size = static_cast<uint32_t>(bytes.size());
    return pack_status::OK;
}

pack_status write_member_data(compressor& c, archive_output& out, uint64_t expected_size, const member_producer& producer,
                      const progress_hook& progress, member_data& data, std::string& problem) {
    compressor_state& state = *c.state;
    const uint64_t start = output_position(out);
    // Nothing deflates below its own size in fewer than two bytes.
    if (c.level == LEVEL_STORE || expected_size < 2)
        return store_member(state, out, start, expected_size, producer, progress, data, problem);

    if (expected_size <= WHOLE_MEMBER_LIMIT) {
        std::vector<uint8_t>& bytes = state.chunk;
        pack_status status = prepare_whole_member(c, expected_size, producer, data, bytes, problem);
        if (status != pack_status::OK) return status;
        if (int error = output_put(out, bytes.data(), bytes.size()); error != 0) return write_error_status(error);
        return pack_status::OK;
    }

    pack_status status = deflate_streamed_in_pieces(c, out, expected_size, producer, progress, data, problem);
    if (status == pack_status::NOT_SMALLER)
        return store_member(state, out, start, expected_size, producer, progress, data, problem);
    return status;
}

}  // namespace qelpack
