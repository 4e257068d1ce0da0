#pragma once

namespace unqel {

// Extract, test or pipe the selected members of the open archive; the input
// stands at the first central header. Returns the archive's status.
int extraction_pass();

}  // namespace unqel
