#pragma once
// Reading a GIF file (87a or 89a) for packing: every image with its
// descriptor, colour table and pixels in the order the file carries them,
// every extension byte for byte. A scan walks the blocks without decoding
// the pixels and gives the size of the stored-GIF stream; a conversion
// decodes the pixels and hands the whole stream to a sink.
#include <cstdint>
#include <cstdio>
#include <string>

#include "pack/byte_sink.h"

namespace qelpack {

struct gif_scan {
    uint64_t stream_size = 0;   // bytes of the stored-GIF stream
    uint32_t images = 0;
    uint32_t extensions = 0;
};

// Both read from the file's current position and return pack_status::OK;
// pack_status::WARNING when the file is no GIF that can be packed, with the reason
// in `problem`; pack_status::INPUT_ERROR when reading failed (reason in `problem`);
// or the first non-zero status of the sink.
pack_status scan_gif(std::FILE* file, gif_scan& scan, std::string& problem);
pack_status convert_gif(std::FILE* file, const byte_sink& sink, std::string& problem);

}  // namespace qelpack
