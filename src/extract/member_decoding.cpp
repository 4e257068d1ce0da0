// One member from its local header to its output, in this order:
//   1. reset the running CRC and the output position;
//   2. the destination: nothing (test), standard output (pipe), or the
//      member's file, created or truncated and opened for update (not for
//      a method other than stored or deflated, which step 3 reports);
//   3. the stored copy or inflate, each filling `window` and handing every
//      full window to flush_output;
//   4. disk-full outcome, then the CRC check (skipped for a file whose data
//      was already found bad);
//   5. a good file is finished: reassembled when it holds a stored GIF,
//      otherwise given its date, time and attributes.
// A file that does not reach step 5 keeps what was written; its stream is
// closed at once so that the next member's file can be created.
#include "extract/member_decoding.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "archive/records.h"
#include "core/status.h"
#include "extract/extraction_run.h"
#include "extract/file_finish.h"
#include "extract/gif_member.h"
#include "extract/member_source.h"
#include "extract/output_file.h"
#include "extract/output_sink.h"
#include "gif/stored_gif.h"
#include "inflate/inflate.h"

namespace unqel {

namespace {

// Leaves an unfinished member: its file is closed as it stands (no date, no
// attributes); standard output stays open for the next member.
void drop_output_stream(archive_pass& pass) {
    if (pass.output_stream != nullptr && pass.output_stream != stdout) std::fclose(pass.output_stream);
    pass.output_stream = nullptr;
}

// The member's bytes, counted down in compressed_left, a window at a time:
// every full window is flushed, then the rest. A window that stands whole
// in the source's run is flushed from where it stands; one that runs across
// runs is put together in `window`. Either way the flushes are those of
// copying everything through `window`, and `window` is left as that would
// have left it. The copy stops at the member's end, at the archive's end,
// or once a failed write has set disk_full_state.
void copy_stored(archive_pass& pass) {
    uint8_t* const window = pass.run.window;
    member_source input;
    open_member_source(input, pass.reader, pass.member.compressed_left);
    byte_source& source = input.source;
    uint32_t filled = 0;
    // The last full window, flushed from the run and not copied: its bytes
    // from `filled` on belong in `window` at the end, unless a later window
    // takes their place.
    const uint8_t* straight = nullptr;
    auto settle_window = [&] {
        if (straight != nullptr) std::memcpy(window + filled, straight + filled, WINDOW_SIZE - filled);
        straight = nullptr;
    };
    for (;;) {
        if (source.count == 0) {
            // A refill puts the next piece over this one from its start. A
            // window further in is overwritten only by a piece that brings
            // more than a whole window, which completes a later one first;
            // one within the first window's reach is kept now.
            if (straight != nullptr && straight < pass.reader.bulk.piece + WINDOW_SIZE) settle_window();
            if (source.refill(source) == 0) break;
        }
        if (filled == 0 && static_cast<uint32_t>(source.count) >= WINDOW_SIZE) {
            flush_output(pass, source.next, WINDOW_SIZE);
            straight = source.next;
            source.next += WINDOW_SIZE;
            source.count -= static_cast<int32_t>(WINDOW_SIZE);
        } else {
            uint32_t run = static_cast<uint32_t>(source.count);
            if (run > WINDOW_SIZE - filled) run = WINDOW_SIZE - filled;
            std::memcpy(window + filled, source.next, run);
            source.next += run;
            source.count -= static_cast<int32_t>(run);
            filled += run;
            if (filled < WINDOW_SIZE) continue;
            straight = nullptr;
            flush_output(pass, window, WINDOW_SIZE);
            filled = 0;
        }
        if (pass.disk_full_state != DISK_FULL_NONE) {
            settle_window();
            close_member_source(input);
            return;
        }
    }
    settle_window();
    if (filled > 0) flush_output(pass, window, filled);
    close_member_source(input);
}

// Inflate's progress line, before every block: the output so far as a
// percentage of the expected size, truncated. The product is taken in 64
// bits (in 32 it would overflow past 21 MB of output); an unknown size (0,
// as when a data descriptor follows) shows 0. Testing shows no figure.
void show_block_progress(void* context) {
    archive_pass& pass = *static_cast<archive_pass*>(context);
    if (pass.options.quiet_level != 0) return;
    const member_hooks* hooks = pass.hooks;
    if (hooks != nullptr && hooks->hold_progress != nullptr && hooks->hold_progress(hooks->context)) return;
    if (pass.options.test_only) {
        say(pass.events, event_code::PROGRESS, "   Testing", pass.member.name, -1);
    } else {
        const uint32_t expected_size = pass.member.expected_size;
        int percent = expected_size == 0 ? 0 : static_cast<int>(pass.output_position * 100 / expected_size);
        say(pass.events, event_code::PROGRESS, "Decompress", pass.member.name, percent);
    }
}

void say_incomplete_code(void* context, int which) {
    archive_pass& pass = *static_cast<archive_pass*>(context);
    if (pass.options.quiet_level != 0) return;
    report_event event;
    event.code = event_code::INCOMPLETE_CODE;
    event.number[0] = which == INCOMPLETE_LITERAL_CODE ? 0 : 1;
    const member_hooks* hooks = pass.hooks;
    if (hooks != nullptr && hooks->hold_event != nullptr && hooks->hold_event(hooks->context, event)) return;
    pass.events.report(event);
}

// A failed write does not stop the decoding: flush_output has asked its
// question and set disk_full_state, which decode_member looks at once the
// member is done (the CRC still covers every byte).
int flush_member_window(void* context, const uint8_t* bytes, uint32_t n) {
    flush_output(*static_cast<archive_pass*>(context), bytes, n);
    return 0;
}

bool method_is_known(uint16_t method) { return method == METHOD_STORED || method == METHOD_DEFLATED; }

}  // namespace

int inflate_archive_member(archive_pass& pass) {
    // The executor may take the member's windows elsewhere (a large
    // member's file written on a thread of its own).
    window_sink output{pass.run.window, flush_member_window, &pass};
    const member_hooks* taken = pass.hooks;
    if (taken != nullptr &&
        (taken->inflated_output_begin == nullptr || !taken->inflated_output_begin(taken->context, pass, output)))
        taken = nullptr;
    member_source input;
    open_member_source(input, pass.reader, pass.member.compressed_left);
    const inflate_hooks hooks{show_block_progress, say_incomplete_code, &pass};
    int result = inflate(pass.run.decoder, input.source, output, hooks);
    if (taken != nullptr) taken->inflated_output_end(taken->context);
    close_member_source(input);
    // The decoder asked for a byte the file did not have: it is counted
    // off, as a byte-at-a-time read counts the byte it asks for.
    if (input.file_ended) --pass.member.compressed_left;
    return result;
}

int open_output_file(archive_pass& pass) {
    const bool writes_ahead = pass.hooks != nullptr && pass.hooks->writes_ahead;
    pass.output_stream = writes_ahead ? create_new_output_file(pass.member.name)
                                      : create_output_file(pass.found, pass.member.name);
    if (pass.output_stream == nullptr) {
        say(pass.events, event_code::CANNOT_CREATE, pass.member.name);
        return 1;
    }
    pass.created_output = true;
    return 0;
}

int decode_member(archive_pass& pass) {
    const bool test_mode = pass.options.test_only;
    const bool pipe_mode = pass.options.to_stdout;
    const bool quiet = pass.options.quiet_level != 0;
    const char* const member_name = pass.member.name;
    const local_entry_header_t& local_entry_header = pass.member.header;
    int result = STATUS_OK;

    pass.running_crc = 0xFFFFFFFF;
    pass.output_position = 0;

    if (test_mode) {
        pass.output_stream = nullptr;
        if (!quiet) say(pass.events, event_code::TESTING_MEMBER, member_name);
    } else if (pipe_mode) {
        // Standard output takes the bytes as they are: there is no text mode
        // to leave on this system. A caller's sink takes them instead.
        pass.output_stream = pass.run.deliver != nullptr ? nullptr : stdout;
    } else if (method_is_known(local_entry_header.method) && open_output_file(pass) != 0) {
        // A member of a method that cannot be decoded opens nothing: an
        // existing file of its name stays as it is.
        return STATUS_DISK_FULL;
    }

    // The executor may reassemble a GIF member while it is decoded; every
    // way out but a good CRC stops that reassembly.
    const member_hooks* const hooks = pass.hooks;
    struct early_gif {
        const member_hooks* hooks = nullptr;
        ~early_gif() {
            if (hooks != nullptr) hooks->gif_finish(hooks->context, false);
        }
    } early;
    if (!test_mode && !pipe_mode && pass.output_stream != nullptr && hooks != nullptr && hooks->gif_begin != nullptr &&
        hooks->gif_begin(hooks->context, pass))
        early.hooks = hooks;

    switch (local_entry_header.method) {
    case METHOD_STORED:
        if (!test_mode && !quiet) say(pass.events, event_code::EXTRACTING_MEMBER, member_name, nullptr, pipe_mode);
        copy_stored(pass);
        break;
    case METHOD_DEFLATED: {
        if (!test_mode && !quiet) say(pass.events, event_code::PROGRESS, "Decompress", member_name, 0);
        int outcome = inflate_archive_member(pass);
        // The decoder allocates nothing per member: every failure is the data's.
        if (outcome != INFLATE_OK) {
            say(pass.events, event_code::BAD_COMPRESSED_DATA, member_name, nullptr, quiet);
            result = STATUS_FORMAT_ERROR;
        }
        if (!quiet) say(pass.events, event_code::PROGRESS, test_mode ? "   Testing" : "Decompress", member_name, 100);
        break;
    }
    default:
        say(pass.events, event_code::UNKNOWN_METHOD, member_name);
        drop_output_stream(pass);
        return STATUS_WARNING;
    }

    if (pass.disk_full_state == DISK_FULL_STOP) {
        drop_output_stream(pass);
        return STATUS_DISK_FULL;
    }
    if (pass.disk_full_state == DISK_FULL_CONTINUE) result = STATUS_WARNING;

    if (!test_mode && !pipe_mode && result >= STATUS_FORMAT_ERROR) {
        drop_output_stream(pass);
        return result;
    }

    pass.running_crc ^= 0xFFFFFFFF;
    if (pass.running_crc != local_entry_header.crc32) {
        say(pass.events, event_code::BAD_CRC, member_name, nullptr, pass.running_crc, quiet);
        drop_output_stream(pass);
        return STATUS_FORMAT_ERROR;
    }

    if (!test_mode && !pipe_mode) {
        if (result == STATUS_OK) {
            // The reassembler takes the stream over and finishes (or drops)
            // it; a failed reassembly's status is the member's, as it stands.
            if (early.hooks != nullptr) {
                early.hooks = nullptr;
                result = hooks->gif_finish(hooks->context, true);
                if (result != STATUS_OK) {
                    drop_output_stream(pass);
                    return result;
                }
            } else if (is_gif_member(member_name)) {
                result = assemble_gif(pass);
                if (result != STATUS_OK) {
                    drop_output_stream(pass);
                    return result;
                }
            } else {
                finish_output_file(pass);
            }
            if (!quiet) say(pass.events, event_code::MEMBER_DONE);
        }
        drop_output_stream(pass);
    }
    if (pipe_mode) pass.output_stream = nullptr;

    if (!quiet && test_mode) say(pass.events, event_code::MEMBER_TESTED_OK);
    return result;
}

}  // namespace unqel
