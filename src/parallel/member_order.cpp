#include "parallel/member_order.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "archive/zip_layout.h"
#include "core/status.h"
#include "gif/stored_gif.h"

namespace unqel {

namespace {

void raise(member_order& order, int value) {
    if (value > *order.status) *order.status = value;
}

bool nothing_out(const member_order& order) { return order.sent.empty() && order.filling == nullptr; }

// Room kept free beside twice what is out.
constexpr uint64_t ROOM_MARGIN = 4u << 20;
constexpr uint64_t FILE_ENTRY_MARGIN = 64;
constexpr unsigned ROOM_SURVEY_MEMBERS = 256;
// How long the walking thread waits for a batch before it looks at the
// interrupt state again.
constexpr std::chrono::milliseconds INTERRUPT_LOOK = std::chrono::milliseconds(20);

// What was made for the members after the one in turn goes again, latest
// first: their files (only those their workers created new, with the
// temporary file a failed reassembly left beside one), then the
// directories made while they were out. The workers are stopped first.
void remove_written_ahead(member_order& order) {
    stop_decoding_pool(order.pool);
    for (auto batch = order.sent.rbegin(); batch != order.sent.rend(); ++batch)
        for (auto job = (*batch)->jobs.rbegin(); job != (*batch)->jobs.rend(); ++job)
            if (!job->told && job->created_file) {
                ::unlinkat(descriptor_of(job->directory), leaf_name(job->name), 0);
                if (!job->temp_file.empty()) ::unlinkat(descriptor_of(job->directory), leaf_name(job->temp_file.c_str()), 0);
            }
    for (auto made = order.directories_made.rbegin(); made != order.directories_made.rend(); ++made) {
        ::unlinkat(descriptor_of(made->parent), leaf_name(made->path.c_str()), AT_REMOVEDIR);
        order.run.names.known_directories.erase(made->path);
    }
    order.directories_made.clear();
    order.directories_out.clear();
    order.sent.clear();
    order.filling.reset();
    order.said.clear();
    order.names_out.clear();
    order.bytes_out = 0;
    order.files_out = 0;
}

// A signal that came while files were written ahead: they are removed,
// then the signal is raised again for the program's handler, which ends the
// run as it would have at once. Should it return, the pass stops.
void take_interrupt(member_order& order, int signal_number) {
    remove_written_ahead(order);
    order.stopped = true;
    order.interrupt_state->store(INTERRUPT_AT_ONCE);
    std::raise(signal_number);
}

// True (the pass then stops) when a signal is waiting.
bool interrupt_taken(member_order& order) {
    if (order.interrupt_state == nullptr) return false;
    const int state = order.interrupt_state->load();
    if (state <= 0) return false;
    take_interrupt(order, state);
    return true;
}

void defer_interrupts(member_order& order) {
    int expected = INTERRUPT_AT_ONCE;
    order.interrupt_state->compare_exchange_strong(expected, INTERRUPT_DEFERRED);
}

// Nothing is out: a signal ends the run at once again, and one that came
// meanwhile does so now.
void take_interrupts_at_once(member_order& order) {
    int expected = INTERRUPT_DEFERRED;
    if (order.interrupt_state->compare_exchange_strong(expected, INTERRUPT_AT_ONCE)) return;
    if (expected > 0) take_interrupt(order, expected);
}

// A told member's name, room and directories are no longer out.
void member_told(member_order& order, member_job& job) {
    job.told = true;
    order.names_out.erase(job.name);
    order.bytes_out -= job.room;
    --order.files_out;
    if (auto out = order.directories_out.find(job.directory.get()); out != order.directories_out.end() && --out->second == 0)
        order.directories_out.erase(out);
    size_t kept = 0;
    while (kept < order.directories_made.size() && order.directories_made[kept].sequence <= job.sequence) ++kept;
    order.directories_made.erase(order.directories_made.begin(), order.directories_made.begin() + kept);
}

// The head batch's turn; it is done.
void tell_head(member_order& order) {
    member_batch& batch = *order.sent.front();
    for (member_job& job : batch.jobs) {
        if (order.extracting && interrupt_taken(order)) return;
        replay_events(job.before, order.run.events, order.data_handle);
        // A batch that reached depends on the dictionary: decoded again with
        // the real one, which the decoding leaves up to date as the serial
        // pass does. A file its worker made goes first (and the temporary
        // file its failed reassembly left): the member's files are made new
        // in turn.
        if (batch.decode_again) {
            if (job.created_file) ::unlinkat(descriptor_of(job.directory), leaf_name(job.name), 0);
            if (!job.temp_file.empty()) ::unlinkat(descriptor_of(job.directory), leaf_name(job.temp_file.c_str()), 0);
            job.created_file = false;
            decode_job(*order.again, job);
        } else {
            replay_events(job.events, order.run.events, order.data_handle);
        }
        raise(order, job.status);
        if (!order.extracting) continue;
        member_told(order, job);
        // "n" at the disk-full question: no member after this one is made.
        if (batch.decode_again && order.again->disk_full_state == disk_full::STOP) {
            order.stopped = true;
            remove_written_ahead(order);
            take_interrupts_at_once(order);
            return;
        }
    }
    if (!batch.decode_again && batch.window_written > 0)
        std::memcpy(order.run.window, batch.window.get(), batch.window_written);
    order.sent.pop_front();
    if (nothing_out(order)) {
        replay_events(order.said, order.run.events, order.data_handle);
        order.said.clear();
        if (order.extracting) {
            order.directories_made.clear();
            take_interrupts_at_once(order);
        }
    }
}

// Waits for the head batch; extracting, a signal meanwhile is taken.
// False when the pass has stopped.
bool await_head(member_order& order) {
    const member_batch& head = *order.sent.front();
    if (!order.extracting) {
        wait_for_batch(order.pool, head);
        return true;
    }
    while (!wait_for_batch_a_while(order.pool, head, INTERRUPT_LOOK))
        if (interrupt_taken(order)) return false;
    return true;
}

// The name mapper's look-ups while members are out: a directory on the
// way that is a member's name out waits for that member to be told.
void look_up_directory(void* context, const char* path) {
    member_order& order = *static_cast<member_order*>(context);
    if (order.names_out.count(path) != 0) settle_members(order);
}

void note_directory_made(void* context, const char* path, const directory_ref& parent) {
    member_order& order = *static_cast<member_order*>(context);
    if (!nothing_out(order)) order.directories_made.push_back({path, parent, order.members_sent});
}

// The directory part of `name`, or ".".
std::string directory_of(const char* name) {
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr) return ".";
    if (slash == name) return "/";
    return std::string(name, static_cast<size_t>(slash - name));
}

// Looks at the file system of `directory` again: what it has free, less
// what is out (not all of it written yet).
bool measure_room(member_order& order, const std::string& directory) {
    room_survey& survey = order.survey;
    struct statvfs space;
    survey.directory.clear();
    if (::statvfs(directory.c_str(), &space) != 0) return false;
    survey.directory = directory;
    survey.block = space.f_frsize != 0 ? space.f_frsize : 4096;
    const uint64_t free_bytes = static_cast<uint64_t>(space.f_bavail) * survey.block;
    survey.bytes_left = free_bytes > order.bytes_out ? free_bytes - order.bytes_out : 0;
    survey.counts_entries = space.f_files != 0;
    const uint64_t free_entries = static_cast<uint64_t>(space.f_favail);
    survey.entries_left = free_entries > order.files_out ? free_entries - order.files_out : 0;
    survey.members_since = 0;
    return true;
}

bool room_suffices(const member_order& order, uint64_t room) {
    const room_survey& survey = order.survey;
    if (survey.bytes_left < room) return false;
    if (survey.bytes_left - room < order.bytes_out + room + ROOM_MARGIN) return false;
    if (survey.counts_entries && survey.entries_left < 2 * (order.files_out + 1) + FILE_ENTRY_MARGIN) return false;
    return true;
}

// Whether the member may be written ahead; its share of the room in
// `room` when it may. The file system is looked at again for a member in
// another directory, every ROOM_SURVEY_MEMBERS members, and whenever the
// room counted down since the last look no longer suffices.
bool may_write_ahead(member_order& order, const member_in_hand& member, uint64_t& room) {
    const uint16_t method = member.header.method;
    if (method != METHOD_STORED && method != METHOD_DEFLATED) return false;
    if ((member.header.flags & FLAG_DATA_DESCRIPTOR) != 0) return false;
    // A GIF's stored stream and the GIF being made from it stand side by side.
    uint64_t size = member.expected_size;
    if (is_gif_member(member.name)) size *= 3;
    if (size >= order.file_size_limit) return false;
    room_survey& survey = order.survey;
    const std::string directory = directory_of(member.name);
    const bool fresh = directory != survey.directory || ++survey.members_since >= ROOM_SURVEY_MEMBERS;
    if (fresh && !measure_room(order, directory)) return false;
    room = size + survey.block;
    if (!room_suffices(order, room) && (fresh || !measure_room(order, directory) || !room_suffices(order, room)))
        return false;
    // What this member takes is counted off until the next look.
    survey.bytes_left -= room;
    if (survey.entries_left > 0) --survey.entries_left;
    return true;
}

void send_filling(member_order& order) {
    member_batch& batch = *order.filling;
    order.sent.push_back(std::move(order.filling));
    submit_batch(order.pool, batch);
}

}  // namespace

