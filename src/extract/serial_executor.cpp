/*
 * Fills a member_executor whose submit decodes the member before it returns, so both settle
 * functions are empty and stopped is constantly false.
 */
#include "extract/serial_executor.h"

#include "extract/extraction_run.h"
#include "extract/member_decoding.h"

namespace unqel {

namespace {

bool decode_now(void*, archive_pass& pass, int64_t, int& status) {
    pass.disk_full_state = disk_full::NONE;
    const int result = decode_member(pass);
    // The highest result stays: with status at 2, a result of 1 changes nothing.
    if (result > status) status = result;
    return pass.disk_full_state == disk_full::STOP;
}

void nothing_out(void*) {}

void no_name_out(void*, const char*) {}

bool never_stopped(const void*) { return false; }

}  // namespace

member_executor serial_executor() {
    member_executor executor;
    executor.submit = decode_now;
    executor.settle = nothing_out;
    executor.settle_name = no_name_out;
    executor.stopped = never_stopped;
    return executor;
}

}  // namespace unqel
