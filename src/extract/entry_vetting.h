#pragma once

namespace unqel {

// Whether the entry can be extracted (version, method, encryption, the VMS
// question): 1 keeps it in the batch, 0 skips it with its notice.
int vet_entry();

}  // namespace unqel
