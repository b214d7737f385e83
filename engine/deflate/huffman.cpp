// deflate's tables, its code builder, its block-header reader and its symbol
// loop (deflate.h). They own nothing but what they are given.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "deflate/deflate.h"

namespace engine {

namespace {

uint32_t littemplate(unsigned sym) {
    if (sym < 256) return entry(sym, 0, K_LIT, 0);
    if (sym == 256) return entry(0, 0, K_EOB, 0);
    if (sym < 286) return entry(LENGTH_BASE[sym - 257], LENGTH_EXTRA[sym - 257], K_LEN, 0);
    return entry(0, 0, K_BAD, 0);
}
uint32_t disttemplate(unsigned sym) {
    return sym < 30 ? entry(DIST_BASE[sym], DIST_EXTRA[sym], K_LEN, 0) : entry(0, 0, K_BAD, 0);
}
uint32_t cltemplate(unsigned sym) { return entry(sym, 0, K_LIT, 0); }

unsigned reverse(unsigned code, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; ++i, code >>= 1) r = r << 1 | (code & 1);
    return r;
}

// Builds a two-level table of n code lengths. The codes must not be
// over-subscribed; *complete says whether they fill the code space, *most
// the longest length.
bool buildtable(uint32_t* table, size_t tablesize, unsigned root, const uint8_t* lens, unsigned n,
                uint32_t (*templ)(unsigned), bool* complete, unsigned* most) {
    unsigned count[16] = {0};
    for (unsigned s = 0; s < n; ++s) count[lens[s]]++;
    count[0] = 0;
    int left = 1;
    unsigned max = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        left = (left << 1) - static_cast<int>(count[len]);
        if (left < 0) return false;
        if (count[len]) max = len;
    }
    *complete = left == 0;
    *most = max;
    unsigned next[16];
    unsigned code = 0;
    next[0] = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    const uint32_t bad = entry(0, 0, K_BAD, 0);
    size_t rootsize = size_t(1) << root;
    for (size_t i = 0; i < rootsize; ++i) table[i] = bad;
    uint8_t subbits[size_t(1) << LIT_ROOT] = {0};  // no root is longer than the literal/length one
    unsigned rev[320];
    for (unsigned s = 0; s < n; ++s) {
        unsigned len = lens[s];
        if (!len) continue;
        rev[s] = reverse(next[len]++, len);
        if (len > root) {
            unsigned prefix = rev[s] & (rootsize - 1);
            if (len - root > subbits[prefix]) subbits[prefix] = static_cast<uint8_t>(len - root);
        }
    }
    size_t used = rootsize;
    for (size_t p = 0; p < rootsize; ++p) {
        if (!subbits[p]) continue;
        size_t size = size_t(1) << subbits[p];
        if (used + size > tablesize) return false;
        table[p] = entry(static_cast<uint32_t>(used), subbits[p], K_SUB, root);
        for (size_t i = 0; i < size; ++i) table[used + i] = bad;
        used += size;
    }
    for (unsigned s = 0; s < n; ++s) {
        unsigned len = lens[s];
        if (!len) continue;
        uint32_t e = templ(s);
        if (len <= root) {
            for (size_t i = rev[s]; i < rootsize; i += size_t(1) << len) table[i] = e | len;
        } else {
            unsigned prefix = rev[s] & (rootsize - 1);
            size_t base = tvalue(table[prefix]), size = size_t(1) << subbits[prefix];
            for (size_t i = rev[s] >> root; i < size; i += size_t(1) << (len - root)) table[base + i] = e | (len - root);
        }
    }
    return true;
}

} // namespace

Inflater* newinflater() {
    Inflater* d = new (std::nothrow) Inflater;
    if (!d) return nullptr;
    uint8_t lens[288];
    for (unsigned s = 0; s < 288; ++s) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    bool complete;
    unsigned most;
    buildtable(d->fixedlit, LIT_TABLE, LIT_ROOT, lens, 288, littemplate, &complete, &most);
    for (unsigned s = 0; s < 32; ++s) lens[s] = 5;
    buildtable(d->fixeddist, DIST_TABLE, DIST_ROOT, lens, 32, disttemplate, &complete, &most);
    return d;
}

void freeinflater(Inflater* d) { delete d; }

