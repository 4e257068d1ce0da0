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
#include <memory>

#include "archive/archive_input.h"
#include "archive/records.h"
#include "core/run_state.h"
#include "core/status.h"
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
void drop_output_stream() {
    if (output_stream != nullptr && output_stream != stdout) std::fclose(output_stream);
    output_stream = nullptr;
}

// The member's bytes, counted down in compressed_left, a window at a time:
// every full window is flushed, then the rest. A window that stands whole
// in the source's run is flushed from where it stands; one that runs across
// runs is put together in `window`. Either way the flushes are those of
// copying everything through `window`, and `window` is left as that would
// have left it. The copy stops at the member's end, at the archive's end,
// or once a failed write has set disk_full_state.
void copy_stored() {
    member_source input;
    open_member_source(input);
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
            if (straight != nullptr && straight < bulk_input.piece + WINDOW_SIZE) settle_window();
            if (source.refill(source) == 0) break;
        }
        if (filled == 0 && static_cast<uint32_t>(source.count) >= WINDOW_SIZE) {
            flush_output(source.next, WINDOW_SIZE);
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
            flush_output(window, WINDOW_SIZE);
            filled = 0;
        }
        if (disk_full_state != DISK_FULL_NONE) {
            settle_window();
            close_member_source(input);
            return;
        }
    }
    settle_window();
    if (filled > 0) flush_output(window, filled);
    close_member_source(input);
}

// Inflate's progress line, before every block: the output so far as a
// percentage of the expected size, truncated. The product is taken in 64
// bits (in 32 it would overflow past 21 MB of output); an unknown size (0,
// as when a data descriptor follows) shows 0. Testing shows no figure.
void show_block_progress(void*) {
    if (run_options.quiet_level != 0) return;
    if (run_options.test_only) {
        std::printf("\r%s: %-22s  ", "   Testing", shown_name(member_name).c_str());
    } else {
        int percent = expected_size == 0 ? 0 : static_cast<int>(output_position * 100 / expected_size);
        std::printf("\r%s: %-22s  %3d%%", "Decompress", shown_name(member_name).c_str(), percent);
    }
    std::fflush(stdout);
}

void say_incomplete_code(void*, int which) {
    if (run_options.quiet_level != 0) return;
    std::fputs(which == INCOMPLETE_LITERAL_CODE ? "(incomplete l-tree)  " : "(incomplete d-tree)  ", stderr);
}

// A failed write does not stop the decoding: flush_output has asked its
// question and set disk_full_state, which decode_member looks at once the
// member is done (the CRC still covers every byte).
int flush_member_window(void*, const uint8_t* bytes, uint32_t n) {
    flush_output(bytes, n);
    return 0;
}

bool method_is_known(uint16_t method) { return method == METHOD_STORED || method == METHOD_DEFLATED; }

// TODO(pass object): the run's deflate decoder, made at its first use and
// kept for the process, until the pass over an archive holds it. Its
// dictionary area is where the run places `window`; nothing else carries
// over from one member to the next.
inflater& member_inflater() {
    static const std::unique_ptr<inflater> decoder = std::make_unique<inflater>();
    return *decoder;
}

}  // namespace

uint8_t* member_dictionary_area() { return inflater_dictionary_area(member_inflater()); }

int inflate_archive_member() {
    member_source input;
    open_member_source(input);
    const window_sink output{window, flush_member_window, nullptr};
    const inflate_hooks hooks{show_block_progress, say_incomplete_code, nullptr};
    int result = inflate(member_inflater(), input.source, output, hooks);
    close_member_source(input);
    // The decoder asked for a byte the file did not have: it is counted
    // off, as a byte-at-a-time read counts the byte it asks for.
    if (input.file_ended) --compressed_left;
    return result;
}

int open_output_file() {
    output_stream = create_output_file(member_name);
    if (output_stream == nullptr) {
        std::fprintf(stderr, "\nerror:  cannot create %s\n", shown_name(member_name).c_str());
        return 1;
    }
    return 0;
}

