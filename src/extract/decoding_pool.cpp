#include "extract/decoding_pool.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <exception>
#include <new>

#include "archive/records.h"
#include "extract/member_decoding.h"
#include "inflate/inflate.h"

namespace unqel {

void take_member(member_job& job, const member_in_hand& member, int64_t data_offset) {
    job.data_offset = data_offset;
    job.facts = member.facts;
    job.header = member.header;
    std::memcpy(job.name, member.name, sizeof job.name);
    job.directory = member.directory;
    job.compressed_left = member.compressed_left;
    job.expected_size = member.expected_size;
}

// The reader is put at the data as a fresh one: no block held, no
// correction (the offset is the file's own). Its reads then deliver the
// bytes the walking thread's reader would have delivered from there, a
// failed one included.
void decode_job(archive_pass& pass, member_job& job) {
    member_in_hand& member = pass.member;
    member.facts = job.facts;
    member.header = job.header;
    std::memcpy(member.name, job.name, sizeof member.name);
    member.directory = job.directory;
    member.compressed_left = job.compressed_left;
    member.expected_size = job.expected_size;
    archive_reader& reader = pass.reader;
    reader.extra_bytes = 0;
    reader.block_start = -1;
    reader.next = reader.block;
    reader.count = 0;
    seek_archive(reader, job.data_offset);

    pass.disk_full_state = DISK_FULL_NONE;
    pass.created_output = false;
    job.status = decode_member(pass);
    job.created_file = pass.created_output;
    job.reached_before_start = false;
    job.window_written = 0;
    if (member.header.method == METHOD_DEFLATED) {
        job.reached_before_start = inflater_reached_before_start(pass.run.decoder);
        job.window_written = inflater_window_written(pass.run.decoder);
    } else if (member.header.method == METHOD_STORED) {
        // The stored copy fills the window a window at a time from position
        // 0: its bytes are at their offsets modulo the window.
        const int64_t copied = job.compressed_left - member.compressed_left;
        job.window_written = copied >= WINDOW_SIZE ? WINDOW_SIZE : copied > 0 ? static_cast<uint32_t>(copied) : 0;
    }
}

bool open_same_archive(archive_reader& reader, const archive_reader& archive) {
    if (!reader.is_usable()) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", archive.handle());
    reader.adopt_handle(::open(path, O_RDONLY | O_CLOEXEC));
    if (reader.handle() < 0) return false;
    reader.name = archive.name;
    reader.length = archive.length;
    return true;
}

namespace {

// A piped member's bytes, kept with its events while the batch has room.
int keep_piped_bytes(void* context, const uint8_t* bytes, uint32_t n) {
    member_decoder& decoder = *static_cast<member_decoder*>(context);
    member_batch& batch = *decoder.batch;
    if (batch.piped + n > PIPE_BATCH_BYTES) return 1;
    batch.piped += n;
    record_data(*decoder.record.into, bytes, n);
    return 0;
}

// The batch's members in order, in the worker's window; the first that
// reaches back or runs over the room for piped bytes ends the worker's part.
void decode_batch(member_decoder& decoder, member_batch& batch) {
    uint32_t written = 0;
    decoder.batch = &batch;
    for (member_job& job : batch.jobs) {
        decoder.record.into = &job.events;
        decode_job(decoder.pass, job);
        decoder.record.into = nullptr;
        // Extracting, a file that could not be made new or written whole is
        // made again in turn, where its messages and questions belong.
        if (job.reached_before_start || decoder.pass.disk_full_state != DISK_FULL_NONE ||
            (decoder.pass.writes_ahead && !job.created_file)) {
            batch.decode_again = true;
            return;
        }
        if (job.window_written > written) written = job.window_written;
    }
    if (written == 0) return;
    batch.window.reset(new (std::nothrow) uint8_t[written]);
    // Without the memory the batch is taken as one that reached: the
    // walking thread decodes it again.
    if (batch.window == nullptr) {
        batch.decode_again = true;
        return;
    }
    std::memcpy(batch.window.get(), decoder.run.window, written);
    batch.window_written = written;
}

void work(decoding_pool& pool, member_decoder& decoder) {
    for (;;) {
        member_batch* batch;
        {
            std::unique_lock<std::mutex> held(pool.lock);
            pool.work_ready.wait(held, [&] { return pool.stopping || !pool.waiting.empty(); });
            if (pool.stopping) return;
            batch = pool.waiting.front();
            pool.waiting.pop_front();
        }
        decode_batch(decoder, *batch);
        {
            std::lock_guard<std::mutex> held(pool.lock);
            batch->done = true;
        }
        pool.batch_done.notify_one();   // only the walking thread waits
    }
}

}  // namespace

void stop_decoding_pool(decoding_pool& pool) {
    {
        std::lock_guard<std::mutex> held(pool.lock);
        pool.stopping = true;
        pool.waiting.clear();
    }
    pool.work_ready.notify_all();
    for (std::thread& t : pool.threads) t.join();
    pool.threads.clear();
}

decoding_pool::~decoding_pool() { stop_decoding_pool(*this); }

bool start_decoding_pool(decoding_pool& pool, const run_options& options, const archive_reader& archive,
                         unsigned workers, std::atomic<int>* interrupt_state) {
    const bool extracting = !options.test_only && !options.to_stdout;
    for (unsigned i = 0; i < workers; ++i) {
        std::unique_ptr<member_decoder> decoder(new (std::nothrow) member_decoder(options));
        if (decoder == nullptr || !open_same_archive(decoder->reader, archive)) return false;
        decoder->reader.events = &decoder->record;
        decoder->pass.writes_ahead = extracting;
        decoder->run.interrupt_state = interrupt_state;
        if (options.to_stdout && !options.test_only) {
            decoder->run.deliver = keep_piped_bytes;
            decoder->run.deliver_context = decoder.get();
        }
        pool.decoders.push_back(std::move(decoder));
    }
    // A thread the system refuses leaves the pass serial; those started
    // are stopped with the pool.
    try {
        pool.threads.reserve(workers);
        for (std::unique_ptr<member_decoder>& decoder : pool.decoders) {
            member_decoder& d = *decoder;
            pool.threads.emplace_back([&pool, &d] { work(pool, d); });
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void submit_batch(decoding_pool& pool, member_batch& batch) {
    {
        std::lock_guard<std::mutex> held(pool.lock);
        pool.waiting.push_back(&batch);
    }
    pool.work_ready.notify_one();
}

bool batch_is_done(decoding_pool& pool, const member_batch& batch) {
    std::lock_guard<std::mutex> held(pool.lock);
    return batch.done;
}

void wait_for_batch(decoding_pool& pool, const member_batch& batch) {
    std::unique_lock<std::mutex> held(pool.lock);
    pool.batch_done.wait(held, [&] { return batch.done; });
}

bool wait_for_batch_a_while(decoding_pool& pool, const member_batch& batch, std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> held(pool.lock);
    return pool.batch_done.wait_for(held, most, [&] { return batch.done; });
}

}  // namespace unqel
