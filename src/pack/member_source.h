#pragma once
// The bytes of one member: a file as it is, or a GIF picture converted into
// its stored-GIF stream.
#include <string>

#include "pack/byte_sink.h"
#include "pack/tree_walk.h"

namespace qelpack {

// Makes the entry's member into the sink: PACK_OK; PACK_INPUT_ERROR when
// the file cannot be read and PACK_WARNING when a GIF cannot be converted
// (the reason in `problem`); or the sink's status.
int produce_member(const pack_entry& entry, const byte_sink& sink, std::string& problem);

// Scans a GIF entry and sets its member size to the stored-GIF stream's.
int plan_gif_member(pack_entry& entry, std::string& problem);

}  // namespace qelpack