// A dynamic block's header from just after its three bits: the tables go to
// d. strict (the block finder) asks for a complete literal/length code too.
bool readdynamic(Bits& b, Inflater& d, bool strict) {
    b.refill();
    unsigned hlit = static_cast<unsigned>(b.buf & 31) + 257, hdist = static_cast<unsigned>((b.buf >> 5) & 31) + 1,
             hclen = static_cast<unsigned>((b.buf >> 10) & 15) + 4;
    b.consume(14);
    if (hlit > 286 || hdist > 30) return false;
    uint8_t cl[19] = {0};
    b.refill();
    for (unsigned i = 0; i < hclen; ++i) {
        if (i == 10) b.refill();
        cl[CODE_ORDER[i]] = static_cast<uint8_t>(b.buf & 7);
        b.consume(3);
    }
    bool complete;
    unsigned most;
    if (!buildtable(d.cl, CL_TABLE, CL_ROOT, cl, 19, cltemplate, &complete, &most) || !complete) return false;
    uint8_t lens[286 + 30];
    unsigned total = hlit + hdist;
    // The Kraft sums of the two codes so far, in units of 2^-15: an
    // over-subscribed code is refused as soon as it shows.
    uint32_t kraft[2] = {0, 0};
    auto add = [&](unsigned at, unsigned len, unsigned n) {
        if (!len) return true;
        uint32_t& k = kraft[at >= hlit];
        k += n * (32768u >> len);
        return k <= 32768u;
    };
    for (unsigned i = 0; i < total;) {
        b.refill();
        uint32_t e = d.cl[b.buf & ((1u << CL_ROOT) - 1)];
        b.consume(tbits(e));
        unsigned sym = tvalue(e);
        if (sym < 16) {
            if (!add(i, sym, 1)) return false;
            lens[i++] = static_cast<uint8_t>(sym);
            continue;
        }
        unsigned rep;
        uint8_t val = 0;
        if (sym == 16) {
            if (i == 0) return false;
            val = lens[i - 1];
            rep = 3 + static_cast<unsigned>(b.buf & 3);
            b.consume(2);
        } else if (sym == 17) {
            rep = 3 + static_cast<unsigned>(b.buf & 7);
            b.consume(3);
        } else {
            rep = 11 + static_cast<unsigned>(b.buf & 127);
            b.consume(7);
        }
        if (i + rep > total) return false;
        // A repeat may run from the one code into the other.
        for (unsigned j = 0; j < rep; ++j)
            if (!add(i + j, val, 1)) return false;
        std::memset(lens + i, val, rep);
        i += rep;
    }
    if (b.overrun() || lens[256] == 0) return false;
    if (!buildtable(d.lit, LIT_TABLE, LIT_ROOT, lens, hlit, littemplate, &complete, &most)) return false;
    if (!complete && (strict || most != 1)) return false;
    if (!buildtable(d.dist, DIST_TABLE, DIST_ROOT, lens + hlit, hdist, disttemplate, &complete, &most)) return false;
    if (!complete && most > 1) return false;
    return true;
}

bool readblockheader(Bits& b, Inflater& d, BlockHeader& h) {
    b.refill();
    h.final = b.buf & 1;
    h.type = static_cast<unsigned>(b.buf >> 1) & 3;
    b.consume(3);
    if (h.type == 0) {
        b.consume(b.count & 7);
        b.refill();
        unsigned len = static_cast<unsigned>(b.buf & 0xFFFF), nlen = static_cast<unsigned>(b.buf >> 16) & 0xFFFF;
        b.consume(32);
        h.stored = len;
        return len == (~nlen & 0xFFFF);
    }
    if (h.type == 1) {
        h.lit = d.fixedlit;
        h.dist = d.fixeddist;
        return true;
    }
    h.lit = d.lit;
    h.dist = d.dist;
    return h.type == 2 && readdynamic(b, d, false);
}

namespace {

// What the fast loop's copies may write past a copy's end: sixteen bytes at a
// time where the distance allows.
constexpr size_t COPY_SLACK = 16;

// A copy of len bytes from d bytes back, byte by byte, as copies may overlap
// what they write.
inline void copybytes(unsigned char* o, size_t d, size_t len) {
    const unsigned char* s = o - d;
    for (size_t j = 0; j < len; ++j) o[j] = s[j];
}

} // namespace

Block narrowblock(Bits& b, const uint32_t* lit, const uint32_t* dist, unsigned char*& out, const unsigned char* hist,
                  unsigned char* end, Pending* pending) {
    unsigned char* o = out;
    Block r;
    for (;;) {
        // The fast way while eight bytes of input can be loaded and any
        // symbol fits with the bytes a word copy may write past it.
        if (b.pos + 8 <= b.size && end - o >= static_cast<ptrdiff_t>(MAX_MATCH + COPY_SLACK)) {
            auto copy = [hist](unsigned char*& t, size_t len, size_t d) {
                if (d > static_cast<size_t>(t - hist)) return false;
                const unsigned char* s = t - d;
                unsigned char* const copyend = t + len;
                if (d >= 16) {
                    do {
                        std::memcpy(t, s, 16);
                        t += 16;
                        s += 16;
                    } while (t < copyend);
                } else if (d >= 8) {
                    do {
                        std::memcpy(t, s, 8);
                        t += 8;
                        s += 8;
                    } while (t < copyend);
                } else if (d == 1) {
                    std::memset(t, *s, len);
                } else {
                    // Eight bytes at a time, of which the first d are right:
                    // the copy's own bytes repeat every d.
                    unsigned char* u = t;
                    do {
                        uint64_t w;
                        std::memcpy(&w, s, 8);
                        std::memcpy(u, &w, 8);
                        u += d;
                        s += d;
                    } while (u < copyend);
                }
                t = copyend;
                return true;
            };
            if (fastsymbols(b, lit, dist, o, end - (MAX_MATCH + COPY_SLACK), copy, r)) break;
            continue;
        }
        b.refill();
        // Near the end of the input or of the room: one symbol at a time,
        // given up whole when its bits run past the input.
        if (o == end) {
            r = B_FULL;
            break;
        }
        Bits before = b;
        Symbol sym{};
        readsymbol(b, lit, dist, sym);
        unsigned kind = sym.kind;
        size_t len = sym.length, d = sym.distance;
        if (!b.within()) {
            b = before;
            r = B_NOINPUT;
            break;
        }
        if (kind == K_LIT) {
            *o++ = static_cast<unsigned char>(sym.literal);
            continue;
        }
        if (kind != K_LEN) {
            r = kind == K_EOB ? B_END : B_FAILED;
            break;
        }
        if (d > static_cast<size_t>(o - hist)) {
            r = B_FAILED;
            break;
        }
        size_t room = static_cast<size_t>(end - o);
        if (len > room) {
            if (!pending) {
                r = B_FULL;
                break;
            }
            copybytes(o, d, room);
            o += room;
            pending->length = len - room;
            pending->distance = d;
            r = B_FULL;
            break;
        }
        copybytes(o, d, len);
        o += len;
    }
    out = o;
    return r;
}

} // namespace engine
