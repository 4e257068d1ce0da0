#pragma once
// The parallel executor (extract/member_executor.h): members go to the
// decoding pool in the archive's order and are told in that order
// (parallel/member_order.h); a member the pool does not take is decoded in
// its turn on the walking thread, after everything before it, its large
// inflated files written behind (parallel/write_behind.h) when the choice
// says so. Either part may be missing: without the pool every member is
// decoded in turn.
#include <memory>

#include "extract/member_executor.h"
#include "parallel/member_order.h"
#include "parallel/write_behind.h"

namespace unqel {

struct pool_executor {
    bool writes_behind = false;
    behind_writer behind;
    std::unique_ptr<member_order> order;   // null: no pool
};

// The executor's seam over `executor`, which outlives the pass.
member_executor pool_executor_seam(pool_executor& executor);

}  // namespace unqel
