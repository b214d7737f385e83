// What the marker decoder (markerinflate.cpp) and the block finder
// (blockfinder.cpp) share: the bit reader over a chunk's input, the table
// entries of a Huffman code and the decoder's tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reading/chunkinflate.h"

namespace engine {

// A table entry: value << 16 | extra << 8 | kind << 5 | bits. A literal's
// value is its byte; a length's or a distance's its base, with extra bits
// after the code; a subtable's its offset in the table, extra its index bits.
enum : unsigned { K_LIT = 0, K_LEN = 1, K_EOB = 2, K_SUB = 3, K_BAD = 4 };
constexpr uint32_t entry(uint32_t value, unsigned extra, unsigned kind, unsigned bits) {
    return value << 16 | extra << 8 | kind << 5 | bits;
}
inline unsigned tbits(uint32_t e) { return e & 31; }
inline unsigned tkind(uint32_t e) { return (e >> 5) & 7; }
inline unsigned textra(uint32_t e) { return (e >> 8) & 15; }
inline unsigned tvalue(uint32_t e) { return e >> 16; }

constexpr unsigned LIT_ROOT = 10, DIST_ROOT = 8, CL_ROOT = 7;
constexpr uint64_t LIT_MASK = (1u << LIT_ROOT) - 1, DIST_MASK = (1u << DIST_ROOT) - 1;
constexpr size_t LIT_TABLE = 2048, DIST_TABLE = 1024, CL_TABLE = 1 << CL_ROOT;

struct Inflater {
    uint32_t lit[LIT_TABLE];
    uint32_t dist[DIST_TABLE];
    uint32_t cl[CL_TABLE];
    uint32_t fixedlit[LIT_TABLE];
    uint32_t fixeddist[DIST_TABLE];
};

// Bits of a chunk's input, least significant first. Past the input and its
// padding it reads zeros without touching memory; overrun() says the reader
// went past the padding.
struct Bits {
    const unsigned char* data;
    size_t size;
    size_t pos = 0;  // the next byte to load
    uint64_t buf = 0;
    unsigned count = 0;

    explicit Bits(const ChunkInput& in) : data(in.data), size(in.size) {}
    uint64_t position() const { return static_cast<uint64_t>(pos) * 8 - count; }
    bool overrun() const { return pos > size + INPUT_PADDING; }
    // At least 56 bits in buf.
    void refill() {
        if (pos + 8 <= size + INPUT_PADDING) {
            uint64_t v;
            std::memcpy(&v, data + pos, 8);
            buf |= v << count;
            pos += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56) {
            uint64_t v = pos < size + INPUT_PADDING ? data[pos] : 0;
            buf |= v << count;
            ++pos;
            count += 8;
        }
    }
    void consume(unsigned n) {
        buf >>= n;
        count -= n;
    }
    void seek(uint64_t bit) {
        pos = static_cast<size_t>(bit / 8);
        buf = 0;
        count = 0;
        refill();
        consume(static_cast<unsigned>(bit & 7));
    }
};

bool readdynamic(Bits& b, Inflater& d, bool strict);

} // namespace engine
