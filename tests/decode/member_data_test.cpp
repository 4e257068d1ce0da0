// The decode stage on its own: pieces, window and CRC of the stored copy
// over sources cut into runs of every kind of size, and a sink's stop or the
// size limit ending the decoding with only a run's worth of input taken.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/member_data.h"
#include "decode/sinks.h"
#include "support/archive_builder.h"
#include "support/run_source.h"

namespace {

using namespace unqel;
using test_support::run_source;

struct piece_sink final : member_sink {
    std::vector<std::string> pieces;
    size_t stop_at = 0;   // the piece that answers stop (0: none)
    sink_step write(const uint8_t* bytes, uint32_t n) override {
        pieces.emplace_back(reinterpret_cast<const char*>(bytes), n);
        return pieces.size() == stop_at ? sink_step::stop : sink_step::go_on;
    }
};

std::string bytes_of(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 11;
    for (char& c : s) c = static_cast<char>((x = x * 69069 + 1) >> 24);
    return s;
}

TEST(DecodeStage, StoredCopyPiecesAndWindowWhateverTheRuns) {
    const std::string data = bytes_of(5 * WINDOW_SIZE + 1234);
    // What the window must hold at the end: the last WINDOW_SIZE bytes in
    // their circular places (the dictionary's zeros where none came).
    std::string expected_window(WINDOW_SIZE, '\0');
    for (size_t i = 0; i < data.size(); ++i) expected_window[i % WINDOW_SIZE] = data[i];
    for (size_t run : {size_t{1000}, size_t{WINDOW_SIZE}, size_t{WINDOW_SIZE + 1}, size_t{3 * WINDOW_SIZE - 7},
                       size_t{8 * WINDOW_SIZE}}) {
        run_source input(data, run);
        piece_sink sink;
        auto decoder = std::make_unique<inflater>();
        std::vector<uint8_t> window(WINDOW_SIZE, 0);
        member_request request;
        request.method = 0;
        request.crc32 = test_support::crc32_of(data);
        request.window = window.data();
        const decode_result result = decode_member_data(request, input.source, sink, *decoder, {});
        EXPECT_EQ(result.status, decode_status::ok) << run;
        EXPECT_EQ(result.bytes_written, data.size()) << run;
        ASSERT_EQ(sink.pieces.size(), 6u) << run;
        std::string joined;
        for (size_t i = 0; i < sink.pieces.size(); ++i) {
            EXPECT_EQ(sink.pieces[i].size(), i < 5 ? WINDOW_SIZE : 1234u) << run;
            joined += sink.pieces[i];
        }
        EXPECT_TRUE(joined == data) << run;
        EXPECT_TRUE(std::string(window.begin(), window.end()) == expected_window) << run;
    }
}

TEST(DecodeStage, AStopOrTheLimitEndsTheDecodingWithinARun) {
    const std::string data = bytes_of(40 * WINDOW_SIZE);
    const std::string deflated = test_support::raw_deflate(data, 1);
    const struct {
        const char* what;
        uint16_t method;
        size_t stop_at;
        uint64_t limit;
        decode_status status;
        size_t pieces;
    } cases[] = {
        {"stored, stop at 1", 0, 1, UINT64_MAX, decode_status::stopped, 1},
        {"stored, stop at 4", 0, 4, UINT64_MAX, decode_status::stopped, 4},
        {"deflated, stop at 1", 8, 1, UINT64_MAX, decode_status::stopped, 1},
        {"deflated, stop at 4", 8, 4, UINT64_MAX, decode_status::stopped, 4},
        {"deflated, limit 3 windows", 8, 0, 3 * WINDOW_SIZE, decode_status::too_long, 3},
        {"stored, limit 10 bytes", 0, 0, 10, decode_status::too_long, 0},
    };
    const size_t run = 2 * WINDOW_SIZE;
    for (const auto& c : cases) {
        const std::string& input_bytes = c.method == 0 ? data : deflated;
        run_source input(input_bytes, run);
        piece_sink sink;
        sink.stop_at = c.stop_at;
        auto decoder = std::make_unique<inflater>();
        std::vector<uint8_t> window(WINDOW_SIZE, 0);
        member_request request;
        request.method = c.method;
        request.crc32 = test_support::crc32_of(data);
        request.window = window.data();
        request.output_limit = c.limit;
        const decode_result result = decode_member_data(request, input.source, sink, *decoder, {});
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(sink.pieces.size(), c.pieces) << c.what;
        // Input is taken a run at a time, and no run past the one in hand
        // when the decoding ended (a deflated window takes less than a run
        // of these bytes, which hardly compress).
        EXPECT_LE(input.handed, (c.pieces + 2) * WINDOW_SIZE + run) << c.what;
        EXPECT_LT(input.handed, input_bytes.size()) << c.what;
    }
}

}  // namespace
