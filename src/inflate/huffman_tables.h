#pragma once

namespace unqel {

// Releases the fixed-code tables kept for the run (built at the first fixed
// block); the next fixed block builds them again.
int free_fixed_tables();

}  // namespace unqel
