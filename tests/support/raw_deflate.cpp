/*
 * Compresses strings into raw deflate data through one shared function, which the public functions
 * call with a strategy, a preset dictionary or a flush interval. Failures it detects abort the
 * test program, so no partial stream is returned.
 */
#include "support/raw_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace test_support {

namespace {

std::string deflate_with(const std::string& data, int level, int strategy, const std::string& dictionary,
                         size_t flush_every) {
    z_stream z{};
    // Negative window bits ask zlib for a 32 KiB window with no header or checksum, the form zip
    // members use.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) std::abort();
    if (!dictionary.empty() && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                                                    static_cast<uInt>(dictionary.size())) != Z_OK)
        std::abort();
    // Room for every flush's empty stored block and the end besides the bound.
    const size_t flushes = flush_every == 0 ? 0 : data.size() / flush_every + 1;
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 * (flushes + 1), '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    size_t at = 0;
    // The body runs once even for empty data, which still needs the Z_FINISH call to make a
    // complete stream.
    do {
        const size_t left = data.size() - at;
        const size_t piece = flush_every == 0 ? left : std::min(flush_every, left);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        z.avail_in = static_cast<uInt>(piece);
        at += piece;
        // Ten bytes in fours go in as 4, 4 and 2, with Z_FINISH on the last. A full flush also
        // forgets earlier data, so later pieces never refer back across it.
        if (deflate(&z, at == data.size() ? Z_FINISH : Z_FULL_FLUSH) == Z_STREAM_ERROR) std::abort();
    } while (at < data.size());
    if (z.avail_in != 0) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

std::string raw_deflate(const std::string& data, int level, int strategy) {
    return deflate_with(data, level, strategy, std::string(), 0);
}

// Matches may reach back into in_front, so a decoder needs those bytes as its preceding output.
std::string raw_deflate_after(const std::string& in_front, const std::string& data, int level) {
    return deflate_with(data, level, Z_DEFAULT_STRATEGY, in_front, 0);
}

std::string raw_deflate_flushed(const std::string& data, int level, size_t flush_every) {
    return deflate_with(data, level, Z_DEFAULT_STRATEGY, std::string(), flush_every);
}

}  // namespace test_support
