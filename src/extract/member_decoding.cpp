// One member from its local header to its output, in this order:
//   1. reset the running CRC and the output position;
//   2. the destination: nothing (test), standard output (pipe), or the
//      member's file, created or truncated and opened for update (not for
//      a method other than stored or deflated, which step 3 reports);
//   3. the decode stage (decode/member_data.h): the stored copy or inflate,
//      each filling `window` and handing every full window to the
//      destination's sink (extract/output_sink.h), which checks nothing but
//      its own writes;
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
#include "core/interrupt_deferral.h"
#include "core/status.h"
#include "extract/extraction_run.h"
#include "extract/file_finish.h"
#include "extract/gif_member.h"
#include "extract/member_source.h"
#include "extract/output_file.h"
#include "extract/output_sink.h"
#include "decode/member_data.h"
#include "decode/sinks.h"
#include "gif/stored_gif.h"
#include "inflate/inflate.h"
#include "unqel/program.hpp"

namespace unqel {

namespace {

// A GIF reassembled in turn. With the program's interrupt state, a signal
// meanwhile waits until the assembly has stopped and removed its temporary
// file, then ends the run as it would have at once. While files are written
// ahead the state is deferred already: the pass takes the signal.
int assemble_gif_in_turn(archive_pass& pass) {
    if (pass.run.interrupt_state == nullptr) return assemble_gif(pass);
    interrupt_deferral deferral = defer_interrupt(pass.run.interrupt_state);
    assembly_gate gate;
    gate.stop = interrupt_waiting;
    gate.context = pass.run.interrupt_state;
    const int status = assemble_gif(pass, &gate);
    end_deferral(deferral);
    return status;
}

// Leaves an unfinished member: its file is closed as it stands (no date, no
// attributes); standard output stays open for the next member.
void drop_output_stream(archive_pass& pass) {
    if (pass.output_stream != nullptr && pass.output_stream != stdout) std::fclose(pass.output_stream);
    pass.output_stream = nullptr;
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
    if (pass.options.mode == run_mode::test) {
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

bool method_is_known(uint16_t method) { return method == METHOD_STORED || method == METHOD_DEFLATED; }

}  // namespace

decode_result decode_with_destination(archive_pass& pass, uint16_t method) {
    if (pass.options.mode == run_mode::test) {
        null_sink sink;
        return decode_archive_member(pass, sink, method);
    }
    if (pass.run.deliver != nullptr) {
        delivered_sink sink(pass);
        return decode_archive_member(pass, sink, method);
    }
    if (pass.options.mode == run_mode::pipe) {
        if (pass.output_stream == nullptr) {
            null_sink sink;
            return decode_archive_member(pass, sink, method);
        }
        standard_output_sink sink(pass);
        return decode_archive_member(pass, sink, method);
    }
    output_file_sink sink(pass, method == METHOD_STORED);
    // The executor may decorate the file's sink: a GIF member reassembled
    // beside its decoding.
    const member_hooks* hooks = pass.hooks;
    member_sink* decorated = hooks != nullptr && hooks->gif_sink != nullptr ? hooks->gif_sink(hooks->context, pass, sink)
                                                                            : nullptr;
    return decode_archive_member(pass, decorated != nullptr ? *decorated : sink, method);
}

decode_result decode_archive_member(archive_pass& pass, member_sink& sink, uint16_t method) {
    member_source input;
    open_member_source(input, pass.reader, pass.member.compressed_left);
    member_request request;
    request.method = method;
    request.expected_size = pass.member.expected_size;
    request.crc32 = pass.member.header.crc32;
    request.window = pass.run.window;
    request.compressed_size = static_cast<uint64_t>(pass.member.compressed_left);
    // The progress and incomplete-code calls show nothing when quiet: only
    // then may the member be decoded some other way than block by block.
    if (pass.run.deflater.decode != nullptr && pass.options.quiet_level != 0) request.deflater = &pass.run.deflater;
    const decode_observer observer{show_block_progress, say_incomplete_code, &pass};
    const decode_result result = decode_member_data(request, input.source, sink, pass.run.decoder, observer);
    close_member_source(input);
    // The decoder asked for a byte the file did not have: it is counted
    // off, as a byte-at-a-time read counts the byte it asks for.
    if (input.file_ended && method == METHOD_DEFLATED) --pass.member.compressed_left;
    // The running form (before its final inversion), as flushing it piece by
    // piece leaves it.
    pass.running_crc = result.crc ^ 0xFFFFFFFF;
    return result;
}

inflate_result inflate_archive_member(archive_pass& pass) {
    // The executor may put a sink of its own in the destination's place (a
    // large member's file, or its bytes on standard output, written on a
    // thread of its own).
    const member_hooks* hooks = pass.hooks;
    member_sink* taken = hooks != nullptr && hooks->file_sink != nullptr ? hooks->file_sink(hooks->context, pass)
                                                                         : nullptr;
    decode_result result;
    if (taken != nullptr) {
        result = decode_archive_member(pass, *taken, METHOD_DEFLATED);
        hooks->file_sink_end(hooks->context);
        pass.running_crc = result.crc ^ 0xFFFFFFFF;
    } else {
        result = decode_with_destination(pass, METHOD_DEFLATED);
    }
    return result.status == decode_status::bad_data ? inflate_result::BAD_DATA : inflate_result::OK;
}

int open_output_file(archive_pass& pass) {
    const member_in_hand& member = pass.member;
    const bool writes_ahead = pass.hooks != nullptr && pass.hooks->writes_ahead;
    pass.output_stream = writes_ahead ? create_new_output_file(member.directory, member.name)
                                      : create_output_file(pass.found, member.directory, member.name);
    if (pass.output_stream == nullptr) {
        say(pass.events, event_code::CANNOT_CREATE, pass.member.name);
        return 1;
    }
    pass.created_output = true;
    return 0;
}

int decode_member(archive_pass& pass) {
    const bool test_mode = pass.options.mode == run_mode::test;
    const bool pipe_mode = pass.options.mode == run_mode::pipe;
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

    // A GIF member the executor reassembles beside its decoding (its
    // gif_sink): every way out but a good CRC stops that reassembly.
    const member_hooks* const hooks = pass.hooks;
    struct early_gif {
        const member_hooks* hooks = nullptr;
        ~early_gif() {
            if (hooks != nullptr) hooks->gif_finish(hooks->context, false);
        }
    } early;
    if (hooks != nullptr && hooks->gif_finish != nullptr) early.hooks = hooks;

    switch (local_entry_header.method) {
    case METHOD_STORED:
        if (!test_mode && !quiet) say(pass.events, event_code::EXTRACTING_MEMBER, member_name, nullptr, pipe_mode);
        decode_with_destination(pass, METHOD_STORED);
        break;
    case METHOD_DEFLATED: {
        if (!test_mode && !quiet) say(pass.events, event_code::PROGRESS, "Decompress", member_name, 0);
        const inflate_result outcome = inflate_archive_member(pass);
        // The decoder allocates nothing per member: every failure is the data's.
        if (outcome != inflate_result::OK) {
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

    if (pass.disk_full_state == disk_full::STOP) {
        drop_output_stream(pass);
        return STATUS_DISK_FULL;
    }
    if (pass.disk_full_state == disk_full::CONTINUE) result = STATUS_WARNING;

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
            const int early_result =
                early.hooks != nullptr ? hooks->gif_finish(hooks->context, true) : GIF_NOT_REASSEMBLED;
            early.hooks = nullptr;
            if (early_result != GIF_NOT_REASSEMBLED) {
                result = early_result;
                if (result != STATUS_OK) {
                    drop_output_stream(pass);
                    return result;
                }
            } else if (is_gif_member(member_name)) {
                result = assemble_gif_in_turn(pass);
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
