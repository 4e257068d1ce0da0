/*
 * Binds a pool_executor to the callbacks of a member_executor, each getting the executor back
 * through its void context. A submitted member either goes out to the pool, its result reaching
 * the status given at the pass's beginning, or is decoded here once all before it are told.
 * Without an order the settling callbacks do nothing.
 */
#include "parallel/pool_executor.h"

#include "extract/extraction_run.h"
#include "extract/member_decoding.h"

namespace unqel {

namespace {

// True ends the pass; a member's failure only raises the status.
bool submit_member(void* context, archive_pass& pass, int64_t data_offset, int& status) {
    pool_executor& x = *static_cast<pool_executor*>(context);
    if (x.writes_behind) pass.hooks = &x.behind.hooks;
    if (x.order != nullptr) {
        member_order& order = *x.order;
        // A file that is there already is replaced in turn only.
        const bool extracting = pass.options.mode == run_mode::extract;
        if ((!extracting || !pass.found.exists) && send_member(order, pass.member, data_offset)) return false;
        settle_members(order);
        // Settling may itself end the pass, and this member must then not be decoded.
        if (order.stopped) return true;
    }
    // Cleared so that an earlier member's STOP is not returned for this one.
    pass.disk_full_state = disk_full::NONE;
    const int result = decode_member(pass);
    if (result > status) status = result;
    return pass.disk_full_state == disk_full::STOP;
}

void begin_members(void* context, int* status) {
    pool_executor& x = *static_cast<pool_executor*>(context);
    if (x.order != nullptr) x.order->status = status;
}

void settle_all(void* context) {
    pool_executor& x = *static_cast<pool_executor*>(context);
    if (x.order != nullptr) settle_members(*x.order);
}

void settle_name_out(void* context, const char* name) {
    pool_executor& x = *static_cast<pool_executor*>(context);
    if (x.order != nullptr) settle_if_out(*x.order, name);
}

bool pool_stopped(const void* context) {
    const pool_executor& x = *static_cast<const pool_executor*>(context);
    return x.order != nullptr && x.order->stopped;
}

}  // namespace

// The seam keeps bare pointers into the executor, so its order must be set before this call and
// stay in place.
member_executor pool_executor_seam(pool_executor& executor) {
    member_executor seam;
    seam.context = &executor;
    seam.begin_pass = begin_members;
    seam.submit = submit_member;
    seam.settle = settle_all;
    seam.settle_name = settle_name_out;
    seam.stopped = pool_stopped;
    if (executor.order != nullptr) seam.events = &executor.order->events;
    // The members decoded again in turn write behind as the walking
    // thread's own do.
    if (executor.order != nullptr && executor.order->again != nullptr && executor.writes_behind)
        executor.order->again->hooks = &executor.behind.hooks;
    return seam;
}

}  // namespace unqel
