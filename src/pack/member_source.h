#pragma once
// The bytes of one member: a file as it is, or a GIF picture converted into
// its stored-GIF stream.
#include <string>

#include "pack/byte_sink.h"
#include "pack/tree_walk.h"

namespace qelpack {

// Opens the entry's file for reading: without waiting (a FIFO put in its
// place since the walk is never waited on) and without following a
// symbolic link the walk did not follow, then checks that it is still the
// regular file the walk found (its device and inode). A descriptor in
// blocking mode, or -1 with the reason in `problem`: a file that is no
// longer the one found reads as changed while being read.
int open_member_file(const pack_entry& entry, std::string& problem);

// Makes the entry's member into the sink: pack_status::OK; pack_status::INPUT_ERROR when
// the file cannot be read and pack_status::WARNING when a GIF cannot be converted
// (the reason in `problem`); or the sink's status.
pack_status produce_member(const pack_entry& entry, const byte_sink& sink, std::string& problem);

// Scans a GIF entry and sets its member size to the stored-GIF stream's.
pack_status plan_gif_member(pack_entry& entry, std::string& problem);

}  // namespace qelpack
