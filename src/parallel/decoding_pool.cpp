#include "parallel/decoding_pool.h"

#include <cstring>
#include <new>

#include "archive/records.h"
#include "core/status.h"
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

    pass.disk_full_state = disk_full::NONE;
    pass.created_output = false;
    job.temp_file.clear();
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

bool share_archive(archive_reader& reader, const archive_reader& archive) {
    if (!reader.is_usable() || archive.handle() < 0) return false;
    reader.share_handle(archive.handle());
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
        job.temp_file.swap(decoder.temp_left);
        decoder.temp_left.clear();
        decoder.record.into = nullptr;
        // Extracting, a file that could not be made new or written whole is
        // made again in turn, where its messages and questions belong.
        if (job.reached_before_start || decoder.pass.disk_full_state != disk_full::NONE ||
            (decoder.hooks.writes_ahead && !job.created_file)) {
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

// Under the workers' lock: the next batch waiting.
bool take_batch(void* owner, void*& task) {
    decoding_pool& pool = *static_cast<decoding_pool*>(owner);
    if (pool.waiting.empty()) return false;
    task = pool.waiting.front();
    pool.waiting.pop_front();
    return true;
}

void run_batch(void* owner, unsigned worker, void* task) {
    decoding_pool& pool = *static_cast<decoding_pool*>(owner);
    member_batch& batch = *static_cast<member_batch*>(task);
    decode_batch(*pool.decoders[worker], batch);
    finish_task(pool.workers, batch.done);   // only the walking thread waits
}

// The worker's hooks: an interrupt stops a member written ahead between
// its windows; a GIF member is reassembled while it is decoded.
bool interrupt_waits(void* context) {
    const member_decoder& d = *static_cast<const member_decoder*>(context);
    return d.interrupt_state->load(std::memory_order_relaxed) > 0;
}

member_sink* begin_early_gif(void* context, archive_pass& pass, member_sink& file) {
    member_decoder& d = *static_cast<member_decoder*>(context);
    if (!assembles_early(pass)) return nullptr;
    d.early.reset(new (std::nothrow) early_assembly(pass));
    if (d.early != nullptr && !start_early_assembly(*d.early)) d.early.reset();
    if (d.early == nullptr) return nullptr;
    d.early_sink.reset(new (std::nothrow) early_gif_sink(*d.early, file));
    if (d.early_sink == nullptr) d.early.reset();
    return d.early_sink.get();
}

int finish_early_gif(void* context, bool data_good) {
    member_decoder& d = *static_cast<member_decoder*>(context);
    if (d.early == nullptr) return GIF_NOT_REASSEMBLED;
    const int status = finish_early_assembly(*d.early, data_good);
    if (data_good && status != STATUS_OK) d.temp_left = d.early->temp_name;
    d.early_sink.reset();
    d.early.reset();
    return status;
}

}  // namespace

bool decoding_pool_started(const decoding_pool& pool) { return !pool.workers.threads.empty(); }

void stop_decoding_pool(decoding_pool& pool) {
    {
        std::lock_guard<std::mutex> held(pool.workers.lock);
        pool.waiting.clear();
    }
    stop_thread_pool(pool.workers);
}

decoding_pool::~decoding_pool() { stop_decoding_pool(*this); }

bool start_decoding_pool(decoding_pool& pool, const run_options& options, const archive_reader& archive,
                         unsigned workers, std::atomic<int>* interrupt_state) {
    const bool extracting = options.mode == run_mode::extract;
    for (unsigned i = 0; i < workers; ++i) {
        std::unique_ptr<member_decoder> decoder(new (std::nothrow) member_decoder(options));
        if (decoder == nullptr || !share_archive(decoder->reader, archive)) return false;
        member_decoder& d = *decoder;
        d.interrupt_state = interrupt_state;
        d.hooks.context = &d;
        if (extracting) {
            d.hooks.writes_ahead = true;
            if (interrupt_state != nullptr) d.hooks.stop_wanted = interrupt_waits;
            d.hooks.gif_sink = begin_early_gif;
            d.hooks.gif_finish = finish_early_gif;
        }
        d.pass.hooks = &d.hooks;
        if (options.mode == run_mode::pipe) {
            d.run.deliver = keep_piped_bytes;
            d.run.deliver_context = &d;
        }
        pool.decoders.push_back(std::move(decoder));
    }
    // A thread the system refuses leaves the pass serial.
    pool.workers.take = take_batch;
    pool.workers.run = run_batch;
    pool.workers.owner = &pool;
    return start_thread_pool(pool.workers, workers);
}

void submit_batch(decoding_pool& pool, member_batch& batch) {
    {
        std::lock_guard<std::mutex> held(pool.workers.lock);
        pool.waiting.push_back(&batch);
    }
    wake_one_worker(pool.workers);
}

bool batch_is_done(decoding_pool& pool, const member_batch& batch) { return task_is_done(pool.workers, batch.done); }

void wait_for_batch(decoding_pool& pool, const member_batch& batch) { wait_for_task(pool.workers, batch.done); }

bool wait_for_batch_a_while(decoding_pool& pool, const member_batch& batch, std::chrono::milliseconds most) {
    return wait_for_task_a_while(pool.workers, batch.done, most);
}

}  // namespace unqel
