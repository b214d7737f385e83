// deflate's own code, once, for every decoder of the engine: the bit reader,
// the table entries of a Huffman code, the code builder, the block-header
// reader and the loop that turns a Huffman block's symbols into bytes
// (huffman.cpp), and the streaming decoder of a raw deflate stream built on
// them (rawinflate.cpp). It includes nothing of the engine but itself.
//
// Every decoder here refuses what zlib's inflate refuses, at the same place:
// HLIT above 286 and HDIST above 30, a code-length repeat with nothing to
// repeat or running past the end, over-subscribed codes, incomplete codes
// (but for a literal/length or distance code of a single one-bit code, and an
// empty distance code, which zlib takes too), a missing end-of-block code,
// the reserved block type, a stored block whose length and complement
// disagree, the symbols 286 and 287 and the distances 30 and 31, and a
// distance that reaches back past what the decoder was given as history.
// Nothing of a refused symbol or header is written, so the bytes before a
// refusal are the bytes zlib gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace engine {

constexpr size_t WINDOW = 32768;     // deflate's window
constexpr size_t MAX_MATCH = 258;    // the longest copy

// RFC 1951's tables: the base and the extra bits of each length symbol (257
// to 285) and distance symbol, and the order in which a dynamic header gives
// the code-length code's lengths.
inline constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                                           33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                                           1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
inline constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr uint8_t CODE_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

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

constexpr unsigned LIT_ROOT = 11, DIST_ROOT = 8, CL_ROOT = 7;
constexpr uint64_t LIT_MASK = (1u << LIT_ROOT) - 1, DIST_MASK = (1u << DIST_ROOT) - 1;
constexpr size_t LIT_TABLE = 4096, DIST_TABLE = 1024, CL_TABLE = 1 << CL_ROOT;

// A decoder's tables; one for each thread that decodes.
struct Inflater {
    uint32_t lit[LIT_TABLE];
    uint32_t dist[DIST_TABLE];
    uint32_t cl[CL_TABLE];
    uint32_t fixedlit[LIT_TABLE];
    uint32_t fixeddist[DIST_TABLE];
};
Inflater* newinflater();
void freeinflater(Inflater* d);

// Bits of `size` bytes of input, least significant first. It never reads
// past them: beyond, it reads zeros, and overrun() says it went more than
// `slack` bytes past the input.
struct Bits {
    static constexpr size_t slack = 16;
    const unsigned char* data;
    size_t size;
    size_t pos = 0;  // the next byte to load
    uint64_t buf = 0;
    unsigned count = 0;

