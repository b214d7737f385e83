// The block finder: where a chunk of a gzip member's deflate data may begin
// to be decoded without what precedes it, for the parallel decoder
// (paralleldecode.cpp). Owns nothing; reads only the chunk's input, and the
// caller's decoder tables for the trial of a dynamic block's header.
//
// A candidate is a member header, a dynamic-Huffman block whose three codes
// are valid and whose code-length and literal/length codes are complete, or a
// stored block whose length and its complement agree and whose padding bits
// are zero. Blocks with the fixed code are not looked for: three bits say too
// little, and a chunk that has none of the others is decoded again from the
// previous chunk's end. A false candidate costs only time: the decoder's
// trial from it fails, or its end does not meet the previous chunk's.
#include <cstring>

#include "deflate/deflate.h"
#include "reading/chunkinflate.h"

namespace engine {

namespace {

// The Kraft sums, in units of 2^-7, of four 3-bit code lengths at once.
struct Kraft4 {
    uint16_t sums[4096];
    Kraft4() {
        for (unsigned v = 0; v < 4096; ++v) {
            unsigned k = 0;
            for (unsigned i = 0; i < 4; ++i) {
                unsigned len = (v >> (3 * i)) & 7;
                if (len) k += 128u >> len;
            }
            sums[v] = static_cast<uint16_t>(k);
        }
    }
};
const Kraft4 kraft4;

} // namespace

namespace {

// Whether a candidate begins at bit p (see the top of the file).
bool candidate(Inflater& d, const ChunkInput& in, uint64_t p, bool* member) {
    size_t byte = static_cast<size_t>(p / 8);
    unsigned shift = static_cast<unsigned>(p & 7);
    if (shift == 0 && in.data[byte] == 0x1F && memberheader(in, byte) > 0) {
        *member = true;
        return true;
    }
    *member = false;
    uint64_t v;
    std::memcpy(&v, in.data + byte, 8);
    v >>= shift;
    unsigned type = static_cast<unsigned>(v >> 1) & 3;
    if (type == 2) {
        // HLIT and HDIST in range and a complete code-length code (its
        // lengths' Kraft sum exactly 1) before the codes are read.
        if (((v >> 3) & 31) > 29 || ((v >> 8) & 31) > 29) return false;
        unsigned hclen = static_cast<unsigned>((v >> 13) & 15) + 4;
        uint64_t q = p + 17, c;
        std::memcpy(&c, in.data + q / 8, 8);
        c >>= q & 7;
        c &= (uint64_t(1) << (3 * hclen)) - 1;
        const uint16_t* t = kraft4.sums;
        unsigned kraft =
            t[c & 4095] + t[(c >> 12) & 4095] + t[(c >> 24) & 4095] + t[(c >> 36) & 4095] + t[(c >> 48) & 4095];
        if (kraft != 128) return false;
        Bits b(in.data, in.size);
        b.seek(p + 3);
        return readdynamic(b, d, true);
    }
    if (type != 0) return false;
    unsigned pad = static_cast<unsigned>((8 - ((p + 3) & 7)) & 7);
    if ((v >> 3) & ((1u << pad) - 1)) return false;
    size_t q = static_cast<size_t>((p + 3 + pad) / 8);
    if (q + 4 > in.size) return false;
    const unsigned char* s = in.data + q;
    return (s[0] ^ s[2]) == 0xFF && (s[1] ^ s[3]) == 0xFF;
}

// Whether the stored block's length field at byte q holds its complement.
bool lengthpair(const ChunkInput& in, size_t q) {
    if (q + 4 > in.size) return false;
    const unsigned char* s = in.data + q;
    return (s[0] ^ s[2]) == 0xFF && (s[1] ^ s[3]) == 0xFF;
}

} // namespace

// The scan takes SPAN positions at a time: a mask of those whose block type
// bits say dynamic (and whose HLIT is not 30 or 31), to which stored-block
// and member starts are added only when a length field with its complement,
// or a byte 1F, lies where they would need it; each position in the mask is
// then tried in order.
bool findboundary(Inflater& d, const ChunkInput& in, uint64_t from, uint64_t limit, uint64_t* at, bool* member) {
    constexpr unsigned SPAN = 48;
    uint64_t end = static_cast<uint64_t>(in.size) * 8;
    if (limit > end) limit = end;
    for (uint64_t base = from; base < limit; base += SPAN) {
        uint64_t w;
        std::memcpy(&w, in.data + base / 8, 8);
        w >>= base & 7;
        uint64_t span = limit - base < SPAN ? (uint64_t(1) << (limit - base)) - 1 : (uint64_t(1) << SPAN) - 1;
        uint64_t mask = ~(w >> 1) & (w >> 2) & ~((w >> 4) & (w >> 5) & (w >> 6) & (w >> 7));
        size_t first = static_cast<size_t>((base + 3 + 7) / 8), last = static_cast<size_t>((base + SPAN + 2 + 7) / 8);
        for (size_t q = first; q <= last; ++q) {
            if (lengthpair(in, q)) {
                mask |= ~(w >> 1) & ~(w >> 2);
                break;
            }
        }
        for (size_t b = static_cast<size_t>((base + 7) / 8); b * 8 < base + SPAN && b < in.size; ++b)
            if (in.data[b] == 0x1F) mask |= uint64_t(1) << (b * 8 - base);
        mask &= span;
        while (mask) {
            unsigned i = static_cast<unsigned>(__builtin_ctzll(mask));
            mask &= mask - 1;
            if (candidate(d, in, base + i, member)) {
                *at = base + i;
                return true;
            }
        }
    }
    return false;
}

} // namespace engine
