#pragma once
#include <array>
#include <cstdint>

namespace unqel {

// The deflate format's fixed numbers (RFC 1951, sections 3.2.5 to 3.2.7).

constexpr unsigned END_OF_BLOCK_SYMBOL = 256;
constexpr unsigned FIRST_LENGTH_SYMBOL = 257;
constexpr unsigned LENGTH_SYMBOLS = 29;        // 257 to 285
constexpr unsigned MEANINGFUL_DISTANCES = 30;  // 0 to 29
constexpr unsigned MAX_MATCH_LENGTH = 258;
constexpr unsigned MAX_LENGTH_EXTRA_BITS = 5;
constexpr unsigned MAX_DISTANCE_EXTRA_BITS = 13;

constexpr std::array<uint16_t, LENGTH_SYMBOLS> LENGTH_BASES = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, LENGTH_SYMBOLS> LENGTH_EXTRA_BITS = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

constexpr std::array<uint16_t, MEANINGFUL_DISTANCES> DISTANCE_BASES = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, MEANINGFUL_DISTANCES> DISTANCE_EXTRA_BITS = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic header gives the code-length code's lengths.
constexpr std::array<uint8_t, 19> CODE_LENGTH_ORDER = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Code-length symbols 16 to 18: repeat the previous length, or zeros.
constexpr unsigned REPEAT_PREVIOUS = 16;
constexpr unsigned REPEAT_ZERO_SHORT = 17;
constexpr unsigned REPEAT_ZERO_LONG = 18;

// Most lengths a dynamic header can give: 288 literal/length, 32 distance.
constexpr unsigned MAX_HEADER_LENGTHS = 288 + 32;

}  // namespace unqel
