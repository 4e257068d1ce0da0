#pragma once
// Where a member's decoded bytes go. The decode stage hands every piece
// (a whole 32 KiB window, or the member's last, shorter one) to write() as
// soon as it is complete; a sink that answers stop ends the decoding there,
// before the next window is decoded. The caller finishes the sink once the
// member's verdict is known: good when every byte was decoded and the CRC
// matched.
#include <cstdint>

namespace unqel {

enum class sink_step { go_on, stop };

struct member_sink {
    virtual sink_step write(const uint8_t* bytes, uint32_t n) = 0;
    virtual void finish(bool good) { static_cast<void>(good); }
    // A sink that checksums the pieces itself (on a thread of its own, off
    // the decoder's) says so; the stage then checksums nothing and takes
    // the CRC-32 of everything handed over from checksum() at its end.
    virtual bool checksums() const { return false; }
    virtual uint32_t checksum() { return 0; }
    virtual ~member_sink() = default;
};

}  // namespace unqel
