// A walk over a raw deflate stream (RFC 1951) that finds where its final
// block begins and where the stream ends, without decoding its data: block
// headers are parsed and every symbol is stepped over by table lookups, with
// no window and no output. The parallel writer needs only those two places to
// join independent chunks into one stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// Where a deflate stream's last block lies, in bits from its first byte's
// lowest bit.
struct DeflateEnd {
    uint64_t final = 0;   // where the final block's 3-bit header begins
    uint64_t end = 0;     // just past the final block
    uint64_t length = 0;  // bytes the stream decodes to
};

// The walker's decoding tables, rebuilt for every block of dynamic codes and
// kept from stream to stream: one walker per thread. About 120 KiB; allocate
// it rather than keep it on a stack.
class DeflateWalker {
public:
    DeflateWalker();

    // Walks the stream in data[0, n). True when it is a valid deflate stream
    // whose final block ends within those n bytes and that decodes to at most
    // limit bytes; *end then says where the final block lies. False for
    // anything a decoder would refuse (a reserved block type, stored lengths
    // that disagree, code lengths that are over-subscribed or incomplete, a
    // code missing end-of-block, a symbol outside the code, a distance back
    // past the stream's start), for a stream that needs more than n bytes,
    // and for one that decodes to more than limit. The bytes after the end
    // are not looked at. Takes time in proportion to n and the symbols, never
    // to limit.
    bool walk(const unsigned char* data, size_t n, uint64_t limit, DeflateEnd* end);

    // A code's tables: the primary one that the walk indexes by the next
    // PRIMARY bits, whose entries may stand for several literals or for a
    // symbol with its extra bits, and the plain one of one symbol an entry,
    // with a subtable for each group of codes longer than PRIMARY bits.
    template <unsigned PRIMARY, unsigned SYMBOLS>
    struct Table {
        static constexpr size_t SUBTABLES = SYMBOLS * (size_t{1} << (15 - PRIMARY));
        uint32_t primary[size_t{1} << PRIMARY];
        uint32_t plain[(size_t{1} << PRIMARY) + SUBTABLES];
    };
    static constexpr unsigned LITLEN_BITS = 10, DIST_BITS = 9;
    using LitlenTable = Table<LITLEN_BITS, 288>;
    using DistTable = Table<DIST_BITS, 32>;

private:
    struct Bits;
    bool readcodes(Bits& in);
    bool skipsymbols(Bits& in, const LitlenTable& litlen, const DistTable& dist, uint64_t limit, uint64_t& length);
    enum class Ended { Block, Bad, Near };  // at end-of-block, refused, near the input's end
    template <bool FAST>
    Ended symbols(Bits& in, const LitlenTable& litlen, const DistTable& dist, uint64_t limit, uint64_t& length);

    LitlenTable litlen_, fixedlitlen_;
    DistTable dist_, fixeddist_;
    uint32_t codelen_[1u << 7];
};

} // namespace engine