void in_order_reporter::report(const report_event& event) {
    // After a stop nothing more is said: the serial pass had ended.
    if (order.stopped) return;
    if (nothing_out(order)) order.run.events.report(event);
    else order.said_recorder.report(event);
}

bool in_order_reporter::ask(question_code question, const char* name, char* answer, size_t size) {
    settle_members(order);
    if (order.stopped) {
        if (size > 0) answer[0] = 0;
        return false;
    }
    return order.run.events.ask(question, name, answer, size);
}

void in_order_reporter::flush_text() {
    settle_members(order);
    order.run.events.flush_text();
}

bool start_member_order(member_order& order, const archive_reader& archive, unsigned workers) {
    if (!share_archive(order.again_reader, archive)) return false;
    order.again.reset(new (std::nothrow) archive_pass(order.run, order.again_reader));
    if (order.again == nullptr) return false;
    // Enough batches out to keep every worker busy while the walking thread
    // tells the head; each holds at most a window of bytes (and piped, at
    // most PIPE_BATCH_BYTES of data).
    order.piping = order.run.options.mode == run_mode::pipe;
    order.in_flight_limit = (order.piping ? 3 : 4) * static_cast<size_t>(workers);
    order.data_handle = fileno(stdout);
    order.archive = &archive;
    order.workers = workers;
    order.extracting = order.run.options.mode == run_mode::extract;
    if (order.extracting) {
        order.interrupt_state = order.run.interrupt_state;
        if (order.interrupt_state == nullptr) return false;
        struct rlimit limit;
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            order.file_size_limit = static_cast<uint64_t>(limit.rlim_cur);
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            limit.rlim_cur / 4 < order.directories_out_limit)
            order.directories_out_limit = static_cast<size_t>(limit.rlim_cur / 4);
        // The mapper's findings take their turn, and its look-ups see the
        // names out.
        name_mapper& names = order.run.names;
        order.mapper_events = names.events;
        names.events = &order.events;
        names.watch = {look_up_directory, note_directory_made, &order};
    }
    return true;
}

