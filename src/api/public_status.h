#pragma once
// The run's statuses (core/status.h) and their public names (unqel.h), tied
// here: a status the library hands out has the same number in both, and a
// status without a public name is never handed out.
#include "core/status.h"
#include "unqel/unqel.h"

namespace unqel {

static_assert(STATUS_OK == UNQEL_OK);
static_assert(STATUS_WARNING == UNQEL_WARNING);
static_assert(STATUS_FORMAT_ERROR == UNQEL_FORMAT_ERROR);
static_assert(STATUS_SEVERE_ERROR == UNQEL_SEVERE_ERROR);
static_assert(STATUS_NO_MEMORY == UNQEL_NO_MEMORY);
static_assert(STATUS_NO_ARCHIVE == UNQEL_NO_ARCHIVE);
static_assert(STATUS_BAD_OPTIONS == UNQEL_BAD_ARGUMENT);
static_assert(STATUS_NOTHING_MATCHED == UNQEL_NOTHING_DONE);
static_assert(STATUS_DISK_FULL == UNQEL_WRITE_FAILED);
static_assert(STATUS_EARLY_EOF == UNQEL_EARLY_EOF);

// The status a library call returns for the run's `status`. The extraction
// pass's own out-of-memory status (5) tells the command line's user where
// memory ran out; to the library's caller it is running out of memory, as
// at the opening. The member's out-of-memory status (6) no longer occurs,
// and a directory given as an archive (76) is never opened by the library
// (its descriptor is no regular file: UNQEL_NO_ARCHIVE).
constexpr int public_status(int status) {
    return status == STATUS_NO_MEMORY_PASS || status == STATUS_NO_MEMORY_MEMBER ? UNQEL_NO_MEMORY : status;
}

static_assert(public_status(STATUS_NO_MEMORY_PASS) == UNQEL_NO_MEMORY);
static_assert(public_status(STATUS_NO_MEMORY_MEMBER) == UNQEL_NO_MEMORY);
static_assert(public_status(STATUS_EARLY_EOF) == UNQEL_EARLY_EOF);

}  // namespace unqel
