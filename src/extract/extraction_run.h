#pragma once
// The objects an extraction works with, owned by the caller and passed by
// reference:
//   extraction_run  what a run carries from member to member and from
//                   archive to archive: its options and reporter, the window
//                   (the dictionary a deflated member may reach back into),
//                   the answers that change the rest of the run (A, N), and
//                   the name mapper with the extraction root;
//   archive_pass    one pass over one open archive: the run, the reader, the
//                   member in hand and its output (stream, CRC, position).
// Nothing here is shared between runs: two runs on two threads, each with
// its own objects, do not meet.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "archive/archive_reader.h"
#include "archive/member_info.h"
#include "archive/records.h"
#include "unqel/program.hpp"
#include "unqel/reporter.hpp"
#include "unqel/run_options.hpp"
#include "core/window_sink.h"
#include "decode/member_data.h"
#include "extract/member_hooks.h"
#include "extract/name_mapping.h"
#include "extract/output_file.h"
#include "inflate/inflate.h"

namespace unqel {

// The overwrite settings as the answers leave them: "A" sets
// overwrite_level, "N" (and the end of input) sets never_overwrite.
struct overwrite_answers {
    bool never_overwrite = false;
    int16_t overwrite_level = 0;
    int16_t assume_yes_level = 0;
};

struct extraction_run {
    const run_options& options;
    reporter& events;
    overwrite_answers answers;
    name_mapper names;
    inflater decoder;
    // WINDOW_SIZE bytes where the decoder keeps its dictionary: the stored
    // copy and inflate fill it; what a member leaves in it is the next
    // member's dictionary.
    uint8_t* window;
    // In pipe mode, where the members' bytes go instead of standard output
    // (a library caller's sink): 0 to go on, nonzero to stop the member.
    int (*deliver)(void* context, const uint8_t* bytes, uint32_t n) = nullptr;
    void* deliver_context = nullptr;
    // The threads the run may use (the executor is chosen by
    // parallel/executor_choice.h): 1 is the serial pass. `threads_chosen`:
    // the user set the number, and the pool starts for an archive of any
    // size.
    unsigned threads = 1;
    bool threads_chosen = false;
    // The program's interrupt state (unqel/program.hpp, which declares its
    // type), or null (a library caller's run, whose signals are its own):
    // then nothing is written ahead. Only the parallel executor reads it.
    std::atomic<int>* interrupt_state = nullptr;
    // Another way to decode a large deflated member (on several threads),
    // set with the run's threads by the floor that has one
    // (parallel/stream_split_inflate.h), with its context owned here; used
    // for members whose block progress is not shown.
    deflate_hook deflater;
    std::unique_ptr<void, void (*)(void*)> deflater_context{nullptr, nullptr};
    // Members whose existing file was kept without asking (never_overwrite):
    // a library caller tells a kept file from one written by it.
    uint32_t kept_files = 0;

    extraction_run(const run_options& o, reporter& r)
        : options(o), events(r), answers{o.never_overwrite, o.overwrite_level, o.assume_yes_level}, names(r),
          window(inflater_dictionary_area(decoder)) {}
    extraction_run(const extraction_run&) = delete;
    extraction_run& operator=(const extraction_run&) = delete;
};

// The member being worked on: its central facts, its local header, its name
// (then its output path) and the counters of its data.
struct member_in_hand {
    member_info facts;
    local_entry_header_t header;
    member_name_buffer name = {};
    // The directory its output name is in, once mapped (extract/root_directory.h).
    directory_ref directory;
    int64_t compressed_left = 0;    // compressed bytes not yet consumed (up to 4 GiB - 1)
    uint32_t expected_size = 0;     // uncompressed size, for the progress figures
    std::unique_ptr<uint8_t[]> extra;
};

// What a failed write left the member: nothing, go on (the answer "y"), or
// stop the pass.
enum class disk_full : uint8_t { NONE, CONTINUE, STOP };

struct archive_pass {
    extraction_run& run;
    archive_reader& reader;
    const run_options& options;
    reporter& events;
    member_in_hand member;
    // The member's output: its file opened for update, standard output in
    // pipe mode, or null in test mode; the GIF reassembler puts its
    // temporary file here while it writes it.
    std::FILE* output_stream = nullptr;
    uint32_t running_crc = 0;
    uint64_t output_position = 0;    // bytes of the member written so far
    disk_full disk_full_state = disk_full::NONE;
    name_finding found;              // the look-up of the output name, for its creation
    bool created_output = false;     // the member's file was created
    // What the executor adds to the decoding (extract/member_hooks.h), or
    // null: the serial pass.
    const member_hooks* hooks = nullptr;

    archive_pass(extraction_run& r, archive_reader& a) : run(r), reader(a), options(r.options), events(r.events) {}
    // A pass that speaks to `e` instead of the run's reporter.
    archive_pass(extraction_run& r, archive_reader& a, reporter& e)
        : run(r), reader(a), options(r.options), events(e) {}
};

}  // namespace unqel
