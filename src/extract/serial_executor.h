#pragma once
// The serial executor: every member decoded as it is handed over, on the
// walking thread, in the archive's order; nothing is ever out, so settling
// has nothing to do. The oracle the parallel executor is held to.
#include "extract/member_executor.h"

namespace unqel {

member_executor serial_executor();

}  // namespace unqel
