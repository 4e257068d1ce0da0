#include "parallel/executor_choice.h"

#include <memory>
#include <new>

#include "archive/archive_reader.h"
#include "archive/records.h"
#include "extract/extraction_pass.h"
#include "extract/extraction_run.h"
#include "extract/serial_executor.h"
#include "parallel/pool_executor.h"

namespace unqel {

namespace {

// Below this size an archive is tested faster than threads are started
// (unless the user set their number).
constexpr int64_t POOL_MIN_ARCHIVE_BYTES = 1 << 20;

}  // namespace

parallel_choice choose_executor(const extraction_run& run, const archive_reader& reader,
                                const zip_end_fields& end) {
    parallel_choice choice;
    if (run.threads < 2) return choice;
    const run_options& o = run.options;
    // Files are written by the program itself, not a library caller's sink.
    const bool extracting = o.mode == run_mode::extract && run.deliver == nullptr;
    // Writing behind: a large member's file, or its bytes on standard
    // output when no progress line counts them.
    choice.write_behind = extracting || (o.mode == run_mode::pipe && o.quiet_level != 0 && run.deliver == nullptr);
    // The pool: testing; piping only when quiet (its progress lines count
    // the bytes that standard output has taken so far, which only the
    // serial pass knows); extraction when the program can have it stopped
    // (files written ahead are removed again before an interrupt ends the
    // run).
    const bool pooled = o.mode == run_mode::test || (o.mode == run_mode::pipe && o.quiet_level != 0 && run.deliver == nullptr) ||
                        (extracting && run.interrupt_state != nullptr);
    choice.pool = pooled && end.total_entries >= 2 && (run.threads_chosen || reader.length >= POOL_MIN_ARCHIVE_BYTES);
    return choice;
}

int run_extraction_pass(extraction_run& run, archive_reader& reader, const zip_end_fields& end) {
    const parallel_choice choice = choose_executor(run, reader, end);
    if (!choice.pool && !choice.write_behind) {
        member_executor serial = serial_executor();
        return extraction_pass(run, reader, end, serial);
    }
    std::unique_ptr<pool_executor> executor(new (std::nothrow) pool_executor);
    if (executor == nullptr) {
        member_executor serial = serial_executor();
        return extraction_pass(run, reader, end, serial);
    }
    executor->writes_behind = choice.write_behind;
    // A pool whose walking thread cannot have a reader of its own is not
    // started: every member is then decoded in turn.
    if (choice.pool) {
        executor->order.reset(new (std::nothrow) member_order(run));
        if (executor->order != nullptr && !start_member_order(*executor->order, reader, run.threads))
            executor->order.reset();
    }
    member_executor seam = pool_executor_seam(*executor);
    return extraction_pass(run, reader, end, seam);
}

}  // namespace unqel
