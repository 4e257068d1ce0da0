#include "parallel/stream_split_inflate.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "archive/crc32.h"
#include "extract/extraction_run.h"
#include "inflate/chunk_inflate.h"

namespace unqel {

namespace {

// Chunks in a row that did not count and were decoded again in order: at
// this many the stream is taken as one that does not split (fixed-code
// blocks only, say), and the rest goes in order at once.
constexpr uint32_t MOST_MISSES_IN_A_ROW = 3;

uint32_t crc_of(const uint8_t* bytes, uint64_t n) { return crc32_update(0xFFFFFFFF, bytes, n) ^ 0xFFFFFFFF; }

// One slab of the member's compressed bytes, read in order: whole runs of
// the stage's source, their ends kept, so that a decoding taken up from the
// slabs meets the runs the source itself would have given.
struct slab {
    uint64_t offset = 0;              // in the member
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> run_ends;   // within `bytes`, ascending; the last is its size
};
using slab_ref = std::shared_ptr<const slab>;

// What each symbol stands for, given the WINDOW_SIZE bytes in front of a
// chunk: the byte itself, or the byte its marker names.
struct symbol_meaning {
    uint8_t byte[CHUNK_MARKER_BASE + WINDOW_SIZE];
};

// A slot's room: mapped on its own, in huge pages where the system gives
// them, since its first touch in small pages (a page fault every 4 KiB of
// the chunk's output) costs as much as a tenth of the decoding.
constexpr uint64_t HUGE_PAGE_BYTES = uint64_t{2} << 20;

struct chunk_room {
    void* mapping = MAP_FAILED;
    uint64_t mapped = 0;
    uint8_t* bytes = nullptr;   // CHUNK_OUTPUT_BYTES, aligned to HUGE_PAGE_BYTES
    chunk_room() = default;
    chunk_room(chunk_room&& other) noexcept : mapping(other.mapping), mapped(other.mapped), bytes(other.bytes) {
        other.mapping = MAP_FAILED;
        other.bytes = nullptr;
    }
    chunk_room(const chunk_room&) = delete;
    chunk_room& operator=(const chunk_room&) = delete;
    ~chunk_room() {
        if (mapping != MAP_FAILED) munmap(mapping, mapped);
    }
    bool make() {
        mapped = CHUNK_OUTPUT_BYTES + HUGE_PAGE_BYTES;
        mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) return false;
        const uintptr_t at = reinterpret_cast<uintptr_t>(mapping);
        bytes = reinterpret_cast<uint8_t*>((at + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES);
#ifdef MADV_HUGEPAGE
        madvise(bytes, CHUNK_OUTPUT_BYTES, MADV_HUGEPAGE);   // a hint: small pages do too
#endif
        return true;
    }
};

enum class job_state { idle, queued, decoding, decoded, resolve_queued, resolving, resolved };

// One chunk in flight: its slab and (the start of) the next, and what the
// workers made of them.
//
// Its output stands in one piece of memory: the 16-bit symbols (the
// WINDOW_SIZE markers, then the chunk's: symbol k at byte 2 WINDOW_SIZE +
// 2k), overwritten by the bytes, the byte of symbol k at 2 WINDOW_SIZE +
// clean + k. Symbols from `clean` on are bytes already, turned so in
// increasing order (each byte lands at or before its symbol), and the
// in-order decoder's output follows them; the symbols before `clean` are
// resolved in decreasing order (each byte lands at or after its symbol,
// past every symbol still to read). So the piece holds 2 WINDOW_SIZE +
// clean + produced bytes at most.
struct chunk_job {
    job_state state = job_state::idle;
    uint64_t index = 0;
    slab_ref own;
    slab_ref after;
    uint64_t input_offset = 0;       // the member's byte at input[0]
    uint64_t slab_bits = 0;          // the chunk's own slab, in bits: its stop
    std::vector<uint8_t> input;      // own + the start of after + CHUNK_INPUT_PADDING zeros
    uint64_t input_size = 0;
    chunk_room output;
    // Results.
    bool good = false;               // ended at a block boundary at or past its stop
    // Good only up to a block boundary before its stop (its room ran out
    // past it): the rest of its stretch is decoded in order.
    bool partial = false;
    uint64_t start_bit = NO_BLOCK_START;   // in the input
    uint64_t end_bit = 0;
    uint64_t produced = 0;
    uint64_t clean = 0;
    uint8_t* bytes = nullptr;        // the chunk's bytes (see above)
    bool reached_before_start = false;     // chunk 0: a match reached into the window before
    // The CRC of bytes [crc_from, crc_to): the marker-free bulk but its
    // first and last WINDOW_SIZE bytes, where the member's pieces may be cut;
    // and of [WINDOW_SIZE, crc_from), made when the markers are resolved.
    uint64_t crc_from = 0;
    uint64_t crc_to = 0;
    uint32_t bulk_crc = 0;
    uint32_t prefix_crc = 0;
    // Counted: where it stands in the member, the bytes in front of it, and
    // the symbols [0, resolve_to) its resolution turns into bytes.
    uint64_t member_bit = 0;
    uint64_t member_offset = 0;
    std::unique_ptr<uint8_t[]> before;     // WINDOW_SIZE
    uint64_t resolve_to = 0;
    std::unique_ptr<symbol_meaning> meaning;
};

struct job_board {
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable finished;
    std::vector<chunk_job> jobs;
    const uint8_t* first_history = nullptr;   // the window in front of the member
    bool quit = false;
};

uint16_t* job_symbols(chunk_job& job) { return reinterpret_cast<uint16_t*>(job.output.bytes); }

void checksum_bulk(chunk_job& job) {
    const uint64_t n = job.produced;
    job.crc_from = std::min(std::max<uint64_t>(job.clean, WINDOW_SIZE), n);
    job.crc_to = std::max(job.crc_from, n > WINDOW_SIZE ? n - WINDOW_SIZE : 0);
    job.bulk_crc = crc_of(job.bytes + job.crc_from, job.crc_to - job.crc_from);
}

void set_meaning(symbol_meaning& meaning, const uint8_t* before) {
    for (uint32_t b = 0; b < CHUNK_MARKER_BASE; ++b) meaning.byte[b] = static_cast<uint8_t>(b);
    std::memcpy(meaning.byte + CHUNK_MARKER_BASE, before, WINDOW_SIZE);
}

// Symbols [from, to) into bytes, from the last (the bytes land at or after
// their symbols).
void resolve_backward(const uint16_t* symbols, uint64_t from, uint64_t to, const symbol_meaning& meaning,
                      uint8_t* bytes) {
    for (uint64_t k = to; k > from; --k) bytes[k - 1] = meaning.byte[symbols[k - 1]];
}

// Symbols [from, to) that are bytes already, as bytes, from the first (the
// bytes land at or before their symbols, and a block's symbols are read
// before its bytes are written).
void symbols_to_bytes(const uint16_t* symbols, uint64_t from, uint64_t to, uint8_t* bytes) {
    uint64_t k = from;
    for (; k + 16 <= to; k += 16) {
        uint16_t wide[16];
        uint8_t narrow[16];
        std::memcpy(wide, symbols + k, sizeof wide);
        for (int i = 0; i < 16; ++i) narrow[i] = static_cast<uint8_t>(wide[i]);
        std::memcpy(bytes + k, narrow, sizeof narrow);
    }
    for (; k < to; ++k) bytes[k] = static_cast<uint8_t>(symbols[k]);
}

// A chunk from where its decoding can start: the member's first bit with
// the window in front (chunk 0), else the first block start found in its
// slab, in symbols until the bytes in front no longer matter, then with
// the in-order decoder.
void decode_job(chunk_job& job, chunk_tables& tables, inflater& decoder, const uint8_t* first_history) {
    job.good = false;
    job.partial = false;
    job.produced = 0;
    job.clean = 0;
    job.input_offset = job.own->offset;
    const uint64_t own_size = job.own->bytes.size();
    const uint64_t after_size =
        job.after != nullptr ? std::min<uint64_t>(job.after->bytes.size(), CHUNK_OVERHANG_BYTES) : 0;
    job.input_size = own_size + after_size;
    job.slab_bits = own_size * 8;
    job.input.resize(job.input_size + CHUNK_INPUT_PADDING);
    std::memcpy(job.input.data(), job.own->bytes.data(), own_size);
    if (after_size > 0) std::memcpy(job.input.data() + own_size, job.after->bytes.data(), after_size);
    std::memset(job.input.data() + job.input_size, 0, CHUNK_INPUT_PADDING);
    const uint64_t limit = job.input_size * 8;
    uint8_t* const output = job.output.bytes;
    // The member's last slab is decoded up to the header of the block
    // marked last: that block and the member's end are the in-order
    // decoder's.
    const bool last = job.after == nullptr;
    const uint64_t stop = last ? limit + 1 : job.slab_bits;

    inflate_stretch stretch;
    stretch.data = job.input.data();
    stretch.size = job.input_size;
    stretch.stop_bit = stop;
    stretch.stop_before_final = last;
    if (job.index == 0) {
        job.start_bit = 0;
        job.bytes = output;
        stretch.start_bit = 0;
        stretch.history = first_history;
        stretch.out = job.bytes;
        stretch.capacity = CHUNK_OUTPUT_BYTES;
        inflate_stretch_decode(decoder, stretch);
        job.reached_before_start = stretch.reached_before_start;
        if (!stretch.at_boundary) return;
        job.end_bit = stretch.end_bit;
        job.produced = stretch.produced;
        job.good = true;
        checksum_bulk(job);
        return;
    }
    job.start_bit = find_block_start(job.input.data(), job.input_size, 0, job.slab_bits);
    if (job.start_bit == NO_BLOCK_START) return;
    chunk_decoding d;
    d.data = job.input.data();
    d.size = job.input_size;
    d.start_bit = job.start_bit;
    d.stop_bit = stop;
    d.symbols = job_symbols(job);
    d.capacity = CHUNK_OUTPUT_BYTES / 2 - WINDOW_SIZE;
    d.until_clean = true;
    decode_chunk(d, tables);
    const bool before_final = last && d.end == chunk_end::final_block;
    if ((d.end != chunk_end::boundary && !before_final) || d.end_bit > limit) return;
    const uint16_t* symbols = d.symbols + WINDOW_SIZE;
    job.clean = d.clean_from;
    job.bytes = output + 2 * WINDOW_SIZE + job.clean;
    symbols_to_bytes(symbols, job.clean, d.produced, job.bytes);
    job.end_bit = d.end_bit;
    job.produced = d.produced;
    if (!before_final && d.end_bit < stop) {
        // The last WINDOW_SIZE symbols are bytes: the rest at full speed.
        stretch.start_bit = d.end_bit;
        stretch.history = job.bytes + d.produced - WINDOW_SIZE;
        stretch.out = job.bytes + d.produced;
        stretch.capacity = CHUNK_OUTPUT_BYTES - (2 * WINDOW_SIZE + job.clean + d.produced);
        inflate_stretch_decode(decoder, stretch);
        if (stretch.at_boundary) {
            job.end_bit = stretch.end_bit;
            job.produced = d.produced + stretch.produced;
        } else {
            // Its room ran out (or the decoder stopped at something it
            // leaves to the member's own decoding): the symbols' stretch
            // counts, and the driver goes on from its end.
            job.partial = true;
        }
    }
    job.good = true;
    checksum_bulk(job);
}

// Whether a chunk found from a stored block's header stands for the block
// starting at `member_bit` too: a header a bit or two later, still before
// the same byte boundary, reads the same stored block (the bits between
// are zeros, as the search required of the header and its padding).
bool same_stored_block(const chunk_job& job, uint64_t member_bit) {
    if (job.start_bit == NO_BLOCK_START || member_bit <= job.input_offset * 8 + job.start_bit) return false;
    const uint64_t start = job.start_bit;
    const uint32_t header = static_cast<uint32_t>(job.input[start / 8] | (job.input[start / 8 + 1] << 8)) >> (start % 8);
    if ((header & 7) != 0) return false;
    const uint64_t length_at = (start + 3 + 7) / 8 * 8;
    return member_bit - job.input_offset * 8 + 3 <= length_at;
}

// The counted chunk's markers, from the bytes in front of it, and the CRC
// of what they make past its first WINDOW_SIZE bytes.
void resolve_job(chunk_job& job) {
    set_meaning(*job.meaning, job.before.get());
    resolve_backward(job_symbols(job) + WINDOW_SIZE, 0, job.resolve_to, *job.meaning, job.bytes);
    job.prefix_crc = job.crc_from > WINDOW_SIZE ? crc_of(job.bytes + WINDOW_SIZE, job.crc_from - WINDOW_SIZE) : 0;
}

void worker_loop(job_board& board) {
    auto tables = std::unique_ptr<chunk_tables>(new (std::nothrow) chunk_tables);
    auto decoder = std::unique_ptr<inflater>(new (std::nothrow) inflater);
    std::unique_lock<std::mutex> hold(board.lock);
    for (;;) {
        chunk_job* next = nullptr;
        for (chunk_job& job : board.jobs)
            if ((job.state == job_state::queued || job.state == job_state::resolve_queued) &&
                (next == nullptr || job.index < next->index))
                next = &job;
        if (next == nullptr) {
            if (board.quit) return;
            board.work.wait(hold);
            continue;
        }
        const bool decoding = next->state == job_state::queued;
        next->state = decoding ? job_state::decoding : job_state::resolving;
        hold.unlock();
        if (!decoding) {
            resolve_job(*next);
        } else if (tables != nullptr && decoder != nullptr) {
            decode_job(*next, *tables, *decoder, board.first_history);
        } else {
            next->good = false;
        }
        hold.lock();
        next->state = decoding ? job_state::decoded : job_state::resolved;
        board.finished.notify_all();
    }
}

// The workers, stopped and joined however the driver leaves: queued chunks
// are dropped, the ones being decoded finish.
struct worker_crew {
    job_board& board;
    std::vector<std::thread> threads;
    explicit worker_crew(job_board& b) : board(b) {}
    void stop() {
        {
            std::lock_guard<std::mutex> hold(board.lock);
            board.quit = true;
            for (chunk_job& job : board.jobs)
                if (job.state == job_state::queued) job.state = job_state::idle;
            // A resolution queued is the driver's to wait for: it stays.
        }
        board.work.notify_all();
    }
    ~worker_crew() {
        stop();
        for (std::thread& t : threads) t.join();
    }
};

// The member's compressed bytes, slab by slab, from the stage's source.
struct slab_reader {
    byte_source& input;
    uint32_t slab_bytes;
    uint64_t read = 0;   // bytes of the member in slabs
    bool ended = false;
};

// The next slab: whole runs of the source up to at least slab_bytes (fewer
// at the member's end); null at the end.
slab_ref read_slab(slab_reader& reader) {
    if (reader.ended) return nullptr;
    auto into = std::make_shared<slab>();
    into->offset = reader.read;
    into->bytes.reserve(reader.slab_bytes + (uint32_t{1} << 18));
    byte_source& s = reader.input;
    while (into->bytes.size() < reader.slab_bytes) {
        if (s.count <= 0) {
            if (s.refill(s) <= 0) {
                s.count = 0;
                reader.ended = true;
                break;
            }
        }
        into->bytes.insert(into->bytes.end(), s.next, s.next + s.count);
        s.next += s.count;
        s.count = 0;
        into->run_ends.push_back(static_cast<uint32_t>(into->bytes.size()));
    }
    if (into->bytes.empty()) return nullptr;
    reader.read += into->bytes.size();
    return into;
}

// The member's bytes for inflate from a byte on: the slabs still held, in
// the source's own runs, then the stage's source where the slabs left it;
// where each run stands in the member kept for a stop by position.
struct resumed_source {
    byte_source source;
    run_position position;
    const std::deque<slab_ref>* slabs = nullptr;
    size_t slab_at = 0;       // the slab of the run in hand
    size_t run_at = 0;        // the run in hand, in that slab
    byte_source* original = nullptr;
    uint64_t original_offset = 0;   // where the source's next run starts in the member
    bool on_original = false;       // the slabs are used up
    bool from_original = false;     // the run in hand is the source's own
};

// Serves run `run_at` of slab `slab_at` from `from` (an offset in the slab) on.
int32_t serve_run(resumed_source& r, uint64_t from) {
    const slab& here = *(*r.slabs)[r.slab_at];
    const uint32_t end = here.run_ends[r.run_at];
    r.source.next = here.bytes.data() + from;
    r.source.count = static_cast<int32_t>(end - from);
    r.position = run_position{r.source.next, here.offset + from};
    return r.source.count;
}

int32_t refill_resumed(byte_source& s) {
    resumed_source& r = *static_cast<resumed_source*>(s.context);
    if (!r.on_original) {
        const slab* here = (*r.slabs)[r.slab_at].get();
        if (r.run_at + 1 < here->run_ends.size()) {
            ++r.run_at;
            return serve_run(r, here->run_ends[r.run_at - 1]);
        }
        if (r.slab_at + 1 < r.slabs->size()) {
            ++r.slab_at;
            r.run_at = 0;
            return serve_run(r, 0);
        }
        r.on_original = true;
    }
    byte_source& o = *r.original;
    // The run in hand is the source's own (or the slabs took all of its
    // last): it is used up.
    if (r.from_original) o.next = s.next;
    o.count = 0;
    r.from_original = true;
    const int32_t got = o.refill(o);
    s.next = o.next;
    if (got <= 0) {
        s.count = 0;
        return 0;
    }
    s.count = o.count;
    r.position = run_position{s.next, r.original_offset};
    r.original_offset += static_cast<uint64_t>(got);
    return s.count;
}

// Binds `r` to the member's bytes from byte `at` on (in the slabs held, or
// where the source stands past them: every slab takes whole runs, so the
// source has no run in hand then).
void open_resumed(resumed_source& r, const std::deque<slab_ref>& slabs, byte_source& original, uint64_t read,
                  uint64_t at) {
    r.slabs = &slabs;
    r.original = &original;
    r.original_offset = read;
    r.source.context = &r;
    r.source.refill = refill_resumed;
    for (size_t i = 0; i < slabs.size(); ++i) {
        const slab& here = *slabs[i];
        if (at < here.offset || at >= here.offset + here.bytes.size()) continue;
        const uint64_t within = at - here.offset;
        size_t run = 0;
        while (here.run_ends[run] <= within) ++run;
        r.slab_at = i;
        r.run_at = run;
        serve_run(r, within);
        return;
    }
    r.on_original = true;
    r.source.next = original.next;
    r.source.count = 0;
    r.position = run_position{original.next, read};
}

// Closes `r`: the stage's source brought up to what inflate took of it.
void close_resumed(resumed_source& r) {
    if (!r.from_original) return;
    r.original->next = r.source.next;
    r.original->count = r.source.count;
}

// The driver's state in order: where the counted chunks end, the 32 KiB
// in front of that point, and the bytes handed on so far (the last piece
// not yet complete is staged).
struct member_front {
    uint64_t bit = 0;              // in the member
    uint64_t offset = 0;           // bytes of the counted chunks
    uint8_t history[WINDOW_SIZE];  // the WINDOW_SIZE bytes before `offset`, oldest first
    uint8_t first_history[WINDOW_SIZE];   // the window in front of the member
    uint8_t staged[WINDOW_SIZE];   // the handed-on bytes past the last whole piece
    bool reached_before_start = false;
};

// `history` followed by n bytes: its last WINDOW_SIZE.
void advance_history(uint8_t* history, const uint8_t* bytes, uint64_t n) {
    if (n >= WINDOW_SIZE) {
        std::memcpy(history, bytes + n - WINDOW_SIZE, WINDOW_SIZE);
        return;
    }
    std::memmove(history, history + n, WINDOW_SIZE - n);
    std::memcpy(history + WINDOW_SIZE - n, bytes, n);
}

// The CRC of bytes [i, j) of a chunk, from the workers' CRCs of its middle
// and the bytes around it.
uint32_t chunk_range_crc(const chunk_job& job, uint64_t i, uint64_t j) {
    const uint8_t* bytes = job.bytes;
    const uint64_t s = job.crc_from;
    const uint64_t m = job.crc_to;
    if (i > WINDOW_SIZE || s < WINDOW_SIZE || m > j) return crc_of(bytes + i, j - i);
    uint32_t crc = crc_of(bytes + i, WINDOW_SIZE - i);
    crc = crc32_combine(crc, job.prefix_crc, s - WINDOW_SIZE);
    crc = crc32_combine(crc, job.bulk_crc, m - s);
    return crc32_combine(crc, crc_of(bytes + m, j - m), j - m);
}

// A decoding taken up in order stops at the piece the member's sink
// stopped at: inflate then leaves the window as it leaves it there.
struct stop_at_piece {
    uint64_t offset = 0;    // the member's bytes before the next piece
    uint64_t stop_end = 0;  // the end of the piece that stopped
};

int count_to_stop(void* context, const uint8_t*, uint32_t n) {
    stop_at_piece& s = *static_cast<stop_at_piece*>(context);
    s.offset += n;
    return s.offset >= s.stop_end ? 1 : 0;
}

}  // namespace

bool parallel_inflate_member(void* context, const member_request& request, byte_source& input,
                             const window_sink& output, const member_pieces& pieces, inflater& decoder,
                             bool& reached_before_start, inflate_result& verdict) {
    const parallel_inflate_settings& settings = *static_cast<const parallel_inflate_settings*>(context);
    if (settings.threads < 2 || request.compressed_size < settings.threshold || settings.chunk_bytes < 2 * WINDOW_SIZE)
        return false;
    const unsigned workers = settings.threads;

    auto front = std::unique_ptr<member_front>(new (std::nothrow) member_front);
    auto meaning = std::unique_ptr<symbol_meaning>(new (std::nothrow) symbol_meaning);
    if (front == nullptr || meaning == nullptr) return false;
    job_board board;
    // A chunk in flight per worker, and one more where the memory allows:
    // a worker done with its chunk then starts the next while the slowest
    // of the chunks before it is still decoded.
    const unsigned slots = workers >= 6 ? workers + 1 : workers;
    board.jobs.resize(slots);
    for (chunk_job& job : board.jobs) {
        if (!job.output.make()) return false;
        job.before.reset(new (std::nothrow) uint8_t[WINDOW_SIZE]);
        job.meaning.reset(new (std::nothrow) symbol_meaning);
        if (job.before == nullptr || job.meaning == nullptr) return false;
    }
    std::memcpy(front->history, request.window, WINDOW_SIZE);
    std::memcpy(front->first_history, request.window, WINDOW_SIZE);
    board.first_history = front->first_history;

    slab_reader reader{input, settings.chunk_bytes};
    std::deque<slab_ref> slabs;   // slabs[0] is slab `first_slab`
    uint64_t first_slab = 0;
    uint64_t slabs_read = 0;
    auto read_next_slab = [&] {
        slab_ref next = read_slab(reader);
        if (next == nullptr) return false;
        slabs.push_back(std::move(next));
        ++slabs_read;
        return true;
    };
    // Job k needs slabs k and k + 1 (when there is one).
    auto queue_job = [&](uint64_t k) {
        while (slabs_read < k + 2 && read_next_slab()) {
        }
        if (k >= slabs_read || k < first_slab) return false;
        chunk_job& job = board.jobs[k % slots];
        job.index = k;
        job.own = slabs[k - first_slab];
        job.after = k + 1 < slabs_read ? slabs[k + 1 - first_slab] : nullptr;
        std::lock_guard<std::mutex> hold(board.lock);
        job.state = job_state::queued;
        board.work.notify_one();
        return true;
    };
    auto wait_for = [&](chunk_job& job, job_state state) {
        std::unique_lock<std::mutex> hold(board.lock);
        board.finished.wait(hold, [&] { return job.state == state; });
    };
    // The member decoded in order by inflate from `bit` on, into `sink`.
    auto inflate_in_order = [&](uint64_t bit, const window_sink& sink, inflate_resume_point& point) {
        resumed_source rest;
        open_resumed(rest, slabs, input, reader.read, bit / 8);
        point.skip_bits = static_cast<uint32_t>(bit % 8);
        point.position = &rest.position;
        const inflate_result result = inflate_from(decoder, rest.source, sink, inflate_hooks{}, point);
        close_resumed(rest);
        return result;
    };

    worker_crew crew(board);
    for (unsigned t = 0; t < workers; ++t) {
        try {
            crew.threads.emplace_back(worker_loop, std::ref(board));
        } catch (...) {
            break;
        }
    }
    if (crew.threads.empty()) return false;
    if (settings.counts != nullptr) ++settings.counts->members;
    uint64_t counted = 0;     // chunks counted (or decoded in order in their place)
    uint64_t delivered = 0;   // chunks handed on
    // The chunks are queued in order, one at a time between the driver's
    // other steps, while a slot is free: the slot of chunk k is given when
    // chunk k - slots is handed on.
    uint64_t queued = 0;
    bool queue_ended = false;
    auto queue_next = [&] {
        if (queue_ended || queued >= delivered + slots) return false;
        if (!queue_job(queued)) {
            queue_ended = true;
            return false;
        }
        ++queued;
        return true;
    };
    // Hands on the oldest counted chunk once resolved, and puts its room to
    // the chunk `workers` further on. False when the sink stopped (the
    // verdict is then set).
    auto deliver_next = [&] {
        chunk_job& job = board.jobs[delivered % slots];
        wait_for(job, job_state::resolved);
        const uint8_t* bytes = job.bytes;
        const uint64_t n = job.produced;
        const uint32_t staged = static_cast<uint32_t>(job.member_offset % WINDOW_SIZE);
        const uint64_t i = staged == 0 ? 0 : std::min<uint64_t>(WINDOW_SIZE - staged, n);
        const uint64_t j = i + (n - i) / WINDOW_SIZE * WINDOW_SIZE;
        uint64_t stop_end = 0;   // the end of the piece the sink stopped at (in the member)
        if (staged != 0) {
            std::memcpy(front->staged + staged, bytes, i);
            if (staged + i == WINDOW_SIZE && pieces.hand(pieces.context, front->staged, WINDOW_SIZE, true) != PIECE_TAKEN)
                stop_end = job.member_offset + i;
        }
        for (uint64_t at = i; stop_end == 0 && at < j; at += WINDOW_SIZE) {
            const int step = pieces.hand(pieces.context, bytes + at, WINDOW_SIZE, false);
            if (step == PIECE_TAKEN) continue;
            const uint64_t handed = (step == PIECE_TAKEN_STOP ? at + WINDOW_SIZE : at) - i;
            if (handed > 0) pieces.add_crc(pieces.context, crc_of(bytes + i, handed), handed);
            stop_end = job.member_offset + at + WINDOW_SIZE;
        }
        if (stop_end != 0) {
            // Decoded again in order from the chunk's start, up to the piece
            // that stopped, for the window inflate leaves there.
            crew.stop();
            stop_at_piece counter{job.member_offset - staged, stop_end};
            inflate_resume_point point;
            point.output_offset = job.member_offset;
            point.history = job.before.get();
            point.reached_before_start = front->reached_before_start;
            inflate_in_order(job.member_bit, window_sink{output.window, count_to_stop, &counter}, point);
            reached_before_start = front->reached_before_start;
            verdict = inflate_result::OUTPUT_STOPPED;
            return false;
        }
        if (i < j) pieces.add_crc(pieces.context, chunk_range_crc(job, i, j), j - i);
        std::memcpy(front->staged, bytes + j, n - j);
        {
            std::lock_guard<std::mutex> hold(board.lock);
            job.state = job_state::idle;
            job.own = nullptr;
            job.after = nullptr;
        }
        ++delivered;
        return true;
    };

    uint32_t misses = 0;   // stretches in a row decoded in order in a chunk's place
    bool to_the_end = false;
    for (uint64_t k = 0; !to_the_end; ++k) {
        // The slabs before the oldest still needed are not needed again.
        uint64_t needed = front->bit / 8;
        if (delivered < counted) needed = std::min(needed, board.jobs[delivered % slots].member_bit / 8);
        while (slabs.size() > 1 && slabs[0]->offset + slabs[0]->bytes.size() <= needed) {
            slabs.pop_front();
            ++first_slab;
        }
        // The room of chunk k is given when chunk k - workers is handed on.
        while (delivered + slots <= k)
            if (!deliver_next()) return true;
        while (queued <= k && queue_next()) {
        }
        chunk_job& job = board.jobs[k % slots];
        {
            std::lock_guard<std::mutex> hold(board.lock);
            if (queued <= k || job.state == job_state::idle || job.index != k) break;
        }
        // While it is decoded, the chunks before it go on as they are
        // resolved, and the chunks after it are queued.
        for (;;) {
            bool deliverable = false;
            bool decoded = false;
            {
                std::lock_guard<std::mutex> hold(board.lock);
                deliverable = delivered < counted && board.jobs[delivered % slots].state == job_state::resolved;
                decoded = job.state == job_state::decoded;
            }
            if (deliverable) {
                if (!deliver_next()) return true;
                continue;
            }
            if (decoded) break;
            if (queue_next()) continue;
            std::unique_lock<std::mutex> hold(board.lock);
            board.finished.wait(hold, [&] {
                return job.state == job_state::decoded ||
                       (delivered < counted && board.jobs[delivered % slots].state == job_state::resolved);
            });
        }
        const bool counts = job.good && job.produced > 0 &&
                            (job.input_offset * 8 + job.start_bit == front->bit || same_stored_block(job, front->bit));
        // The end of the chunk's stretch in the member; from a chunk that
        // counts only up to a boundary before it, the rest goes in order.
        const uint64_t stop = job.input_offset * 8 + job.slab_bits;
        const bool last = job.after == nullptr;
        const bool partial = counts && job.partial;
        if (counts) {
            if (k > 0 && settings.counts != nullptr) ++settings.counts->guessed;
            misses = 0;
            job.member_bit = front->bit;
            job.member_offset = front->offset;
            std::memcpy(job.before.get(), front->history, WINDOW_SIZE);
            // Its last WINDOW_SIZE bytes are the next chunk's history: any
            // markers there are resolved here, the rest by a worker.
            const uint64_t n = job.produced;
            const uint64_t tail = n > WINDOW_SIZE ? n - WINDOW_SIZE : 0;
            const uint16_t* symbols = job_symbols(job) + WINDOW_SIZE;
            if (job.clean > tail) {
                set_meaning(*meaning, front->history);
                resolve_backward(symbols, tail, job.clean, *meaning, job.bytes);
            }
            job.resolve_to = std::min(job.clean, tail);
            if (k == 0) front->reached_before_start = job.reached_before_start;
            advance_history(front->history, job.bytes, n);
            front->bit = job.input_offset * 8 + job.end_bit;
            front->offset += n;
            ++counted;
            {
                std::lock_guard<std::mutex> hold(board.lock);
                job.state = job_state::resolve_queued;
            }
            board.work.notify_one();
            if (!partial) continue;
        }
        // Decoded in order in the chunk's place (or past the part of it that
        // counted), from where the member really stands, up to the first
        // block boundary at or past the chunk's stop: straight to the sink,
        // so the chunks before go first.
        while (delivered < counted)
            if (!deliver_next()) return true;
        if (partial) {
            if (settings.counts != nullptr) ++settings.counts->partial;
            to_the_end = last || stop <= front->bit;
        } else {
            if (settings.counts != nullptr) ++settings.counts->redone;
            to_the_end = ++misses >= MOST_MISSES_IN_A_ROW || stop <= front->bit;
        }
        inflate_resume_point point;
        point.output_offset = front->offset;
        point.history = front->history;
        point.reached_before_start = front->reached_before_start;
        if (!to_the_end) point.stop_bit = stop;
        verdict = inflate_in_order(front->bit, output, point);
        reached_before_start = inflater_reached_before_start(decoder);
        if (verdict != inflate_result::AT_STOP) return true;
        const inflate_stop_point at = inflater_stopped_at(decoder, front->history);
        front->reached_before_start = reached_before_start;
        front->bit = at.bit;
        front->offset = at.output_offset;
        const uint32_t staged = static_cast<uint32_t>(at.output_offset % WINDOW_SIZE);
        std::memcpy(front->staged, front->history + WINDOW_SIZE - staged, staged);
        if (partial) continue;   // its slot went with the part that counted
        ++counted;
        ++delivered;
        {
            std::lock_guard<std::mutex> hold(board.lock);
            job.state = job_state::idle;
            job.own = nullptr;
            job.after = nullptr;
        }
    }
    while (delivered < counted)
        if (!deliver_next()) return true;

    // The rest in order, from where the chunks really ended.
    crew.stop();
    inflate_resume_point point;
    point.output_offset = front->offset;
    point.history = front->history;
    point.reached_before_start = front->reached_before_start;
    verdict = inflate_in_order(front->bit, output, point);
    reached_before_start = inflater_reached_before_start(decoder);
    return true;
}

void set_run_deflater(extraction_run& run, unsigned threads) {
    run.deflater = deflate_hook{};
    run.deflater_context.reset();
    if (threads < PARALLEL_INFLATE_MIN_THREADS) return;
    auto* settings = new (std::nothrow) parallel_inflate_settings;
    if (settings == nullptr) return;
    settings->threads = threads;
    run.deflater_context = std::unique_ptr<void, void (*)(void*)>(
        settings, [](void* p) { delete static_cast<parallel_inflate_settings*>(p); });
    run.deflater = deflate_hook{parallel_inflate_member, settings};
}

}  // namespace unqel
