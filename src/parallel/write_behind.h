#pragma once
// A large deflated member's file written on a thread of its own while the
// walking thread inflates it: each full window is copied into one of
// WRITE_BEHIND_SLOTS slots, and the writer checksums it (in the decode
// stage's place: the sink checksums) and writes it, in order, as the file's
// own sink would: the same bytes at the same places, nothing more written
// after a write that failed, the checksum over every byte. Windows waiting
// side by side go out in one write call (up to WRITE_BEHIND_RUN of them);
// past a call that failed, each window is a call of its own again, as the
// file's sink makes them. It takes the file sink's place through the pass's
// file_sink hook. A quiet pipe's large member goes to standard output the
// same way, a failed write ignored as the pipe's sink ignores it.
//
// What the member says meanwhile (its progress lines, a read error) is
// held until the writes before it are known to have gone well; a failed
// write's question is asked by the walking thread, after what was said
// before that write and before what was said after it, as the serial run
// asks it. A progress line's percentage is taken from the bytes written
// before it, counted once the writes are known. Piped, anything said waits
// for every write before it, and the writes after it wait for it.
//
// Costs: WRITE_BEHIND_SLOTS windows (256 KiB; 8 MiB for a member decoded in
// chunks) and a thread per member, and a copy of each window; worth it from
// WRITE_BEHIND_MIN_SIZE on.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "unqel/reporter.hpp"
#include "decode/member_sink.h"
#include "extract/member_hooks.h"
#include "parallel/event_record.h"

namespace unqel {

struct archive_pass;

// The slots of a member decoded in order, and of one decoded in chunks on
// several threads (parallel/stream_split_inflate.h), whose windows come in
// bursts of a chunk (bench/README.md, One large member).
constexpr unsigned WRITE_BEHIND_SLOTS = 8;
constexpr unsigned WRITE_BEHIND_CHUNK_SLOTS = 256;
// The most windows one write call takes (bench/README.md, One large member:
// a call's cost is mostly per page, and a pipe's output starts past the
// title line, off the page boundaries).
constexpr uint64_t WRITE_BEHIND_RUN = 8;
constexpr uint32_t WRITE_BEHIND_MIN_SIZE = 256 * 1024;

// An event held back, with the number of windows handed over before it;
// a progress line keeps the bytes handed over before it instead of its
// percentage.
struct held_event {
    recorded_event event;
    uint64_t windows_before = 0;
    bool progress = false;
    uint64_t bytes_before = 0;
};

struct write_behind {
    archive_pass& pass;
    int handle = -1;
    bool piping = false;              // standard output: no write's failure stops or asks
    bool text_may_wait = true;        // piped: text may wait in standard output's buffer
    std::unique_ptr<uint8_t[]> slots;
    unsigned slot_count = WRITE_BEHIND_SLOTS;
    uint32_t lengths[WRITE_BEHIND_CHUNK_SLOTS] = {};
    // The walking thread's counts: windows and bytes handed over.
    uint64_t handed = 0;
    uint64_t bytes_handed = 0;
    std::vector<held_event> held;
    size_t next_held = 0;
    bool asked = false;
    // Shared with the writer, under `lock`.
    std::mutex lock;
    std::condition_variable moved;
    uint64_t queued = 0;              // windows in the slots or written
    uint64_t written = 0;             // windows the writer is done with
    bool finishing = false;
    uint64_t shared_failed_window = 0;     // as failed_window, once the writer has published it
    uint64_t shared_failure_position = 0;  // the bytes written before the writes stopped
    // The writer's own until it is joined, then the walking thread's; the
    // CRC is read before that only once every window queued is written (the
    // writer touches it again only for a window queued after).
    uint32_t crc = 0xFFFFFFFF;        // over every window handed over, as the writer takes them
    uint64_t position = 0;            // bytes written
    std::thread writer;

    explicit write_behind(archive_pass& p) : pass(p) {}
    write_behind(const write_behind&) = delete;
    write_behind& operator=(const write_behind&) = delete;
    ~write_behind();                  // lets the writer finish and joins it
};

// Whether the member in hand is written behind: a deflated member of at
// least WRITE_BEHIND_MIN_SIZE extracted to its file, or piped to standard
// output without progress lines (by the walking thread of a run the
// executor choice gave writing behind).
bool writes_behind(const archive_pass& pass);

// The member's file written on the writer thread of `behind`: the sink
// that takes the file sink's place.
struct behind_sink final : member_sink {
    write_behind& behind;
    explicit behind_sink(write_behind& b) : behind(b) {}
    sink_step write(const uint8_t* bytes, uint32_t n) override;
    // The writer checksums the windows: the CRC of all handed over, once
    // it has taken them.
    bool checksums() const override { return true; }
    uint32_t checksum() override;
};

// The walking thread's hooks (extract/member_hooks.h) that write each
// qualifying member behind; `current` is the member's, while it is decoded.
struct behind_writer {
    member_hooks hooks;
    std::unique_ptr<write_behind> current;
    std::unique_ptr<behind_sink> sink;
    behind_writer();
};

// The writer's one write call for `count` windows side by side from `bytes`
// (WINDOW_SIZE apart, each of lengths[i] bytes, all but the last full):
// the bytes and the place a failure leaves them at are those of a write
// call per window, since what a file or pipe takes depends on the bytes and
// their place, not on how they were cut. Returns 0 when all went, else 1 +
// the index of the window whose own call would have failed (the first not
// wholly written); `position` counts the bytes that went. Piped, each window
// after that one is then written in a call of its own, as the pipe's sink
// goes on after a failed write.
uint64_t write_window_run(int handle, const uint8_t* bytes, const uint32_t* lengths, uint64_t count, bool piping,
                          uint64_t& position);

// Starts the writer for the pass's open output file; the reader's events
// are held from now on. False (nothing started) when it cannot be had: the
// member is then written as usual.
bool start_write_behind(write_behind& behind);

// Hands over a window of the member's output (behind_sink's write).
void write_behind_window(write_behind& behind, const uint8_t* bytes, uint32_t n);

// The member's progress line (at quiet level 0), held.
void hold_progress(write_behind& behind);
// Any other event of the member, held.
void hold_event(write_behind& behind, const report_event& event);

// The member's end: every window written, every held event told (the
// question asked where it belongs), the pass's position and disk-full
// state as the serial writes leave them, the reader's events its own again.
void finish_write_behind(write_behind& behind);

}  // namespace unqel
