#pragma once
// The walking thread's side of a test or pipe pass on a decoding pool: members go
// out to the workers in the archive's order, in batches, and are told in
// that order. What the pass says while members are out (its own findings
// about the next members) is kept, and told when the members before it
// have been; a member's turn tells what the walking thread said before
// sending it, then the member's own events, and raises the pass's status
// by the member's; a batch's turn ends by bringing the run's window up to
// date with the batch's last bytes. A batch with a member that reached
// back before its first byte is decoded again at its turn, on the walking
// thread, with the run's window, and its members' events are those of
// that decoding.
//
// Invariant: when no member is out or waiting in the batch being filled,
// nothing is kept either; events then go straight to the run's reporter.
// A question is asked only when every member before it has been told.
#include <deque>
#include <memory>

#include "archive/archive_reader.h"
#include "extract/decoding_pool.h"
#include "extract/event_record.h"
#include "extract/extraction_run.h"

namespace unqel {

struct member_order;

// The reporter the walking thread's pass speaks to.
struct in_order_reporter final : reporter {
    member_order& order;
    explicit in_order_reporter(member_order& o) : order(o) {}
    void report(const report_event& event) override;
    bool ask(question_code question, const char* name, char* answer, size_t size) override;
    void flush_text() override;
};

struct member_order {
    extraction_run& run;              // hears everything, in order; its window is the real one
    int* status = nullptr;            // the pass's, raised by each member's in its turn
    size_t in_flight_limit = 0;
    bool piping = false;              // -c: members' bytes go to standard output in turn
    int data_handle = -1;
    const archive_reader* archive = nullptr;
    unsigned workers = 0;
    bool pool_failed = false;
    std::deque<std::unique_ptr<member_batch>> sent;
    std::unique_ptr<member_batch> filling;   // members not yet sent, or null
    event_record said;
    recording_reporter said_recorder;
    in_order_reporter events{*this};
    archive_reader again_reader;      // the walking thread's own descriptor for decoding again
    std::unique_ptr<archive_pass> again;
    decoding_pool pool;               // declared last: stopped before the batches go

    explicit member_order(extraction_run& r) : run(r) { said_recorder.into = &said; }
    member_order(const member_order&) = delete;
    member_order& operator=(const member_order&) = delete;
};

// Readies `workers` workers on the open archive, started with the first
// member sent: false when the walking thread's own descriptor cannot be
// had (the pass then goes serial).
bool start_member_order(member_order& order, const archive_reader& archive, unsigned workers);

// Adds the member in hand, whose data starts at file offset data_offset,
// to the batch being filled, and sends the batch once it is full; tells
// the batches already done at the head, and waits for the head while too
// many are out. False, with everything before it told, for a piped member
// too large to keep: the caller decodes it in turn.
bool send_member(member_order& order, const member_in_hand& member, int64_t data_offset);

// Tells every member still out, in order, then what was said after them.
void settle_members(member_order& order);

}  // namespace unqel
