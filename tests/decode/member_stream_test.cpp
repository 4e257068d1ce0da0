// A stored member pulled against the same member pushed through the decode
// stage: over sources cut into runs of every kind of size (each refill
// overwriting the run before), read in reads of every kind of size, with
// and without an output limit, the same bytes, verdict, CRC and the same
// window left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/member_data.h"
#include "decode/member_stream.h"
#include "support/archive_builder.h"
#include "support/run_source.h"

namespace {

using namespace unqel;
using test_support::run_source;

// Takes whatever it is given and answers go_on to each write, so the push ends by the end of its
// input or by the output limit, not by the sink.
struct joined_sink final : member_sink {
    std::string bytes;
    sink_step write(const uint8_t* b, uint32_t n) override {
        bytes.append(reinterpret_cast<const char*>(b), n);
        return sink_step::go_on;
    }
};

// The top byte of a 32-bit multiply-and-add series. The seed is fixed, so a shorter string is a
// prefix of a longer one; two calls do not give independent bytes.
std::string bytes_of(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 5;
    for (char& c : s) c = static_cast<char>((x = x * 69069 + 1) >> 24);
    return s;
}

TEST(MemberStream, AStoredMemberPulledGivesAndLeavesWhatThePushGives) {
    const std::string data = bytes_of(9 * WINDOW_SIZE + 4321);
    // Dropping 17 bytes leaves exactly WINDOW_SIZE. Without that shift the earlier window would
    // equal the member's own first window, because bytes_of restarts from the same seed, and old
    // bytes could pass for new ones.
    const std::string earlier = bytes_of(WINDOW_SIZE + 17).substr(17);   // the window before the member
    for (size_t run : {size_t{1000}, size_t{WINDOW_SIZE}, size_t{WINDOW_SIZE + 1}, size_t{3 * WINDOW_SIZE - 7},
                       size_t{8 * WINDOW_SIZE}}) {
        for (size_t read_size : {size_t{1}, size_t{1000}, size_t{WINDOW_SIZE}, size_t{3 * WINDOW_SIZE + 5}}) {
            // Both finite limits lie under the member's 9 * WINDOW_SIZE + 4321 bytes, so both must
            // end in too_long: one falls 3 bytes into a window, the other exactly between two
            // windows.
            for (uint64_t limit : {UINT64_MAX, uint64_t{4 * WINDOW_SIZE + 3}, uint64_t{9 * WINDOW_SIZE}}) {
                // Reads of one byte take a call per byte of the member, so they are tried with one
                // run size instead of five.
                if (read_size == 1 && run != 1000) continue;
                SCOPED_TRACE(testing::Message() << "runs of " << run << ", reads of " << read_size << ", limit "
                                                << limit);
                member_request request;
                request.method = 0;
                request.crc32 = test_support::crc32_of(data);
                request.output_limit = limit;

                // The two decodings start from equal copies of the earlier window, each in its own
                // buffer, because each writes its window and the results are compared at the end.
                std::vector<uint8_t> push_window(earlier.begin(), earlier.end());
                request.window = push_window.data();
                run_source push_input(data, run);
                joined_sink pushed;
                auto push_decoder = std::make_unique<inflater>();
                const decode_result want = decode_member_data(request, push_input.source, pushed, *push_decoder, {});

                std::vector<uint8_t> pull_window(earlier.begin(), earlier.end());
                // The same request serves the pull; just the window pointer moves, which leaves
                // push_window as the push left it.
                request.window = pull_window.data();
                run_source pull_input(data, run);
                auto pull_decoder = std::make_unique<inflater>();
                member_stream stream;
                ASSERT_TRUE(begin_member_stream(stream, request, pull_input.source, *pull_decoder));
                std::string pulled;
                std::vector<uint8_t> buffer(read_size);
                size_t got;
                // A read of 0 bytes ends the loop but does not say why, so `ended` and the result
                // are checked after it.
                while ((got = read_member_stream(stream, buffer.data(), read_size)) > 0)
                    pulled.append(reinterpret_cast<const char*>(buffer.data()), got);

                ASSERT_TRUE(stream.ended);
                EXPECT_EQ(stream.result.status, want.status);
                EXPECT_EQ(stream.result.bytes_written, want.bytes_written);
                EXPECT_EQ(stream.result.crc, want.crc);
                EXPECT_TRUE(pulled == pushed.bytes);
                EXPECT_TRUE(pull_window == push_window);
                EXPECT_EQ(want.status, limit == UINT64_MAX ? decode_status::ok : decode_status::too_long);
            }
        }
    }
}

}  // namespace
