#include "inflate/inflate.h"

#include "inflate/huffman_tables.h"

namespace unqel {

// The decoder is not built yet: every deflated member is invalid data.
int inflate() { return INFLATE_BAD_DATA; }
int free_fixed_tables() { return 0; }

}  // namespace unqel
