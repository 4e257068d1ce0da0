#pragma once
// A GIF member's reassembly on a thread of its own while a worker is still
// decoding its stream: the assembler reads the stream file as it grows (a
// read waits for the bytes the worker has not written yet), and its events
// are kept apart. Once the member's data has proved good (its CRC) the
// assembly goes on, replaces the stream by the GIF and its events are told
// after the member's own, as in the serial run, where the reassembly
// starts when the decoding ends. Otherwise it stops before that, its
// temporary file is removed and its events are dropped: the serial run
// would not have started it.
//
// Only a worker that writes ahead starts one (through its pass's GIF hooks,
// extract/member_hooks.h): its member asks no question, and a failed write
// has the member decoded again in turn. A failed reassembly of good data
// leaves its temporary file as the serial run does; the pool removes it
// with the member's file when it makes the member again in turn.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "decode/member_sink.h"
#include "parallel/event_record.h"

namespace unqel {

struct archive_pass;

struct early_assembly {
    archive_pass& pass;                       // the worker's
    event_record events;                      // the assembly's
    recording_reporter record;
    std::unique_ptr<archive_pass> assembler;  // the assembly's own pass over the worker's run
    int handle = -1;                          // the stream file, opened again for reading
    std::FILE* stream = nullptr;              // its reads wait for the writer
    uint64_t read_position = 0;               // the assembler's
    // Shared, under `lock`: what the worker has written, and whether the
    // data proved good.
    std::mutex lock;
    std::condition_variable moved;
    uint64_t written = 0;
    bool writing_done = false;
    int verdict = 0;                          // 0 not yet, 1 good, 2 not
    // The assembler's until it is joined.
    std::string temp_name;
    int status = 0;
    std::thread thread;
    bool started = false;

    explicit early_assembly(archive_pass& p) : pass(p) { record.into = &events; }
    early_assembly(const early_assembly&) = delete;
    early_assembly& operator=(const early_assembly&) = delete;
    ~early_assembly();                        // as finish_early_assembly(*this, false) when not finished
};

// Whether the member in hand is reassembled while it is decoded: a GIF
// member, stored or deflated, that a worker writes ahead into its file.
bool assembles_early(const archive_pass& pass);

// Starts the assembler on the pass's open output file. False (nothing
// started) when it cannot be had: the member is reassembled after its
// decoding, as usual.
bool start_early_assembly(early_assembly& early);

// The worker has written the stream up to `position`.
void note_stream_written(early_assembly& early, uint64_t position);

// The member's file sink with the assembly beside it: every write that
// went is told to the assembler, which reads what it has been told of.
struct early_gif_sink final : member_sink {
    early_assembly& early;
    member_sink& file;
    early_gif_sink(early_assembly& e, member_sink& f) : early(e), file(f) {}
    sink_step write(const uint8_t* bytes, uint32_t n) override;
};

// The member's end: with `data_good` the assembly finishes (the stream
// file closed, the GIF in its place), its events are told to the pass and
// its status returned; otherwise it is stopped, its temporary file removed
// and its events dropped.
int finish_early_assembly(early_assembly& early, bool data_good);

}  // namespace unqel
