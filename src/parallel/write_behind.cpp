#include "parallel/write_behind.h"

#include <cstring>
#include <exception>
#include <new>
#include <unistd.h>

#include "archive/crc32.h"
#include "archive/zip_layout.h"
#include "extract/extraction_run.h"
#include "extract/output_sink.h"

namespace unqel {

namespace {

// The windows from `first` on that go in one write call: full windows next
// to each other in the slots (the last may be shorter), at most
// WRITE_BEHIND_RUN of them, up to `end` and the slots' end.
uint64_t run_end(const write_behind& b, uint64_t first, uint64_t end) {
    uint64_t last = first;
    while (last < end) {
        const unsigned slot = static_cast<unsigned>(last % b.slot_count);
        const uint32_t n = b.lengths[slot];
        ++last;
        if (n != WINDOW_SIZE || slot + 1 == b.slot_count || last - first == WRITE_BEHIND_RUN) break;
    }
    return last;
}

// The writer: the windows in order, each checksummed, those waiting side by
// side in one write call (write_window_run); after a file's failed write
// only the checksum goes on, while standard output takes every window.
void write_windows(write_behind& b, uint64_t* failed_shared, uint64_t* failure_position) {
    uint64_t next = 0;
    uint64_t failed = 0;
    for (;;) {
        uint64_t end;
        {
            std::unique_lock<std::mutex> held(b.lock);
            b.moved.wait(held, [&] { return b.queued > next || b.finishing; });
            if (b.queued == next) return;
            end = b.queued;
        }
        while (next < end) {
            const uint64_t last = run_end(b, next, end);
            const unsigned first_slot = static_cast<unsigned>(next % b.slot_count);
            const uint8_t* bytes = b.slots.get() + static_cast<size_t>(first_slot) * WINDOW_SIZE;
            for (uint64_t w = next; w < last; ++w)
                b.crc = crc32_update(b.crc, bytes + (w - next) * WINDOW_SIZE, b.lengths[w % b.slot_count]);
            if (b.piping || failed == 0) {
                const uint64_t failed_here =
                    write_window_run(b.handle, bytes, b.lengths + first_slot, last - next, b.piping, b.position);
                if (failed_here != 0 && !b.piping) failed = next + failed_here;
            }
            next = last;
            {
                std::lock_guard<std::mutex> held(b.lock);
                b.written = next;
                if (failed != 0 && *failed_shared == 0) {
                    *failed_shared = failed;
                    *failure_position = b.position;
                }
            }
            b.moved.notify_all();
        }
    }
}

// What the writer has published: windows done, the failed window and the
// bytes written before it stopped.
struct writer_report {
    uint64_t written = 0;
    uint64_t failed_window = 0;
    uint64_t failure_position = 0;
};

void ask_at_failure(write_behind& b, const writer_report& report) {
    b.pass.output_position = report.failure_position;
    ask_disk_full(b.pass);
    b.asked = true;
}

void tell(write_behind& b, const held_event& h, const writer_report& report) {
    if (h.progress) {
        // The bytes written before the line: all handed over before it, or
        // those before the failed write.
        const bool after_failure = report.failed_window != 0 && report.failed_window <= h.windows_before;
        const uint64_t position = after_failure ? report.failure_position : h.bytes_before;
        const uint32_t expected_size = b.pass.member.expected_size;
        const int percent = expected_size == 0 ? 0 : static_cast<int>(position * 100 / expected_size);
        say(b.pass.events, event_code::PROGRESS, "Decompress", b.pass.member.name, percent);
        return;
    }
    report_event event = h.event.event;
    for (int i = 0; i < 3; ++i) event.text[i] = h.event.has_text[i] ? h.event.texts[i].c_str() : nullptr;
    b.pass.events.report(event);
}

// Tells the held events whose writes before them are known (all of them
// once the writer is done), the failed write's question first where it
// belongs.
void release_held(write_behind& b, const writer_report& report, bool all) {
    while (b.next_held < b.held.size()) {
        const held_event& h = b.held[b.next_held];
        if (report.failed_window != 0 && h.windows_before >= report.failed_window) {
            if (!b.asked) ask_at_failure(b, report);
        } else if (!all && h.windows_before > report.written) {
            break;
        }
        tell(b, h, report);
        ++b.next_held;
    }
    if (b.next_held == b.held.size()) {
        b.held.clear();
        b.next_held = 0;
    }
    if (all && report.failed_window != 0 && !b.asked) ask_at_failure(b, report);
}

writer_report read_report(write_behind& b) {
    std::lock_guard<std::mutex> held(b.lock);
    return {b.written, b.shared_failed_window, b.shared_failure_position};
}

void stop_writer(write_behind& b) {
    if (!b.writer.joinable()) return;
    {
        std::lock_guard<std::mutex> held(b.lock);
        b.finishing = true;
    }
    b.moved.notify_all();
    b.writer.join();
}

}  // namespace

uint64_t write_window_run(int handle, const uint8_t* bytes, const uint32_t* lengths, uint64_t count, bool piping,
                          uint64_t& position) {
    uint64_t total = 0;
    for (uint64_t w = 0; w < count; ++w) total += lengths[w];
    const uint64_t start = position;
    if (total == 0 || write_window(handle, bytes, static_cast<uint32_t>(total), position)) return 0;
    // The first window not wholly written is the one whose write failed.
    uint64_t failed = 0;
    uint64_t window_end = start;
    while ((window_end += lengths[failed]) <= position) ++failed;
    if (piping) {
        for (uint64_t after = failed + 1; after < count; ++after)
            if (lengths[after] > 0) write_window(handle, bytes + after * WINDOW_SIZE, lengths[after], position);
    }
    return failed + 1;
}

bool writes_behind(const archive_pass& pass) {
    const run_options& o = pass.options;
    // Piped with progress lines, each line counts the bytes standard output
    // has taken before it: those stay on the walking thread.
    const bool to_file_or_quiet_pipe = o.mode == run_mode::extract || (o.mode == run_mode::pipe && o.quiet_level != 0);
    return to_file_or_quiet_pipe && pass.run.deliver == nullptr &&
           !(pass.hooks != nullptr && pass.hooks->writes_ahead) && pass.member.header.method == METHOD_DEFLATED && pass.member.expected_size >= WRITE_BEHIND_MIN_SIZE &&
           pass.output_stream != nullptr && pass.disk_full_state == disk_full::NONE;
}

bool start_write_behind(write_behind& b) {
    archive_pass& pass = b.pass;
    // Decoded on several threads, the member's windows come a chunk at a
    // time, megabytes at once: room for a chunk lets the walking thread go on
    // to the next while the writer catches up. Decoded in order, they come
    // one by one.
    const bool in_chunks = pass.run.deflater.decode != nullptr && pass.options.quiet_level != 0;
    b.slot_count = in_chunks ? WRITE_BEHIND_CHUNK_SLOTS : WRITE_BEHIND_SLOTS;
    b.slots.reset(new (std::nothrow) uint8_t[static_cast<size_t>(b.slot_count) * WINDOW_SIZE]);
    if (b.slots == nullptr) return false;
    b.handle = fileno(pass.output_stream);
    b.position = pass.output_position;
    b.piping = pass.options.mode == run_mode::pipe;
    try {
        b.writer = std::thread(write_windows, std::ref(b), &b.shared_failed_window, &b.shared_failure_position);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void write_behind_window(write_behind& b, const uint8_t* bytes, uint32_t n) {
    // Text waiting for standard output goes before the window, as the
    // pipe's sink has it go before each: the text before the member's first
    // window, and what was told since the last (tell_after_writes), once
    // every window before it is written.
    if (b.piping && b.text_may_wait) {
        b.pass.events.flush_text();
        b.text_may_wait = false;
    }
    {
        std::unique_lock<std::mutex> held(b.lock);
        b.moved.wait(held, [&] { return b.queued - b.written < b.slot_count; });
    }
    const unsigned slot = static_cast<unsigned>(b.handed % b.slot_count);
    std::memcpy(b.slots.get() + static_cast<size_t>(slot) * WINDOW_SIZE, bytes, n);
    b.lengths[slot] = n;
    ++b.handed;
    b.bytes_handed += n;
    {
        std::lock_guard<std::mutex> held(b.lock);
        b.queued = b.handed;
    }
    b.moved.notify_all();
    if (!b.held.empty()) release_held(b, read_report(b), false);
}

namespace {

// Piped, what the member says is told once every window before it is
// written; its text, if it went to standard output, is flushed before the
// next window, as the pipe's sink orders them.
void tell_after_writes(write_behind& b) {
    {
        std::unique_lock<std::mutex> held(b.lock);
        b.moved.wait(held, [&] { return b.written == b.queued; });
    }
    release_held(b, read_report(b), false);
    b.text_may_wait = true;
}

}  // namespace

void hold_progress(write_behind& b) {
    held_event& h = b.held.emplace_back();
    h.windows_before = b.handed;
    h.progress = true;
    h.bytes_before = b.bytes_handed;
    if (b.piping) return tell_after_writes(b);
    release_held(b, read_report(b), false);
}

void hold_event(write_behind& b, const report_event& event) {
    held_event& h = b.held.emplace_back();
    h.windows_before = b.handed;
    h.event.event = event;
    for (int i = 0; i < 3; ++i) {
        h.event.event.text[i] = nullptr;
        if (event.text[i] == nullptr) continue;
        h.event.texts[i] = event.text[i];
        h.event.has_text[i] = true;
    }
    if (b.piping) return tell_after_writes(b);
    release_held(b, read_report(b), false);
}

void finish_write_behind(write_behind& b) {
    stop_writer(b);
    const writer_report report = read_report(b);
    release_held(b, report, true);
    b.pass.output_position = b.position;
}

namespace {

member_sink* begin_behind(void* context, archive_pass& pass) {
    behind_writer& w = *static_cast<behind_writer*>(context);
    if (!writes_behind(pass)) return nullptr;
    w.current.reset(new (std::nothrow) write_behind(pass));
    if (w.current != nullptr && !start_write_behind(*w.current)) w.current.reset();
    if (w.current == nullptr) return nullptr;
    w.sink.reset(new (std::nothrow) behind_sink(*w.current));
    if (w.sink == nullptr) w.current.reset();
    return w.sink.get();
}

bool hold_progress_behind(void* context) {
    behind_writer& w = *static_cast<behind_writer*>(context);
    if (w.current == nullptr) return false;
    hold_progress(*w.current);
    return true;
}

bool hold_event_behind(void* context, const report_event& event) {
    behind_writer& w = *static_cast<behind_writer*>(context);
    if (w.current == nullptr) return false;
    hold_event(*w.current, event);
    return true;
}

void end_behind(void* context) {
    behind_writer& w = *static_cast<behind_writer*>(context);
    if (w.current == nullptr) return;
    finish_write_behind(*w.current);
    w.sink.reset();
    w.current.reset();
}

}  // namespace

behind_writer::behind_writer() {
    hooks.context = this;
    hooks.file_sink = begin_behind;
    hooks.hold_progress = hold_progress_behind;
    hooks.hold_event = hold_event_behind;
    hooks.file_sink_end = end_behind;
}

sink_step behind_sink::write(const uint8_t* bytes, uint32_t n) {
    write_behind_window(behind, bytes, n);
    return sink_step::go_on;
}

uint32_t behind_sink::checksum() {
    write_behind& b = behind;
    std::unique_lock<std::mutex> held(b.lock);
    b.moved.wait(held, [&] { return b.written == b.queued; });
    return b.crc ^ 0xFFFFFFFF;
}

write_behind::~write_behind() {
    stop_writer(*this);
}

}  // namespace unqel
