#pragma once
// Workers that test members while the walking thread goes on through the
// archive. Each worker owns a member_decoder: a reader of its own on the
// archive's descriptor (reading by position, so no file position is
// shared), an inflater with its own window, and a reporter that records the
// member's events. A job is one
// member whose local header the walking thread has read: where its data
// starts and the facts the decoding needs. Jobs go out in batches of
// consecutive members (one hand-over for many small ones), which a worker
// decodes in order, each member from the window the one before it left.
// A member that reached back before its own first byte depends on the
// window the batch started from, which the worker does not have: it stops
// there, and the walking thread decodes the whole batch again, in order,
// with the real window.
//
// Piped (-c), a worker keeps the members' bytes with their events, at most
// PIPE_BATCH_BYTES a batch; a batch that would hold more is stopped there
// and decoded again by the walking thread too, straight to standard output.
//
// Costs: per worker about 0.5 MB (the inflater's area and tables, the
// reader's 256 KiB pieces); per batch in flight its events and up to
// 32 KiB of window.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "core/thread_pool.h"
#include "extract/extraction_run.h"
#include "extract/member_hooks.h"
#include "parallel/early_assembly.h"
#include "parallel/event_record.h"

namespace unqel {

struct member_job {
    // What the decoding needs.
    int64_t data_offset = 0;          // file offset of the member's first data byte
    member_info facts;
    local_entry_header_t header;
    member_name_buffer name = {};
    directory_ref directory;          // where its file is made, and removed after a stop
    int64_t compressed_left = 0;
    uint32_t expected_size = 0;
    // What the walking thread said after the member before it was sent.
    event_record before;
    // What its decoding gave: the member's status and events, whether it
    // reached into the dictionary, and how much of the window it wrote
    // (positions 0 ... window_written - 1, or all of them).
    int status = 0;
    event_record events;
    bool reached_before_start = false;
    uint32_t window_written = 0;
    // Extracting: the member's place among the members sent, whether its
    // worker created its file, and whether it has been told.
    size_t sequence = 0;
    uint64_t room = 0;                // bytes of its file system it may take
    bool created_file = false;
    // The temporary GIF file its reassembly left when that failed, or
    // empty: it goes with the member's file when that is made again in
    // turn or removed.
    std::string temp_file;
    bool told = false;
};

// Up to BATCH_MEMBERS consecutive members, closed early once they hold
// BATCH_BYTES of compressed data.
constexpr size_t BATCH_MEMBERS = 64;
constexpr int64_t BATCH_BYTES = 256 * 1024;
// Piped, also closed once the members' sizes reach PIPE_BATCH_BYTES; a
// member larger than that is not sent (the walking thread pipes it).
constexpr int64_t PIPE_BATCH_BYTES = 128 * 1024;

struct member_batch {
    std::vector<member_job> jobs;
    int64_t bytes = 0;               // compressed bytes of its members
    int64_t output_bytes = 0;        // their uncompressed sizes as recorded
    // Set by the worker: whether the batch is to be decoded again (a member
    // reached back, or piped bytes ran over PIPE_BATCH_BYTES); otherwise
    // the window positions 0 ... window_written - 1 as the batch left them
    // over the window it started from.
    bool decode_again = false;
    int64_t piped = 0;               // piped bytes kept
    uint32_t window_written = 0;
    std::unique_ptr<uint8_t[]> window;
    bool done = false;                // under the pool's lock (finish_task)
};

// Copies the walking thread's member in hand into the job.
void take_member(member_job& job, const member_in_hand& member, int64_t data_offset);

// Decodes the job's member with `pass` (its run's window as the dictionary,
// its reporter hearing the events): sets status, reached_before_start and
// window_written. The window bytes stay in the run's window.
void decode_job(archive_pass& pass, member_job& job);

// Readies `reader` on the open archive's own descriptor, which it reads by
// position (archive/archive_reader.h) and leaves open: the archive's
// reader closes it after the pass. False without a reader's memory.
bool share_archive(archive_reader& reader, const archive_reader& archive);

// A worker's decoding: its own reader, run and pass, whose members are
// written ahead (extracting) and whose GIF members are reassembled while
// they are decoded.
struct member_decoder {
    archive_reader reader;
    recording_reporter record;
    extraction_run run;
    archive_pass pass;
    member_batch* batch = nullptr;   // being decoded
    std::atomic<int>* interrupt_state = nullptr;
    member_hooks hooks;
    std::unique_ptr<early_assembly> early;   // the member's, while it is decoded
    std::unique_ptr<early_gif_sink> early_sink;
    std::string temp_left;                   // what the member's failed reassembly left
    explicit member_decoder(const run_options& options) : run(options, record), pass(run, reader) {}
};

struct decoding_pool {
    std::deque<member_batch*> waiting;   // under workers.lock
    std::vector<std::unique_ptr<member_decoder>> decoders;
    thread_pool workers;                 // declared last: stopped before the decoders go

    decoding_pool() = default;
    decoding_pool(const decoding_pool&) = delete;
    decoding_pool& operator=(const decoding_pool&) = delete;
    ~decoding_pool();   // drops the jobs not yet taken, lets the workers finish theirs, joins them
};

// Whether the pool's workers run.
bool decoding_pool_started(const decoding_pool& pool);

// Starts `workers` threads over the archive; extracting, their passes
// write ahead, stopped by a signal noted in `interrupt_state`. False (and
// no thread) when a decoder's memory or descriptor cannot be had: the pass
// then stays serial.
bool start_decoding_pool(decoding_pool& pool, const run_options& options, const archive_reader& archive,
                         unsigned workers, std::atomic<int>* interrupt_state);
// Drops the batches not yet taken, lets the workers finish theirs (an
// interrupt stops a member being written) and joins them.
void stop_decoding_pool(decoding_pool& pool);
void submit_batch(decoding_pool& pool, member_batch& batch);
bool batch_is_done(decoding_pool& pool, const member_batch& batch);
void wait_for_batch(decoding_pool& pool, const member_batch& batch);
// Waits at most `most` for the batch: whether it is done.
bool wait_for_batch_a_while(decoding_pool& pool, const member_batch& batch, std::chrono::milliseconds most);

}  // namespace unqel