member_order::~member_order() {
    if (!extracting) return;
    if (!nothing_out(*this)) remove_written_ahead(*this);
    if (interrupt_state != nullptr) take_interrupts_at_once(*this);
    if (mapper_events != nullptr) {
        run.names.events = mapper_events;
        run.names.watch = {};
    }
}

void settle_if_out(member_order& order, const char* name) {
    if (order.extracting && order.names_out.count(name) != 0) settle_members(order);
}

bool send_member(member_order& order, const member_in_hand& member, int64_t data_offset) {
    if (order.stopped) return false;
    if (order.piping && member.expected_size > PIPE_BATCH_BYTES) {
        settle_members(order);
        return false;
    }
    uint64_t room = 0;
    if (order.extracting && (interrupt_taken(order) || !may_write_ahead(order, member, room))) {
        settle_members(order);
        return false;
    }
    // A directory not out yet, when as many as may be are: the members out
    // are told first, and their descriptors closed.
    if (order.extracting && order.directories_out.size() >= order.directories_out_limit &&
        order.directories_out.count(member.directory.get()) == 0) {
        settle_members(order);
        if (order.stopped) return false;
    }
    // The workers start with the first member they can take; when they
    // cannot be had, every member is decoded in turn.
    if (!decoding_pool_started(order.pool)) {
        if (order.pool_failed || !start_decoding_pool(order.pool, order.run.options, *order.archive, order.workers,
                                                      order.interrupt_state)) {
            order.pool_failed = true;
            settle_members(order);
            return false;
        }
    }
    // Piped, a batch holds no more than its room: the member starts the next.
    if (order.piping && order.filling != nullptr &&
        order.filling->output_bytes + member.expected_size > PIPE_BATCH_BYTES)
        send_filling(order);
    if (order.filling == nullptr) {
        order.filling.reset(new member_batch);
        order.filling->jobs.reserve(BATCH_MEMBERS);
    }
    member_batch& batch = *order.filling;
    member_job& job = batch.jobs.emplace_back();
    job.before.swap(order.said);
    take_member(job, member, data_offset);
    job.sequence = order.members_sent++;
    if (order.extracting) {
        defer_interrupts(order);
        job.room = room;
        ++order.directories_out[member.directory.get()];
        order.bytes_out += room;
        ++order.files_out;
        order.names_out.emplace(member.name);
    }
    batch.bytes += member.compressed_left > 0 ? member.compressed_left : 0;
    batch.output_bytes += member.expected_size;
    if (batch.jobs.size() >= BATCH_MEMBERS || batch.bytes >= BATCH_BYTES) send_filling(order);
    while (!order.sent.empty()) {
        if (order.sent.size() > order.in_flight_limit) {
            if (!await_head(order)) break;
        } else if (!batch_is_done(order.pool, *order.sent.front())) {
            break;
        }
        tell_head(order);
    }
    return true;
}

void settle_members(member_order& order) {
    if (order.filling != nullptr) send_filling(order);
    while (!order.sent.empty()) {
        if (!await_head(order)) break;
        tell_head(order);
    }
    replay_events(order.said, order.run.events, order.data_handle);
    order.said.clear();
}

}  // namespace unqel