int decode_member() {
    const bool test_mode = run_options.test_only;
    const bool pipe_mode = run_options.to_stdout;
    const bool quiet = run_options.quiet_level != 0;
    int result = STATUS_OK;

    running_crc = 0xFFFFFFFF;
    output_position = 0;

    if (test_mode) {
        output_stream = nullptr;
        if (!quiet) {
            std::printf("%8sing: %-22s  ", "test", shown_name(member_name).c_str());
            std::fflush(stdout);
        }
    } else if (pipe_mode) {
        // Standard output takes the bytes as they are: there is no text mode
        // to leave on this system.
        output_stream = stdout;
    } else if (method_is_known(local_entry_header.method) && open_output_file() != 0) {
        // A member of a method that cannot be decoded opens nothing: an
        // existing file of its name stays as it is.
        return STATUS_DISK_FULL;
    }

    switch (local_entry_header.method) {
    case METHOD_STORED:
        if (!test_mode && !quiet) {
            std::printf("%8sing: %-22s  %s", "extract", shown_name(member_name).c_str(), pipe_mode ? "\r\n" : "");
            std::fflush(stdout);
        }
        copy_stored();
        break;
    case METHOD_DEFLATED: {
        if (!test_mode && !quiet) {
            std::printf("\r%s: %-22s  %3d%%", "Decompress", shown_name(member_name).c_str(), 0);
            std::fflush(stdout);
        }
        int outcome = inflate_archive_member();
        // The decoder allocates nothing per member: every failure is the data's.
        if (outcome != INFLATE_OK) {
            if (quiet) std::fprintf(stderr, "  error:  invalid compressed data to inflate %s\n", shown_name(member_name).c_str());
            else std::fprintf(stderr, "\n  error:  invalid compressed data to inflate\n");
            result = STATUS_FORMAT_ERROR;
        }
        if (!quiet) {
            std::printf("\r%s: %-22s  %3d%%", test_mode ? "   Testing" : "Decompress", shown_name(member_name).c_str(), 100);
            std::fflush(stdout);
        }
        break;
    }
    default:
        std::fprintf(stderr, "%s:  unknown compression method\n", shown_name(member_name).c_str());
        drop_output_stream();
        return STATUS_WARNING;
    }

    if (disk_full_state == DISK_FULL_STOP) {
        drop_output_stream();
        return STATUS_DISK_FULL;
    }
    if (disk_full_state == DISK_FULL_CONTINUE) result = STATUS_WARNING;

    if (!test_mode && !pipe_mode && result >= STATUS_FORMAT_ERROR) {
        drop_output_stream();
        return result;
    }

    running_crc ^= 0xFFFFFFFF;
    if (running_crc != local_entry_header.crc32) {
        if (quiet) std::fprintf(stderr, "%-22s ", shown_name(member_name).c_str());
        std::fprintf(stderr, " warning: file as bad CRC %08lx\n", static_cast<unsigned long>(running_crc));
        std::fflush(stderr);
        drop_output_stream();
        return STATUS_FORMAT_ERROR;
    }

    if (!test_mode && !pipe_mode) {
        if (result == STATUS_OK) {
            // The reassembler takes the stream over and finishes (or drops)
            // it; a failed reassembly's status is the member's, as it stands.
            if (is_gif_member(member_name)) {
                result = assemble_gif();
                if (result != STATUS_OK) {
                    drop_output_stream();
                    return result;
                }
            } else {
                finish_output_file();
            }
            if (!quiet) {
                std::printf("\n");
                std::fflush(stdout);
            }
        }
        drop_output_stream();
    }
    if (pipe_mode) output_stream = nullptr;

    if (!quiet && test_mode) {
        std::printf(" OK\n");
        std::fflush(stdout);
    }
    return result;
}

}  // namespace unqel
