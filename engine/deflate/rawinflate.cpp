// The streaming decoder of a raw deflate stream (deflate.h): the blocks one
// after another, each call going as far as its input and its room let it,
// and standing between two calls only where it can go on: before a block's
// header, inside a stored block, or between two symbols of a Huffman block
// (with the rest of a copy that did not fit). Input that runs out inside a
// header or a symbol leaves it unread, so the caller may give more and call
// again from the same bit.
#include <algorithm>

#include "deflate/deflate.h"

namespace engine {

bool rawbegin(RawInflate& z) {
    if (!z.tables && !(z.tables = newinflater())) return false;
    z.where = RawInflate::HEADER;
    z.final = false;
    z.stored = 0;
    z.lit = z.dist = nullptr;
    z.pending = Pending{};
    return true;
}

void rawend(RawInflate& z) {
    freeinflater(z.tables);
    z.tables = nullptr;
}

namespace {

// The block header where b stands. HEADER is left when it was read whole;
// false when zlib refuses it. With its bits past the input, b is put back and
// *more is set.
bool readheader(RawInflate& z, Bits& b, bool* more) {
    Bits before = b;
    BlockHeader h;
    bool ok = readblockheader(b, *z.tables, h);
    // What is refused on bits that are not all there may be only cut short:
    // the caller says which once it knows whether more follows.
    if (!b.within()) {
        b = before;
        *more = true;
        return true;
    }
    if (!ok) return false;
    z.final = h.final;
    z.stored = h.stored;
    z.lit = h.lit;
    z.dist = h.dist;
    z.where = h.type == 0 ? RawInflate::STORED : RawInflate::HUFFMAN;
    return true;
}

} // namespace

Raw rawinflate(RawInflate& z, const unsigned char* in, size_t n, uint64_t* bit, unsigned char** out,
               const unsigned char* hist, unsigned char* end) {
    Bits b(in, n);
    b.seek(*bit);
    unsigned char* o = *out;
    Raw r = Raw::Full;
    // The rest of a copy first: its distance was checked when it was read,
    // and the history given holds it.
    if (z.pending.length) {
        size_t k = std::min(z.pending.length, static_cast<size_t>(end - o));
        const unsigned char* s = o - z.pending.distance;
        for (size_t j = 0; j < k; ++j) o[j] = s[j];
        o += k;
        z.pending.length -= k;
    }
    while (!z.pending.length) {
        if (z.where == RawInflate::DONE) {
            r = Raw::End;
            break;
        }
        if (z.where == RawInflate::HEADER) {
            bool more = false;
            if (!readheader(z, b, &more)) {
                r = Raw::Damaged;
                break;
            }
            if (more) {
                r = Raw::More;
                break;
            }
        }
        if (z.where == RawInflate::STORED) {
            size_t byte = static_cast<size_t>(b.position() / 8);
            size_t k = std::min({z.stored, n - std::min(n, byte), static_cast<size_t>(end - o)});
            std::memcpy(o, in + byte, k);
            o += k;
            z.stored -= k;
            b.seek(static_cast<uint64_t>(byte + k) * 8);
            if (z.stored) {
                r = o == end ? Raw::Full : Raw::More;
                break;
            }
        } else {
            Block rc = narrowblock(b, z.lit, z.dist, o, hist, end, &z.pending);
            if (rc == B_FULL) {
                r = Raw::Full;
                break;
            }
            if (rc == B_NOINPUT) {
                r = Raw::More;
                break;
            }
            if (rc == B_FAILED) {
                r = Raw::Damaged;
                break;
            }
        }
        z.where = z.final ? RawInflate::DONE : RawInflate::HEADER;
    }
    *bit = b.position();
    *out = o;
    return r;
}

} // namespace engine
