#include "extract/extraction_pass.h"

#include <cstdio>

#include "cli/status.h"

namespace unqel {

// Extraction and testing are not built yet: say so and fail.
int extraction_pass() {
    std::fprintf(stderr, "error:  extraction and testing are not available in this build (use -v)\n");
    return STATUS_SEVERE_ERROR;
}

}  // namespace unqel
