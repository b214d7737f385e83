// The marker decoder: deflate data decoded from any block boundary of a
// chunk, for the parallel decoder (paralleldecode.cpp). Owns nothing but its
// tables (Inflater, one per decoding thread); reads only the chunk's input
// and writes only the room it is given.
//
// Until its own output reaches a full window, a chunk that begins with an
// unknown window decodes into 16-bit symbols: a byte, or MARKER plus the
// position in the unknown window of the byte a reference copies. A copy of a
// marker is the same marker. Once the last WINDOW symbols hold no marker, the
// rest of the chunk refers only to its own bytes: they are copied into the
// window before the narrow room and decoding goes on in bytes. A chunk that
// begins at a member's header, or with a known window, is narrow from the
// start.
//
// The decoder accepts no more than zlib's inflate does: the same limits on
// code lengths (over-subscribed codes, incomplete ones but for a single
// code of one bit, a repeat with nothing to repeat, a missing end-of-block
// code), on symbols and on distances, so that whatever it decodes zlib would
// have decoded to the same bytes; anything it refuses goes back to zlib,
// which gives the verdict.
#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "reading/chunkinflate.h"
#include "reading/inflatebits.h"

namespace engine {

namespace {

const uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t DIST_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t CODE_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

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

} // namespace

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
    uint8_t subbits[1 << 10] = {0};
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

namespace {

enum Block { B_END, B_FAILED, B_FULL, B_NOINPUT };

// The symbols of one Huffman block into bytes; hist is the earliest byte a
// reference may reach.
Block narrowblock(Bits& b, const uint32_t* lit, const uint32_t* dist, unsigned char*& out, const unsigned char* hist,
                  const unsigned char* end) {
    unsigned char* o = out;
    Block r;
    for (;;) {
        if (b.overrun()) { r = B_NOINPUT; break; }
        b.refill();
        uint32_t e = lit[b.buf & LIT_MASK];
        if (tkind(e) == K_SUB) {
            b.consume(LIT_ROOT);
            e = lit[tvalue(e) + (b.buf & ((1u << textra(e)) - 1))];
        }
        b.consume(tbits(e));
        unsigned kind = tkind(e);
        if (kind == K_LIT) {
            if (o >= end) { r = B_FULL; break; }
            *o++ = static_cast<unsigned char>(tvalue(e));
            continue;
        }
        if (kind != K_LEN) { r = kind == K_EOB ? B_END : B_FAILED; break; }
        size_t len = tvalue(e) + (b.buf & ((1u << textra(e)) - 1));
        b.consume(textra(e));
        e = dist[b.buf & DIST_MASK];
        if (tkind(e) == K_SUB) {
            b.consume(DIST_ROOT);
            e = dist[tvalue(e) + (b.buf & ((1u << textra(e)) - 1))];
        }
        b.consume(tbits(e));
        if (tkind(e) != K_LEN) { r = B_FAILED; break; }
        size_t d = tvalue(e) + (b.buf & ((1u << textra(e)) - 1));
        b.consume(textra(e));
        if (d > static_cast<size_t>(o - hist)) { r = B_FAILED; break; }
        if (static_cast<size_t>(end - o) < len) { r = B_FULL; break; }
        const unsigned char* s = o - d;
        if (d >= 8) {
            unsigned char* stop = o + len;
            do {
                std::memcpy(o, s, 8);
                o += 8;
                s += 8;
            } while (o < stop);
            o = stop;
        } else if (d == 1) {
            std::memset(o, *s, len);
            o += len;
        } else {
            for (size_t j = 0; j < len; ++j) o[j] = s[j];
            o += len;
        }
    }
    out = o;
    return r;
}

// The symbols of one Huffman block into wide symbols after an unknown window;
// *mark receives the position just past the last marker written.
Block wideblock(Bits& b, const uint32_t* lit, const uint32_t* dist, uint16_t* base, uint16_t*& out,
                const uint16_t* end, size_t* mark) {
    uint16_t* o = out;
    Block r;
    for (;;) {
        if (b.overrun()) { r = B_NOINPUT; break; }
        b.refill();
        uint32_t e = lit[b.buf & LIT_MASK];
        if (tkind(e) == K_SUB) {
            b.consume(LIT_ROOT);
            e = lit[tvalue(e) + (b.buf & ((1u << textra(e)) - 1))];
        }
        b.consume(tbits(e));
        unsigned kind = tkind(e);
        if (kind == K_LIT) {
            if (o >= end) { r = B_FULL; break; }
            *o++ = static_cast<uint16_t>(tvalue(e));
            continue;
        }
        if (kind != K_LEN) { r = kind == K_EOB ? B_END : B_FAILED; break; }
        size_t len = tvalue(e) + (b.buf & ((1u << textra(e)) - 1));
        b.consume(textra(e));
        e = dist[b.buf & DIST_MASK];
        if (tkind(e) == K_SUB) {
            b.consume(DIST_ROOT);
            e = dist[tvalue(e) + (b.buf & ((1u << textra(e)) - 1))];
        }
        b.consume(tbits(e));
        if (tkind(e) != K_LEN) { r = B_FAILED; break; }
        size_t d = tvalue(e) + (b.buf & ((1u << textra(e)) - 1));
        b.consume(textra(e));
        size_t pos = static_cast<size_t>(o - base);
        if (d > pos + WINDOW) { r = B_FAILED; break; }
        if (static_cast<size_t>(end - o) < len) { r = B_FULL; break; }
        ptrdiff_t from = static_cast<ptrdiff_t>(pos) - static_cast<ptrdiff_t>(d);
        size_t j = 0;
        if (from < 0) {
            // The part before the chunk: markers for the window's bytes.
            size_t k = std::min(len, static_cast<size_t>(-from));
            for (; j < k; ++j) o[j] = static_cast<uint16_t>(MARKER + (from + static_cast<ptrdiff_t>(j + WINDOW)));
            *mark = pos + k;
        }
        unsigned any = 0;
        for (size_t i = j; i < len; ++i) {
            uint16_t v = base[from + static_cast<ptrdiff_t>(i)];
            o[i] = v;
            any |= v;
        }
        if (any & MARKER) {
            size_t i = len;
            while (o[i - 1] < MARKER) --i;
            *mark = pos + i;
        }
        o += len;
    }
    out = o;
    return r;
}

// Whether a block header that the decoder would take begins where b stands
// (b is left as it was; the dynamic tables are not).
bool nextheader(Bits b, Inflater& d) {
    b.refill();
    unsigned type = static_cast<unsigned>(b.buf >> 1) & 3;
    b.consume(3);
    if (type == 3) return false;
    if (type == 2) return readdynamic(b, d, false);
    if (type == 1) return true;
    b.consume(b.count & 7);
    b.refill();
    return (b.buf & 0xFFFF) == (~(b.buf >> 16) & 0xFFFF);
}

uint32_t le32(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

long memberheader(const ChunkInput& in, size_t at) {
    if (at >= in.size) return -1;
    const unsigned char* p = in.data + at;
    size_t have = in.size - at;
    static const unsigned char magic[3] = {0x1F, 0x8B, 0x08};
    for (size_t i = 0; i < 3; ++i) {
        if (i >= have) return -1;
        if (p[i] != magic[i]) return 0;
    }
    if (have < 10) return -1;
    unsigned flags = p[3];
    if (flags & 0xE2) return 0;  // reserved flags (zlib refuses them), or a header CRC
    size_t n = 10;
    if (flags & 4) {
        if (have < n + 2) return -1;
        n += 2 + (p[n] | static_cast<size_t>(p[n + 1]) << 8);
    }
    for (unsigned flag = 8; flag <= 16; flag <<= 1) {
        if (!(flags & flag)) continue;
        while (n < have && p[n] != 0) ++n;
        if (n >= have) return -1;
        ++n;
    }
    if (n > have) return -1;
    return static_cast<long>(n);
}

void decodechunk(Inflater& d, const ChunkInput& in, uint64_t from, bool member, const unsigned char* window,
                 size_t windowlength, uint64_t stop, const ChunkRoom& room, ChunkResult& r) {
    r.end = ChunkEnd::Failed;
    r.from = r.stop = from;
    r.frommember = member;
    r.inmember = true;
    r.storedat = UINT64_MAX;
    r.storedfinal = false;
    r.wide = r.narrow = r.members = 0;
    r.tailcrc = 0;
    Bits b(in);
    uint16_t* const w = reinterpret_cast<uint16_t*>(room.data);
    uint16_t* wo = w;
    const uint16_t* wend = w + (room.size > WINDOW ? (room.size - WINDOW) / 2 : 0);
    size_t mark = 0;
    const unsigned char* oend = room.data + room.size;
    unsigned char* n = room.data + std::min(room.size, WINDOW);
    unsigned char* o = n;
    const unsigned char* hist = n;
    bool wide = false;
    // Narrow from here on: the narrow bytes begin past the wide symbols and
    // room for a window.
    auto narrownow = [&]() {
        size_t used = static_cast<size_t>(wo - w) * 2;
        n = o = room.data + std::min(room.size, used + WINDOW);
        hist = o;
        wide = false;
    };
    size_t piece = 0;
    if (member) {
        long h = memberheader(in, static_cast<size_t>(from / 8));
        if (h <= 0) {
            r.end = h < 0 ? ChunkEnd::NoInput : ChunkEnd::Failed;
            return;
        }
        b.seek((from / 8 + static_cast<uint64_t>(h)) * 8);
    } else {
        if (window) {
            std::memcpy(n - windowlength, window, windowlength);
            hist = n - windowlength;
        } else {
            wide = true;
        }
        b.seek(from);
    }
    ChunkEnd end;
    for (;;) {
        uint64_t at = b.position();
        if (at > static_cast<uint64_t>(in.size) * 8) { end = ChunkEnd::NoInput; break; }
        if (at >= stop) {
            // The block found there must begin as a block can: a false start
            // rarely lasts through a second header.
            end = nextheader(b, d) ? ChunkEnd::Boundary : ChunkEnd::Failed;
            r.stop = at;
            break;
        }
        if (wide && static_cast<size_t>(wo - w) - mark >= WINDOW) {
            narrownow();
            for (size_t i = 0; i < WINDOW; ++i) n[i - WINDOW] = static_cast<unsigned char>(wo[i - WINDOW]);
            hist = n - WINDOW;
        }
        b.refill();
        bool final = b.buf & 1;
        unsigned type = static_cast<unsigned>(b.buf >> 1) & 3;
        b.consume(3);
        Block rc = B_END;
        if (type == 0) {
            b.consume(b.count & 7);
            b.refill();
            unsigned len = static_cast<unsigned>(b.buf & 0xFFFF), nlen = static_cast<unsigned>(b.buf >> 16) & 0xFFFF;
            b.consume(32);
            if (len != (~nlen & 0xFFFF)) { end = ChunkEnd::Failed; break; }
            uint64_t byte = b.position() / 8;
            if (at == from && !member) {
                r.storedat = byte - 4;
                r.storedfinal = final;
            }
            if (byte + len > in.size) { end = ChunkEnd::NoInput; break; }
            const unsigned char* src = in.data + byte;
            if (wide) {
                if (static_cast<size_t>(wend - wo) < len) { end = ChunkEnd::TooLarge; break; }
                for (unsigned i = 0; i < len; ++i) wo[i] = src[i];
                wo += len;
            } else {
                if (static_cast<size_t>(oend - o) < len) { end = ChunkEnd::TooLarge; break; }
                std::memcpy(o, src, len);
                o += len;
            }
            b.seek((byte + len) * 8);
        } else if (type == 3) {
            end = ChunkEnd::Failed;
            break;
        } else {
            const uint32_t* lit = d.fixedlit;
            const uint32_t* dist = d.fixeddist;
            if (type == 2) {
                if (!readdynamic(b, d, false)) {
                    end = b.overrun() ? ChunkEnd::NoInput : ChunkEnd::Failed;
                    break;
                }
                lit = d.lit;
                dist = d.dist;
            }
            rc = wide ? wideblock(b, lit, dist, w, wo, wend, &mark) : narrowblock(b, lit, dist, o, hist, oend);
        }
        if (rc != B_END) {
            end = rc == B_FULL ? ChunkEnd::TooLarge : rc == B_NOINPUT ? ChunkEnd::NoInput : ChunkEnd::Failed;
            break;
        }
        if (b.position() > static_cast<uint64_t>(in.size) * 8) { end = ChunkEnd::NoInput; break; }
        if (!final) continue;
        // The member's trailer, then another member or the data's end.
        uint64_t byte = (b.position() + 7) / 8;
        if (byte + 8 > in.size) { end = ChunkEnd::NoInput; break; }
        if (r.members == MAX_MEMBER_ENDS) { end = ChunkEnd::TooLarge; break; }
        if (wide) narrownow();
        size_t length = static_cast<size_t>(o - n);
        r.ends[r.members++] = {length, le32(in.data + byte), le32(in.data + byte + 4),
                               static_cast<uint32_t>(libdeflate_crc32(0, n + piece, length - piece))};
        piece = length;
        hist = o;
        size_t next = static_cast<size_t>(byte + 8);
        long h = memberheader(in, next);
        if (h == 0 || (h < 0 && in.last)) {
            end = ChunkEnd::DataEnd;
            r.stop = static_cast<uint64_t>(next) * 8;
            r.inmember = false;
            break;
        }
        if (h < 0) { end = ChunkEnd::NoInput; break; }
        if (static_cast<uint64_t>(next) * 8 >= stop) {
            end = ChunkEnd::Boundary;
            r.stop = static_cast<uint64_t>(next) * 8;
            r.inmember = false;
            break;
        }
        b.seek((static_cast<uint64_t>(next) + static_cast<uint64_t>(h)) * 8);
    }
    r.end = end;
    if (wide) narrownow();
    r.wide = static_cast<size_t>(wo - w);
    r.narrowat = static_cast<size_t>(n - room.data);
    r.narrow = static_cast<size_t>(o - n);
    r.tailcrc = static_cast<uint32_t>(libdeflate_crc32(0, n + piece, r.narrow - piece));
}

} // namespace engine