    Bits(const unsigned char* d, size_t n) : data(d), size(n) {}
    uint64_t position() const { return static_cast<uint64_t>(pos) * 8 - count; }
    // Whether every bit consumed so far is one of the input's.
    bool within() const { return position() <= static_cast<uint64_t>(size) * 8; }
    bool overrun() const { return pos > size + slack; }
    // At least 56 bits in buf; every one of them the input's while pos <= size.
    void refill() {
        if (pos + 8 <= size) {
            uint64_t v;
            std::memcpy(&v, data + pos, 8);
            buf |= v << count;
            pos += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56) {
            uint64_t v = pos < size ? data[pos] : 0;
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

// A dynamic block's header from just after its three bits: the tables go to
// d. strict (the block finder) asks for a complete literal/length code too.
bool readdynamic(Bits& b, Inflater& d, bool strict);

// A block's header, as readblockheader() leaves it.
struct BlockHeader {
    bool final;
    unsigned type;   // 0 stored, 1 fixed, 2 dynamic
    size_t stored;   // a stored block's length; b stands at its first byte
    const uint32_t* lit;   // a Huffman block's tables
    const uint32_t* dist;
};

// The block header where b stands, its three bits and the rest, the dynamic
// tables going to d: false when zlib refuses it. A header read on bits past
// the input (Bits::within() says so) may be only cut short.
bool readblockheader(Bits& b, Inflater& d, BlockHeader& h);

// One symbol of a Huffman block: a literal, a copy, the block's end or a
// symbol zlib refuses (K_LIT, K_LEN, K_EOB, K_BAD), read where b stands,
// whose buffer must hold the 48 bits a copy may take.
struct Symbol {
    unsigned kind;
    unsigned literal;
    size_t length, distance;
};
inline void readsymbol(Bits& b, const uint32_t* lit, const uint32_t* dist, Symbol& s) {
    uint32_t e = lit[b.buf & LIT_MASK];
    if (tkind(e) == K_SUB) {
        b.consume(LIT_ROOT);
        e = lit[tvalue(e) + (b.buf & ((1u << textra(e)) - 1))];
    }
    b.consume(tbits(e));
    s.kind = tkind(e);
    s.literal = tvalue(e);
    if (s.kind != K_LEN) return;
    s.length = tvalue(e) + (b.buf & ((1u << textra(e)) - 1));
    b.consume(textra(e));
    e = dist[b.buf & DIST_MASK];
    if (tkind(e) == K_SUB) {
        b.consume(DIST_ROOT);
        e = dist[tvalue(e) + (b.buf & ((1u << textra(e)) - 1))];
    }
    b.consume(tbits(e));
    if (tkind(e) != K_LEN) {
        s.kind = K_BAD;
        return;
    }
    s.distance = tvalue(e) + (b.buf & ((1u << textra(e)) - 1));
    b.consume(textra(e));
}

// A copy that did not fit the room it was decoded into: the rest of it.
struct Pending {
    size_t length = 0;
    size_t distance = 0;
};

enum Block {
    B_END,      // the block's end-of-block code was read
    B_FAILED,   // a symbol or a distance zlib refuses; nothing of it written
    B_FULL,     // no room for the next symbol (with a Pending: for the rest of a copy)
    B_NOINPUT,  // the next symbol needs bits past the input; b and out stand before it
};

// The fast symbol loop of a Huffman block, written once for every kind of
// output: bytes (narrowblock()) and the parallel reader's wide symbols. It
// runs while eight bytes of input can be loaded and o has not passed
// fastend (where any symbol still fits with what a copy may write past
// it), with up to three literals a load. The bit reader lives in locals
// here: stores of output may alias anything, and would make it go through
// memory (through a copy of the reader it measured 8 % slower). copy(o, len,
// distance) writes a copy at o and moves o past it, or refuses the distance
// (false). True when the block ended there, r saying how; false when the
// rest is the caller's (b and o where the loop stopped).
template <class Out, class Copy>
inline bool fastsymbols(Bits& b, const uint32_t* lit, const uint32_t* dist, Out*& out, const Out* fastend,
                        Copy copy, Block& r) {
    Out* o = out;
    const unsigned char* data = b.data;
    const size_t lastload = b.size - 8;
    uint64_t buf = b.buf;
    unsigned count = b.count;
    size_t pos = b.pos;
    bool stop = false;
    while (pos <= lastload && o <= fastend) {
        uint64_t v;
        std::memcpy(&v, data + pos, 8);
        buf |= v << count;
        pos += (63 - count) >> 3;
        count |= 56;
        uint32_t e = lit[buf & LIT_MASK];
        if (tkind(e) == K_LIT) {
            // Each literal of the root table takes at most LIT_ROOT of the
            // 56 bits.
            buf >>= tbits(e);
            count -= tbits(e);
            *o++ = static_cast<Out>(tvalue(e));
            e = lit[buf & LIT_MASK];
            if (tkind(e) != K_LIT) continue;
            buf >>= tbits(e);
            count -= tbits(e);
            *o++ = static_cast<Out>(tvalue(e));
            e = lit[buf & LIT_MASK];
            if (tkind(e) != K_LIT) continue;
            buf >>= tbits(e);
            count -= tbits(e);
            *o++ = static_cast<Out>(tvalue(e));
            continue;
        }
        if (tkind(e) == K_SUB) {
            buf >>= LIT_ROOT;
            count -= LIT_ROOT;
            e = lit[tvalue(e) + (buf & ((1u << textra(e)) - 1))];
        }
        buf >>= tbits(e);
        count -= tbits(e);
        unsigned kind = tkind(e);
        if (kind == K_LIT) {
            *o++ = static_cast<Out>(tvalue(e));
            continue;
        }
        if (kind != K_LEN) {
            r = kind == K_EOB ? B_END : B_FAILED;
            stop = true;
            break;
        }
        // A length and its distance take at most 48 bits.
        size_t len = tvalue(e) + (buf & ((1u << textra(e)) - 1));
        buf >>= textra(e);
        count -= textra(e);
        e = dist[buf & DIST_MASK];
        if (tkind(e) == K_SUB) {
            buf >>= DIST_ROOT;
            count -= DIST_ROOT;
            e = dist[tvalue(e) + (buf & ((1u << textra(e)) - 1))];
        }
        buf >>= tbits(e);
        count -= tbits(e);
        if (tkind(e) != K_LEN) {
            r = B_FAILED;
            stop = true;
            break;
        }
        size_t d = tvalue(e) + (buf & ((1u << textra(e)) - 1));
        buf >>= textra(e);
        count -= textra(e);
        if (!copy(o, len, d)) {
            r = B_FAILED;
            stop = true;
            break;
        }
    }
    b.buf = buf;
    b.count = count;
    b.pos = pos;
    out = o;
    return stop;
}

// The symbols of one Huffman block into bytes at out, up to end; hist is the
// earliest byte a copy may reach. Without a Pending, a copy that does not fit
// ends the block B_FULL with its bits consumed; with one, it is written as far
// as it fits and the rest goes to *pending.
Block narrowblock(Bits& b, const uint32_t* lit, const uint32_t* dist, unsigned char*& out, const unsigned char* hist,
                  unsigned char* end, Pending* pending);

// A raw deflate stream, decoded a piece at a time (rawinflate.cpp): where it
// stands between two calls.
struct RawInflate {
    enum Where { HEADER, STORED, HUFFMAN, DONE };
    Inflater* tables = nullptr;
    Where where = HEADER;
    bool final = false;
    size_t stored = 0;  // bytes left of a stored block
    const uint32_t* lit = nullptr;
    const uint32_t* dist = nullptr;
    Pending pending;
};

enum class Raw {
    End,      // the final block ended
    Full,     // the room is full
    More,     // the input given ended first; the stream stands at a place where
              // it can go on once more input follows
    Damaged,  // the data is not deflate data that zlib takes
};

// Readies z for a new stream (its tables made when it has none); false without memory.
bool rawbegin(RawInflate& z);
void rawend(RawInflate& z);

// Decodes z's stream from bit *bit of the n bytes at in into *out, up to end,
// with the bytes from hist to *out as its history (a copy may reach no
// further back). *bit and *out are moved past what was decoded and written.
Raw rawinflate(RawInflate& z, const unsigned char* in, size_t n, uint64_t* bit, unsigned char** out,
               const unsigned char* hist, unsigned char* end);

} // namespace engine
