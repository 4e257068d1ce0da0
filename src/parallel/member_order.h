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
//
// Extracting, the workers create and write the members' files under their
// own names ahead of the member in turn; the walking thread has settled
// each name before (the directories made, nothing at the name). What the
// tree shows when the run stops early is what the serial run could have
// left: at a disk-full "n" in turn, or an interrupt, every file and
// directory made for the members after the one in turn is removed again.
// A member goes out only when
//   - nothing at its name and no member out has its name or a directory
//     on its way (the run is told up to date first, and the member is then
//     looked at again as the serial pass would);
//   - its method is stored or deflated, its sizes are in its local header,
//     it is below the file-size limit, and its file system has room (and
//     file entries) for twice everything out, itself included, with a
//     margin: a write that fails ahead is unlikely, and is made again in
//     turn (with its question) when it happens all the same.
// Otherwise it is decoded in turn, after everything before it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive_reader.h"
#include "parallel/decoding_pool.h"
#include "parallel/event_record.h"
#include "extract/extraction_run.h"

namespace unqel {

struct member_order;

// Directories that members out may be made in at once (a descriptor each),
// at most a quarter of the process's descriptors: an archive with a
// directory for every file then waits for its members in turn now and then
// instead of running out of descriptors.
constexpr size_t DIRECTORIES_OUT_MAX = 256;

// What the walking thread last found free on the file system of one
// directory, counted down by what it has sent since.
struct room_survey {
    std::string directory;            // empty: nothing looked at
    uint64_t block = 4096;
    uint64_t bytes_left = 0;
    uint64_t entries_left = 0;
    bool counts_entries = false;
    unsigned members_since = 0;
};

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
    archive_reader again_reader;      // the walking thread's own reader for decoding again
    std::unique_ptr<archive_pass> again;

    // Extracting: the names of the members out, the directories made while
    // members were out (with the sequence of the first member sent after
    // them), what is out in bytes and files, and whether a disk-full "n"
    // in turn has ended the pass.
    bool extracting = false;
    std::unordered_set<std::string> names_out;
    struct directory_made {
        std::string path;
        directory_ref parent;         // where it is removed again
        size_t sequence = 0;
    };
    std::vector<directory_made> directories_made;
    size_t members_sent = 0;
    uint64_t bytes_out = 0;
    uint64_t files_out = 0;
    uint64_t file_size_limit = UINT64_MAX;
    // The directories the members out are made in, each with the number of
    // them: their descriptors stay open until the members are told, so no
    // more than directories_out_limit of them are out at once.
    std::unordered_map<const directory_handle*, size_t> directories_out;
    size_t directories_out_limit = DIRECTORIES_OUT_MAX;
    room_survey survey;
    bool stopped = false;
    std::atomic<int>* interrupt_state = nullptr;
    reporter* mapper_events = nullptr;  // the name mapper's reporter before the pass

    decoding_pool pool;               // declared last: stopped before the batches go

    explicit member_order(extraction_run& r) : run(r) { said_recorder.into = &said; }
    member_order(const member_order&) = delete;
    member_order& operator=(const member_order&) = delete;
    ~member_order();                  // gives the name mapper back its reporter
};

// Readies `workers` workers on the open archive, started with the first
// member sent: false when the walking thread's own reader (or, extracting,
// the interrupt state) cannot be had (the pass then goes serial).
bool start_member_order(member_order& order, const archive_reader& archive, unsigned workers);

// Adds the member in hand, whose data starts at file offset data_offset,
// to the batch being filled, and sends the batch once it is full; tells
// the batches already done at the head, and waits for the head while too
// many are out. False, with everything before it told, for a piped member
// too large to keep: the caller decodes it in turn.
bool send_member(member_order& order, const member_in_hand& member, int64_t data_offset);

// Tells every member still out, in order, then what was said after them.
void settle_members(member_order& order);

// Extracting: before `name` is looked at, every member out is told when one
// of them has that name.
void settle_if_out(member_order& order, const char* name);

}  // namespace unqel
