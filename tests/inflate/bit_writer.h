#pragma once
// A tiny deflate bit writer for crafting exact streams: raw fields least
// significant bit first, Huffman codes most significant bit first, canonical
// codes from lengths, fixed-code symbols and dynamic block headers.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace inflate_harness {

struct bit_writer {
    std::string bytes;
    uint32_t pending = 0;
    int pending_bits = 0;

    // A field of `count` bits, least significant first.
    void field(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            pending |= ((value >> i) & 1u) << pending_bits;
            if (++pending_bits == 8) {
                bytes.push_back(static_cast<char>(pending));
                pending = 0;
                pending_bits = 0;
            }
        }
    }
    // A Huffman code of `length` bits, most significant first.
    void code(uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) field((value >> i) & 1u, 1);
    }
    void ones(int count) {
        for (int i = 0; i < count; ++i) field(1, 1);
    }
    void to_byte_boundary() {
        while (pending_bits != 0) field(0, 1);
    }
    void raw_bytes(const std::string& data) {
        to_byte_boundary();
        bytes += data;
    }
    std::string finish() {
        to_byte_boundary();
        return bytes;
    }

    void block_header(bool last, int type) {
        field(last ? 1 : 0, 1);
        field(static_cast<uint32_t>(type), 2);
    }
    void stored_block(bool last, const std::string& data) {
        block_header(last, 0);
        to_byte_boundary();
        field(static_cast<uint32_t>(data.size()), 16);
        field(static_cast<uint32_t>(~data.size()) & 0xFFFF, 16);
        bytes += data;
    }
};

// Canonical codes (most significant bit first) for the given lengths.
inline std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths) {
    int count[16] = {};
    for (int l : lengths) ++count[l];
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + static_cast<uint32_t>(count[bits - 1])) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    return codes;
}

struct huffman_code {
    std::vector<int> lengths;
    std::vector<uint32_t> codes;
    explicit huffman_code(std::vector<int> l) : lengths(std::move(l)), codes(canonical_codes(lengths)) {}
    void put(bit_writer& w, int symbol) const { w.code(codes[static_cast<size_t>(symbol)], lengths[static_cast<size_t>(symbol)]); }
};

inline const huffman_code& fixed_literal_code() {
    static const huffman_code code = [] {
        std::vector<int> l(288);
        for (int s = 0; s < 288; ++s) l[static_cast<size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        return huffman_code(l);
    }();
    return code;
}
inline const huffman_code& fixed_distance_code() {
    static const huffman_code code(std::vector<int>(32, 5));
    return code;
}

// Lengths 3 to 258 and distances 1 to 32768 as symbol plus extra bits.
struct symbol_with_extra {
    int symbol;
    uint32_t extra;
    int extra_bits;
};
inline symbol_with_extra length_symbol(int length) {
    static const int base[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    int i = 28;
    while (base[i] > length) --i;
    return {257 + i, static_cast<uint32_t>(length - base[i]), extra[i]};
}
inline symbol_with_extra distance_symbol(int distance) {
    int i = 29;
    static const int base[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
                                 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    while (base[i] > distance) --i;
    return {i, static_cast<uint32_t>(distance - base[i]), extra[i]};
}

// Symbols of a block under given literal/length and distance codes.
struct block_coder {
    bit_writer& w;
    const huffman_code& literals;
    const huffman_code& distances;
    void literal(int byte) const { literals.put(w, byte); }
    void text(const std::string& s) const {
        for (unsigned char c : s) literal(c);
    }
    void match(int length, int distance) const {
        symbol_with_extra l = length_symbol(length);
        literals.put(w, l.symbol);
        w.field(l.extra, l.extra_bits);
        symbol_with_extra d = distance_symbol(distance);
        distances.put(w, d.symbol);
        w.field(d.extra, d.extra_bits);
    }
    void end() const { literals.put(w, 256); }
};

// One item of a dynamic header's code-length sequence: a symbol 0 to 18 and
// the value of its repeat bits (16: 2 bits, 17: 3 bits, 18: 7 bits).
struct length_item {
    int symbol;
    uint32_t repeat_bits = 0;
};

// The code-length code this writer uses unless told otherwise: lengths
// 0-15 take 5 bits, 16 takes 2, 17 and 18 take 3 (a complete code).
inline std::vector<int> default_code_length_lengths() {
    std::vector<int> l(19, 5);
    l[16] = 2;
    l[17] = 3;
    l[18] = 3;
    return l;
}

// A dynamic block header: the counts, the code-length code's lengths in
// the format's order (all 19 unless `code_length_count` says fewer), and
// the items through that code.
inline void dynamic_header(bit_writer& w, bool last, int literal_count, int distance_count,
                           const std::vector<int>& code_length_lengths, const std::vector<length_item>& items,
                           int code_length_count = 19) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.block_header(last, 2);
    w.field(static_cast<uint32_t>(literal_count - 257), 5);
    w.field(static_cast<uint32_t>(distance_count - 1), 5);
    w.field(static_cast<uint32_t>(code_length_count - 4), 4);
    for (int i = 0; i < code_length_count; ++i)
        w.field(static_cast<uint32_t>(code_length_lengths[static_cast<size_t>(order[i])]), 3);
    huffman_code cl(code_length_lengths);
    for (const length_item& item : items) {
        cl.put(w, item.symbol);
        if (item.symbol == 16) w.field(item.repeat_bits, 2);
        if (item.symbol == 17) w.field(item.repeat_bits, 3);
        if (item.symbol == 18) w.field(item.repeat_bits, 7);
    }
}

// The items that give these lengths one by one (no repeats).
inline std::vector<length_item> plain_items(const std::vector<int>& literal_lengths,
                                            const std::vector<int>& distance_lengths) {
    std::vector<length_item> items;
    for (int l : literal_lengths) items.push_back({l});
    for (int l : distance_lengths) items.push_back({l});
    return items;
}

inline void dynamic_header(bit_writer& w, bool last, const std::vector<int>& literal_lengths,
                           const std::vector<int>& distance_lengths) {
    dynamic_header(w, last, static_cast<int>(literal_lengths.size()), static_cast<int>(distance_lengths.size()),
                   default_code_length_lengths(), plain_items(literal_lengths, distance_lengths));
}

}  // namespace inflate_harness
