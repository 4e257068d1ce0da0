#include "parallel/stream_split_inflate.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "archive/crc32.h"
#include "inflate/chunk_inflate.h"

namespace unqel {

namespace {

uint32_t crc_of(const uint8_t* bytes, uint64_t n) { return crc32_update(0xFFFFFFFF, bytes, n) ^ 0xFFFFFFFF; }


// One slab of the member's compressed bytes, read in order.
struct slab {
    uint64_t offset = 0;   // in the member
    std::vector<uint8_t> bytes;
};

// A chunk's way: decoded by a worker, counted in order by the driver,
// resolved and checksummed by a worker, handed on in order by the driver.
enum class job_state { idle, queued, decoding, decoded, resolve_queued, resolving, resolved };

// One chunk in flight: its input (a slab and the next), and what the
// workers made of it.
struct chunk_job {
    job_state state = job_state::idle;
    uint64_t index = 0;
    uint64_t input_offset = 0;       // the member's byte at input[0]
    uint64_t slab_bits = 0;          // the chunk's own slab, in bits: where the next chunk's search starts
    std::unique_ptr<uint8_t[]> input;
    uint64_t input_size = 0;
    std::unique_ptr<uint16_t[]> symbols;
    std::unique_ptr<uint8_t[]> bytes;
    // Decoding.
    uint64_t start_bit = NO_BLOCK_START;   // in the input
    chunk_decoding decoded;
    uint64_t clean = 0;              // symbols from here on are bytes (and are in `bytes`)
    // Counting: the bytes in front of the chunk, and the part handed on in
    // whole pieces straight from `bytes` (its CRC the resolving worker's).
    std::unique_ptr<uint8_t[]> before;
    uint64_t pieces_from = 0;
    uint64_t pieces_to = 0;
    uint32_t pieces_crc = 0;
};

struct job_board {
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable finished;
    std::vector<chunk_job> jobs;
    bool quit = false;
};

void decode_job(chunk_job& job, chunk_tables& tables) {
    const uint64_t slab_bits = job.slab_bits;
    job.start_bit = job.index == 0 ? 0 : find_block_start(job.input.get(), job.input_size, 0, slab_bits);
    chunk_decoding& d = job.decoded;
    d = chunk_decoding{};
    if (job.start_bit == NO_BLOCK_START) return;
    d.data = job.input.get();
    d.size = job.input_size;
    d.start_bit = job.start_bit;
    d.stop_bit = slab_bits;
    d.symbols = job.symbols.get();
    d.capacity = MOST_CHUNK_SYMBOLS;
    decode_chunk(d, tables);
    if (d.end != chunk_end::boundary) return;
    const uint16_t* symbols = d.symbols + WINDOW_SIZE;
    const uint64_t n = d.produced;
    const uint64_t last = last_chunk_marker(symbols, n);
    job.clean = last == n ? 0 : last + 1;
    for (uint64_t k = job.clean; k < n; ++k) job.bytes[k] = static_cast<uint8_t>(symbols[k]);
}

void resolve_job(chunk_job& job) {
    resolve_chunk_symbols(job.decoded.symbols + WINDOW_SIZE, job.clean, job.before.get(), job.bytes.get());
    job.pieces_crc = crc_of(job.bytes.get() + job.pieces_from, job.pieces_to - job.pieces_from);
}

void worker_loop(job_board& board) {
    auto tables = std::make_unique<chunk_tables>();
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
        if (decoding) decode_job(*next, *tables);
        else resolve_job(*next);
        hold.lock();
        next->state = decoding ? job_state::decoded : job_state::resolved;
        board.finished.notify_all();
    }
}

// The workers, stopped and joined however the driver leaves.
struct worker_crew {
    job_board& board;
    std::vector<std::thread> threads;
    explicit worker_crew(job_board& b) : board(b) {}
    ~worker_crew() {
        {
            std::lock_guard<std::mutex> hold(board.lock);
            board.quit = true;
            for (chunk_job& job : board.jobs)
                if (job.state == job_state::queued || job.state == job_state::resolve_queued)
                    job.state = job_state::idle;
        }
        board.work.notify_all();
        for (std::thread& t : threads) t.join();
    }
};

// The member's compressed bytes, slab by slab, from the stage's source.
struct slab_reader {
    byte_source& input;
    uint32_t slab_bytes;
    bool ended = false;
};

bool read_slab(slab_reader& reader, slab& into, uint64_t offset) {
    into.offset = offset;
    into.bytes.clear();
    if (reader.ended) return false;
    into.bytes.reserve(reader.slab_bytes);
    while (into.bytes.size() < reader.slab_bytes) {
        byte_source& s = reader.input;
        if (s.count <= 0) {
            if (s.refill(s) <= 0) {
                s.count = 0;
                reader.ended = true;
                break;
            }
        }
        const uint32_t take = std::min<uint32_t>(static_cast<uint32_t>(s.count),
                                                 reader.slab_bytes - static_cast<uint32_t>(into.bytes.size()));
        into.bytes.insert(into.bytes.end(), s.next, s.next + take);
        s.next += take;
        s.count -= static_cast<int32_t>(take);
    }
    return !into.bytes.empty();
}

// The rest of the member for inflate: the slabs still held from a byte on,
// then the stage's source where the slabs left it.
struct resumed_source {
    byte_source source;
    std::deque<slab>* slabs = nullptr;
    size_t next_slab = 0;
    byte_source* original = nullptr;
    bool on_original = false;
};

int32_t refill_resumed(byte_source& s) {
    resumed_source& r = *static_cast<resumed_source*>(s.context);
    if (!r.on_original) {
        while (r.next_slab < r.slabs->size()) {
            const slab& next = (*r.slabs)[r.next_slab++];
            if (next.bytes.empty()) continue;
            s.next = next.bytes.data();
            s.count = static_cast<int32_t>(next.bytes.size());
            return s.count;
        }
        r.on_original = true;
        if (r.original->count > 0) {
            s.next = r.original->next;
            s.count = r.original->count;
            r.original->count = 0;
            return s.count;
        }
    }
    byte_source& o = *r.original;
    o.next = s.next;
    o.count = 0;
    const int32_t got = o.refill(o);
    if (got <= 0) {
        s.count = 0;
        return 0;
    }
    s.next = o.next;
    s.count = o.count;
    return s.count;
}

// The driver's state in order: where the counted chunks end, the 32 KiB
// in front of that point, and the bytes handed on so far (the last piece
// not yet complete is staged).
struct member_front {
    uint64_t bit = 0;              // in the member
    uint64_t offset = 0;           // bytes of the counted chunks
    uint8_t history[WINDOW_SIZE];  // the WINDOW_SIZE bytes before `offset`, oldest first
    uint8_t staged[WINDOW_SIZE];   // the handed-on bytes past the last whole piece
    uint32_t staged_count = 0;
    bool reached_before_start = false;
    bool stopped = false;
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

// Hands a counted, resolved chunk's bytes on in the member's pieces: the
// staged piece completed from its first bytes, whole pieces straight from
// it (pieces_from ... pieces_to), the rest staged. False once the stage
// said stop, `made` then the chunk's bytes up to the end of the last piece
// offered.
bool deliver_chunk(member_front& front, const member_pieces& pieces, const chunk_job& job, uint64_t& made) {
    const uint8_t* bytes = job.bytes.get();
    const uint64_t n = job.decoded.produced;
    const uint64_t i = job.pieces_from;
    const uint64_t j = job.pieces_to;
    std::memcpy(front.staged + front.staged_count, bytes, i);
    front.staged_count += static_cast<uint32_t>(i);
    if (front.staged_count == WINDOW_SIZE) {
        front.staged_count = 0;
        if (pieces.hand(pieces.context, front.staged, WINDOW_SIZE, true) != PIECE_TAKEN) {
            made = i;
            return false;
        }
    }
    for (uint64_t at = i; at < j; at += WINDOW_SIZE) {
        const int step = pieces.hand(pieces.context, bytes + at, WINDOW_SIZE, false);
        if (step != PIECE_TAKEN) {
            const uint64_t handed = (step == PIECE_TAKEN_STOP ? at + WINDOW_SIZE : at) - i;
            if (handed > 0) pieces.add_crc(pieces.context, crc_of(bytes + i, handed), handed);
            made = at + WINDOW_SIZE;
            return false;
        }
    }
    if (i < j) pieces.add_crc(pieces.context, job.pieces_crc, j - i);
    std::memcpy(front.staged, bytes + j, n - j);
    front.staged_count = static_cast<uint32_t>(n - j);
    return true;
}

}  // namespace

bool parallel_inflate_member(void* context, const member_request& request, byte_source& input,
                             const window_sink& output, const member_pieces& pieces, inflater& decoder,
                             bool& reached_before_start, inflate_result& verdict) {
    const parallel_inflate_settings& settings = *static_cast<const parallel_inflate_settings*>(context);
    if (settings.threads < 2 || request.compressed_size < settings.threshold || settings.chunk_bytes < 2 * WINDOW_SIZE)
        return false;
    const unsigned workers = settings.threads;
    const uint32_t slab_bytes = settings.chunk_bytes;

    auto front = std::unique_ptr<member_front>(new (std::nothrow) member_front);
    if (front == nullptr) return false;
    job_board board;
    board.jobs.resize(workers);
    for (chunk_job& job : board.jobs) {
        job.input.reset(new (std::nothrow) uint8_t[2 * uint64_t{slab_bytes} + CHUNK_INPUT_PADDING]);
        job.symbols.reset(new (std::nothrow) uint16_t[WINDOW_SIZE + MOST_CHUNK_SYMBOLS]);
        job.bytes.reset(new (std::nothrow) uint8_t[MOST_CHUNK_SYMBOLS]);
        job.before.reset(new (std::nothrow) uint8_t[WINDOW_SIZE]);
        if (job.input == nullptr || job.symbols == nullptr || job.bytes == nullptr || job.before == nullptr) return false;
    }
    std::memcpy(front->history, request.window, WINDOW_SIZE);

    slab_reader reader{input, slab_bytes};
    std::deque<slab> slabs;   // slabs[0] is slab `first_slab`
    uint64_t first_slab = 0;
    uint64_t slabs_read = 0;
    auto read_next_slab = [&] {
        slab next;
        if (!read_slab(reader, next, slabs_read * slab_bytes)) return false;
        slabs.push_back(std::move(next));
        ++slabs_read;
        return true;
    };
    // Job k needs slabs k and k + 1 (when there is one).
    auto queue_job = [&](uint64_t k) {
        while (slabs_read < k + 2 && read_next_slab()) {
        }
        if (k >= slabs_read) return false;
        chunk_job& job = board.jobs[k % workers];
        const slab& own = slabs[k - first_slab];
        job.index = k;
        job.input_offset = own.offset;
        job.slab_bits = uint64_t{own.bytes.size()} * 8;
        job.input_size = own.bytes.size();
        std::memcpy(job.input.get(), own.bytes.data(), own.bytes.size());
        if (k + 1 < slabs_read) {
            const slab& after = slabs[k + 1 - first_slab];
            std::memcpy(job.input.get() + job.input_size, after.bytes.data(), after.bytes.size());
            job.input_size += after.bytes.size();
        }
        std::memset(job.input.get() + job.input_size, 0, CHUNK_INPUT_PADDING);
        std::lock_guard<std::mutex> hold(board.lock);
        job.state = job_state::queued;
        board.work.notify_one();
        return true;
    };
    auto wait_for = [&](chunk_job& job, job_state state) {
        std::unique_lock<std::mutex> hold(board.lock);
        board.finished.wait(hold, [&] { return job.state == state; });
    };

    {
        worker_crew crew(board);
        for (unsigned t = 0; t < workers; ++t) {
            try {
                crew.threads.emplace_back(worker_loop, std::ref(board));
            } catch (...) {
                break;
            }
        }
        if (crew.threads.empty()) return false;
        for (uint64_t k = 0; k < workers; ++k)
            if (!queue_job(k)) break;

        uint64_t delivered = 0;   // chunks handed on
        uint64_t counted = 0;     // chunks counted
        // Hands on the oldest counted chunk once resolved, and puts its
        // room to the chunk `workers` further on.
        auto deliver_next = [&] {
            chunk_job& job = board.jobs[delivered % workers];
            wait_for(job, job_state::resolved);
            uint64_t made = 0;
            if (!deliver_chunk(*front, pieces, job, made)) {
                // As inflate leaves a member stopped at a piece: the window
                // holds the member's last bytes in their places.
                uint8_t* last = front->history;
                std::memcpy(last, job.before.get(), WINDOW_SIZE);
                advance_history(last, job.bytes.get(), made);
                const uint64_t end = front->offset - job.decoded.produced + made;
                for (uint32_t p = 0; p < WINDOW_SIZE; ++p) output.window[(end - WINDOW_SIZE + p) % WINDOW_SIZE] = last[p];
                front->stopped = true;
                return false;
            }
            {
                std::lock_guard<std::mutex> hold(board.lock);
                job.state = job_state::idle;
            }
            ++delivered;
            queue_job(delivered - 1 + workers);
            return true;
        };
        bool going = true;
        for (uint64_t k = 0; going; ++k) {
            // The room of chunk k is given when chunk k - workers is handed on.
            while (going && delivered + workers <= k) going = deliver_next();
            if (!going) break;
            chunk_job& job = board.jobs[k % workers];
            {
                std::lock_guard<std::mutex> hold(board.lock);
                if (job.state == job_state::idle || job.index != k) break;
            }
            wait_for(job, job_state::decoded);
            const chunk_decoding& d = job.decoded;
            if (job.start_bit == NO_BLOCK_START || d.end != chunk_end::boundary ||
                job.input_offset * 8 + job.start_bit != front->bit || d.produced == 0)
                break;
            // The chunk counts. Its last 32 KiB are resolved here, for the
            // next chunk's markers; the rest by a worker.
            const uint64_t n = d.produced;
            const uint64_t tail = n > WINDOW_SIZE ? n - WINDOW_SIZE : 0;
            if (tail < job.clean)
                resolve_chunk_symbols(d.symbols + WINDOW_SIZE + tail, job.clean - tail, front->history,
                                      job.bytes.get() + tail);
            std::memcpy(job.before.get(), front->history, WINDOW_SIZE);
            if (k == 0) front->reached_before_start = d.reached_before_start;
            const uint64_t staged = front->offset % WINDOW_SIZE;
            job.pieces_from = std::min<uint64_t>(WINDOW_SIZE - staged, n);
            job.pieces_to = job.pieces_from + (n - job.pieces_from) / WINDOW_SIZE * WINDOW_SIZE;
            advance_history(front->history, job.bytes.get() + tail, n - tail);
            front->bit = job.input_offset * 8 + d.end_bit;
            front->offset += n;
            ++counted;
            {
                std::lock_guard<std::mutex> hold(board.lock);
                job.state = job_state::resolve_queued;
            }
            board.work.notify_one();
        }
        while (!front->stopped && delivered < counted)
            if (!deliver_next()) break;
    }
    reached_before_start = front->reached_before_start;
    if (front->stopped) {
        verdict = inflate_result::OUTPUT_STOPPED;
        return true;
    }

    // The rest in order, from where the counted chunks really ended.
    while (!slabs.empty() && (first_slab + 1) * slab_bytes * 8 <= front->bit) {
        slabs.pop_front();
        ++first_slab;
    }
    resumed_source rest;
    rest.slabs = &slabs;
    rest.original = &input;
    rest.source.context = &rest;
    rest.source.refill = refill_resumed;
    const uint64_t byte_at = front->bit / 8;
    if (!slabs.empty() && byte_at < slabs.front().offset + slabs.front().bytes.size()) {
        const slab& here = slabs.front();
        rest.source.next = here.bytes.data() + (byte_at - here.offset);
        rest.source.count = static_cast<int32_t>(here.offset + here.bytes.size() - byte_at);
        rest.next_slab = 1;
    } else {
        rest.next_slab = slabs.size();
        rest.on_original = true;
        rest.source.next = input.next;
        rest.source.count = input.count;
    }
    inflate_resume_point point;
    point.skip_bits = static_cast<uint32_t>(front->bit % 8);
    point.output_offset = front->offset;
    point.history = front->history;
    point.reached_before_start = front->reached_before_start;
    verdict = inflate_from(decoder, rest.source, output, inflate_hooks{}, point);
    reached_before_start = inflater_reached_before_start(decoder);
    if (rest.on_original) {
        input.next = rest.source.next;
        input.count = rest.source.count;
    }
    return true;
}

}  // namespace unqel
