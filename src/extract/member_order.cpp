#include "extract/member_order.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/status.h"

namespace unqel {

namespace {

void raise(member_order& order, int value) {
    if (value > *order.status) *order.status = value;
}

bool nothing_out(const member_order& order) { return order.sent.empty() && order.filling == nullptr; }

// The head batch's turn; it is done.
void tell_head(member_order& order) {
    member_batch& batch = *order.sent.front();
    for (member_job& job : batch.jobs) {
        replay_events(job.before, order.run.events, order.data_handle);
        // A batch that reached depends on the dictionary: decoded again with
        // the real one, which the decoding leaves up to date as the serial
        // pass does.
        if (batch.decode_again) decode_job(*order.again, job);
        else replay_events(job.events, order.run.events, order.data_handle);
        raise(order, job.status);
    }
    if (!batch.decode_again && batch.window_written > 0)
        std::memcpy(order.run.window, batch.window.get(), batch.window_written);
    order.sent.pop_front();
    if (nothing_out(order)) {
        replay_events(order.said, order.run.events, order.data_handle);
        order.said.clear();
    }
}

void send_filling(member_order& order) {
    member_batch& batch = *order.filling;
    order.sent.push_back(std::move(order.filling));
    submit_batch(order.pool, batch);
}

}  // namespace

void in_order_reporter::report(const report_event& event) {
    if (nothing_out(order)) order.run.events.report(event);
    else order.said_recorder.report(event);
}

bool in_order_reporter::ask(question_code question, const char* name, char* answer, size_t size) {
    settle_members(order);
    return order.run.events.ask(question, name, answer, size);
}

void in_order_reporter::flush_text() {
    settle_members(order);
    order.run.events.flush_text();
}

bool start_member_order(member_order& order, const archive_reader& archive, unsigned workers) {
    if (!open_same_archive(order.again_reader, archive)) return false;
    order.again_reader.events = &order.run.events;
    order.again.reset(new (std::nothrow) archive_pass(order.run, order.again_reader));
    if (order.again == nullptr) return false;
    // Enough batches out to keep every worker busy while the walking thread
    // tells the head; each holds at most a window of bytes (and piped, at
    // most PIPE_BATCH_BYTES of data).
    order.piping = order.run.options.to_stdout && !order.run.options.test_only;
    order.in_flight_limit = (order.piping ? 3 : 4) * static_cast<size_t>(workers);
    order.data_handle = fileno(stdout);
    order.archive = &archive;
    order.workers = workers;
    return true;
}

bool send_member(member_order& order, const member_in_hand& member, int64_t data_offset) {
    if (order.piping && member.expected_size > PIPE_BATCH_BYTES) {
        settle_members(order);
        return false;
    }
    // The workers start with the first member they can take; when they
    // cannot be had, every member is decoded in turn.
    if (order.pool.threads.empty()) {
        if (order.pool_failed || !start_decoding_pool(order.pool, order.run.options, *order.archive, order.workers)) {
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
    batch.bytes += member.compressed_left > 0 ? member.compressed_left : 0;
    batch.output_bytes += member.expected_size;
    if (batch.jobs.size() >= BATCH_MEMBERS || batch.bytes >= BATCH_BYTES) send_filling(order);
    while (!order.sent.empty()) {
        const member_batch& head = *order.sent.front();
        if (order.sent.size() > order.in_flight_limit) wait_for_batch(order.pool, head);
        else if (!batch_is_done(order.pool, head)) break;
        tell_head(order);
    }
    return true;
}

void settle_members(member_order& order) {
    if (order.filling != nullptr) send_filling(order);
    while (!order.sent.empty()) {
        wait_for_batch(order.pool, *order.sent.front());
        tell_head(order);
    }
    replay_events(order.said, order.run.events, order.data_handle);
    order.said.clear();
}

}  // namespace unqel
