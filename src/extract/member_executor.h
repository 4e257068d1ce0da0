#pragma once
// The seam between the walking pass (the plan: select, vet, locate, map the
// name, ask the question, in the archive's order) and what decodes the
// members it produces. The pass hands every member it has settled to
// `submit`, asks for `settle` before anything that must come after every
// member handed over (a status set outright, a question, the pass's end),
// and for `settle_name` before it looks at an output name a member handed
// over may be writing. `stopped` says that a member's turn ended the pass
// (a disk-full "n"); the pass then ends at once.
//
// The serial executor (extract/serial_executor.h) decodes each member in
// submit, on the walking thread; the parallel one (parallel/) may decode it
// elsewhere and tell it later, in order. Either way, what the user sees is
// what the serial executor gives.
#include <cstdint>

#include "unqel/reporter.hpp"

namespace unqel {

struct archive_pass;

struct member_executor {
    void* context = nullptr;
    // Once, before the first member: where members told later raise the
    // pass's status. May be null.
    void (*begin_pass)(void* context, int* status) = nullptr;
    // The member in hand of `pass`, its data at file offset data_offset
    // (where the pass's reader stands). Raises `status` by what is known
    // at once; true when the pass is to end now.
    bool (*submit)(void* context, archive_pass& pass, int64_t data_offset, int& status) = nullptr;
    void (*settle)(void* context) = nullptr;
    void (*settle_name)(void* context, const char* name) = nullptr;
    bool (*stopped)(const void* context) = nullptr;
    // The reporter the pass (and its reader) speaks to, or null for the
    // run's own.
    reporter* events = nullptr;
};

}  // namespace unqel
