// The deflate walker.
//
// Bits are taken from a buffer of one machine word, lowest first, topped up
// to at least HOLD bits (56, or 24 on a 32-bit build) before every step that
// needs many. Past the end of the input the buffer takes zero bytes, at most
// 8 of them, so that the top-up never reads outside the input; the position
// counts them, and a stream whose blocks reach into them ends past its n
// bytes and is refused.
//
// A table entry packs what stepping over a symbol needs:
//   bits 0..7    bits to drop
//   bits 8..11   extra bits to take after those; for a subtable, its index bits
//   bits 12..15  what it is: literals, end-of-block, a copy's length or
//                distance, a subtable; none of them is BAD
//   bits 16..31  the number of literals, the length or distance (its base
//                when extra bits remain), or where a subtable begins
// The walk is bound by the chain from one entry to the bits of the next, so
// the primary table's entries do as much as their bits allow: one entry
// steps over up to three literals whose codes fit its bits together, and a
// length or distance whose extra bits fit as well comes whole. A code longer
// than the primary bits goes through a subtable of the plain table, found by
// its first bits.
//
// The rules of what is refused are those of zlib's inflate, so that the walk
// accepts exactly the streams inflate decodes: the tests hold it to that.
#include "writing/deflatewalk.h"

#include <cstring>

#include "deflate/deflate.h"

namespace engine {

namespace {

enum Kind : uint32_t { BAD = 0, LITERALS = 1 << 12, ENDBLOCK = 2 << 12, COPY = 4 << 12, SUBTABLE = 8 << 12 };

constexpr uint32_t entry(Kind kind, uint32_t value, uint32_t extra) { return value << 16 | kind | extra << 8; }
constexpr unsigned bitsof(uint32_t e) { return e & 0xFF; }
constexpr unsigned extraof(uint32_t e) { return e >> 8 & 0xF; }
constexpr uint32_t valueof(uint32_t e) { return e >> 16; }

// What each symbol of a code stands for, without its code length. Symbols
// 286 and 287 of the literal/length code and 30 and 31 of the distance code
// have codes in the fixed tables but no meaning.
// A copy's length or distance entry drops its code and its extra bits at
// once; the extra bits' value is read from above the code.
uint32_t litlensymbol(unsigned s) {
    if (s < 256) return entry(LITERALS, 1, 0);
    if (s == 256) return entry(ENDBLOCK, 0, 0);
    if (s < 286) return entry(COPY, LENGTH_BASE[s - 257], LENGTH_EXTRA[s - 257]);
    return entry(BAD, 0, 0);
}
uint32_t distsymbol(unsigned s) { return s < 30 ? entry(COPY, DIST_BASE[s], DIST_EXTRA[s]) : entry(BAD, 0, 0); }
uint32_t codelensymbol(unsigned s) { return entry(LITERALS, s, 0); }

// A symbol's entry for a code of len bits: a copy drops its extra bits too.
uint32_t withlength(uint32_t e, unsigned len) { return e | (len + ((e & COPY) ? extraof(e) : 0)); }

enum class Code { Lengths, Other };  // the code-length code, or a code of the data

// Builds the plain table of the canonical code with n symbols of the given
// lengths (0: no code) into table, of capacity entries, with a primary part
// of primary bits. False when the lengths do not make a code zlib takes:
// over-subscribed, or incomplete unless it is a single code of one bit (for
// the data's codes; the code-length code must be complete). A code of no
// symbols at all makes a table that refuses every symbol.
bool buildplain(uint32_t* table, size_t capacity, unsigned primary, const uint8_t* lengths, unsigned n,
                uint32_t (*symbol)(unsigned), Code kind) {
    unsigned count[16] = {};
    for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    unsigned longest = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        left = 2 * left - static_cast<int>(count[len]);
        if (left < 0) return false;
        if (count[len]) longest = len;
    }
    if (longest == 0 && kind == Code::Lengths) return false;  // no code length could ever be read
    if (longest != 0 && left > 0 && (kind == Code::Lengths || longest != 1)) return false;

    std::memset(table, 0, sizeof *table << primary);
    unsigned next[16];
    unsigned code = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    const uint32_t mask = (1u << primary) - 1;
    // Codes longer than the primary bits, found on the first pass and placed
    // on the second once every subtable's size is known.
    struct Long {
        uint16_t symbol, reversed;
        uint8_t length;
    } longcodes[288];
    unsigned longs = 0;
    for (unsigned s = 0; s < n; ++s) {
        unsigned len = lengths[s];
        if (len == 0) continue;
        unsigned c = next[len]++, reversed = 0;
        for (unsigned i = 0; i < len; ++i) reversed |= (c >> i & 1) << (len - 1 - i);
        if (len <= primary) {
            uint32_t e = withlength(symbol(s), len);
            for (unsigned i = reversed; i <= mask; i += 1u << len) table[i] = e;
            continue;
        }
        // The subtable's index bits are the longest of its codes' remaining
        // bits; its place is given on the second pass.
        uint32_t& head = table[reversed & mask];
        unsigned bits = len - primary;
        if (!(head & SUBTABLE) || extraof(head) < bits) head = entry(SUBTABLE, 0, bits) | primary;
        longcodes[longs++] = {static_cast<uint16_t>(s), static_cast<uint16_t>(reversed), static_cast<uint8_t>(len)};
    }
    size_t used = size_t{1} << primary;
    for (unsigned i = 0; i < longs; ++i) {
        uint32_t& head = table[longcodes[i].reversed & mask];
        if (valueof(head) != 0) continue;
        size_t size = size_t{1} << extraof(head);
        if (used + size > capacity || used > 0xFFFF) return false;  // cannot happen with n <= 288
        std::memset(table + used, 0, size * sizeof *table);
        head |= static_cast<uint32_t>(used) << 16;
        used += size;
    }
    for (unsigned i = 0; i < longs; ++i) {
        const Long& l = longcodes[i];
        uint32_t head = table[l.reversed & mask];
        uint32_t* sub = table + valueof(head);
        unsigned len = l.length - primary;
        uint32_t e = withlength(symbol(l.symbol), len);
        for (unsigned j = l.reversed >> primary; j < 1u << extraof(head); j += 1u << len) sub[j] = e;
    }
    return true;
}

// Makes the primary table of the walk from the plain one, entry by entry:
// runs of literals whose codes fit the index's bits together, and copies'
// lengths or distances with the extra bits that the index holds as well.
template <unsigned PRIMARY, unsigned SYMBOLS>
void buildprimary(DeflateWalker::Table<PRIMARY, SYMBOLS>& t) {
    constexpr uint32_t MOST_LITERALS = 3;
    for (uint32_t i = 0; i < 1u << PRIMARY; ++i) {
        uint32_t e = t.plain[i];
        unsigned bits = bitsof(e);
        if (e & LITERALS) {
            uint32_t literals = 1;
            for (; literals < MOST_LITERALS; ++literals) {
                // The index's bits after those taken, as a shorter index: the
                // plain table has every code of that length or less
                // wherever its bits match.
                uint32_t next = t.plain[i >> bits];
                if (!(next & LITERALS) || bitsof(next) > PRIMARY - bits) break;
                bits += bitsof(next);
            }
            e = entry(LITERALS, literals, 0) | bits;
        } else if ((e & COPY) && bits <= PRIMARY) {
            uint32_t extra = i >> (bits - extraof(e)) & ((1u << extraof(e)) - 1);
            e = entry(COPY, valueof(e) + extra, 0) | bits;
        }
        t.primary[i] = e;
    }
}

template <unsigned PRIMARY, unsigned SYMBOLS>
bool buildtable(DeflateWalker::Table<PRIMARY, SYMBOLS>& t, const uint8_t* lengths, unsigned n,
                uint32_t (*symbol)(unsigned)) {
    if (!buildplain(t.plain, sizeof t.plain / sizeof *t.plain, PRIMARY, lengths, n, symbol, Code::Other))
        return false;
    buildprimary(t);
    return true;
}

using Word = size_t;  // the bit buffer: a register of the build's width
constexpr unsigned WORD_BITS = sizeof(Word) * 8;
constexpr unsigned HOLD = WORD_BITS - 8;  // bits at least in the buffer after a top-up
// Whether one top-up holds a whole copy: a length code and its extra bits
// (15 + 5), a distance code and its extra bits (15 + 13).
constexpr bool WIDE = HOLD >= 48;

} // namespace

struct DeflateWalker::Bits {
    const unsigned char* start;
    const unsigned char* p;
    const unsigned char* end;
    Word buffer = 0;  // bits not taken yet, lowest first; above count, the next bits again or 0
    unsigned count = 0;
    size_t past = 0;  // zero bytes taken after the end

    Bits(const unsigned char* data, size_t n) : start(data), p(data), end(data + n) {}

    // Tops the buffer up to at least HOLD bits, and fewer than a word's.
    // False once more than 8 bytes past the end would be needed: the stream
    // has long since overrun.
    bool refill() {
        if (count >= HOLD) return true;
        if (static_cast<size_t>(end - p) >= sizeof(Word)) {
            topup();
            return true;
        }
        for (; count < HOLD; count += 8) {
            if (p < end)
                buffer |= static_cast<Word>(*p++) << count;
            else if (++past > 8)
                return false;
        }
        return true;
    }
    // Tops the buffer up to at least HOLD bits from a whole word; only while
    // one is left. count is below a word's bits: refill keeps it there.
    void topup() {
        Word v;
        std::memcpy(&v, p, sizeof v);
        buffer |= v << count;  // little-endian, as every Windows processor is
        p += (WORD_BITS - 1 - count) >> 3;
        count |= HOLD;
    }
    bool ensure(unsigned n) { return count >= n || refill(); }
    uint32_t peek(unsigned n) const { return static_cast<uint32_t>(buffer) & ((1u << n) - 1); }
    void drop(unsigned n) {
        buffer >>= n;
        count -= n;
    }
    // A copy's length or distance: its value with its extra bits, dropped
    // with its code.
    uint32_t copy(uint32_t e) {
        unsigned extra = extraof(e);
        uint32_t v = valueof(e) + (static_cast<uint32_t>(buffer >> (bitsof(e) - extra)) & ((1u << extra) - 1));
        drop(bitsof(e));
        return v;
    }
    uint32_t take(unsigned n) {
        uint32_t v = peek(n);
        drop(n);
        return v;
    }
    uint64_t position() const { return static_cast<uint64_t>(p - start + past) * 8 - count; }
};

DeflateWalker::DeflateWalker() {
    uint8_t lengths[288];
    for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    buildtable(fixedlitlen_, lengths, 288, litlensymbol);
    std::memset(lengths, 5, 32);
    buildtable(fixeddist_, lengths, 32, distsymbol);
}

// A dynamic block's header, after its first 3 bits: the two codes into
// litlen_ and dist_.
bool DeflateWalker::readcodes(Bits& in) {
    if (!in.refill()) return false;
    unsigned nlitlen = in.take(5) + 257, ndist = in.take(5) + 1, ncodelen = in.take(4) + 4;
    if (nlitlen > 286 || ndist > 30) return false;
    uint8_t lengths[286 + 30] = {};
    for (unsigned i = 0; i < ncodelen; ++i) {
        if (!in.ensure(3)) return false;
        lengths[CODE_ORDER[i]] = static_cast<uint8_t>(in.take(3));
    }
    if (!buildplain(codelen_, sizeof codelen_ / sizeof *codelen_, 7, lengths, 19, codelensymbol, Code::Lengths))
        return false;
    std::memset(lengths, 0, 19);
    const unsigned total = nlitlen + ndist;
    for (unsigned i = 0; i < total;) {
        if (!in.ensure(14)) return false;  // a code of 7 bits, then up to 7 extra
        uint32_t e = codelen_[in.peek(7)];
        in.drop(bitsof(e));
        unsigned symbol = valueof(e), value = 0, repeat;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        if (symbol == 16) {
            if (i == 0) return false;  // nothing to repeat
            value = lengths[i - 1];
            repeat = 3 + in.take(2);
        } else if (symbol == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        if (repeat > total - i) return false;
        std::memset(lengths + i, static_cast<int>(value), repeat);
        i += repeat;
    }
    if (lengths[256] == 0) return false;  // a block that could never end
    return buildtable(litlen_, lengths, nlitlen, litlensymbol) &&
           buildtable(dist_, lengths + nlitlen, ndist, distsymbol);
}

// Steps over a compressed block's symbols up to its end-of-block, adding the
// bytes they stand for to length. Literals alone never end a walk early: the
// limit is looked at with each copy and at the end of the block.
//
// The walk's time goes here, bound by the chain from one entry to the next,
// so the bits are kept in a local copy of in, and while whole words are left
// for every top-up a symbol pair needs, the buffer is topped up at every step
// without a test; near the end of the input each top-up is checked.
template <bool FAST>
DeflateWalker::Ended DeflateWalker::symbols(Bits& from, const LitlenTable& litlen, const DistTable& dist,
                                            uint64_t limit, uint64_t& length) {
    constexpr size_t TOPUPS = WIDE ? 1 : 3;  // in one symbol pair
    Bits in = from;
    uint64_t produced = length;
    Ended ended = Ended::Bad;
    // Room for n more bits.
    auto room = [&in](unsigned n) {
        if (!FAST) return in.ensure(n);
        in.topup();
        return true;
    };
    for (;;) {
        if (FAST && static_cast<size_t>(in.end - in.p) < TOPUPS * sizeof(Word)) {
            ended = Ended::Near;
            break;
        }
        if (!room(WIDE ? 48 : 20)) break;
        uint32_t e = litlen.primary[in.peek(LITLEN_BITS)];
        if (e & SUBTABLE) {
            in.drop(LITLEN_BITS);
            e = litlen.plain[valueof(e) + in.peek(extraof(e))];
        }
        if (e & LITERALS) {
            in.drop(bitsof(e));
            produced += valueof(e);
            continue;
        }
        if (!(e & COPY)) {
            in.drop(bitsof(e));
            if ((e & ENDBLOCK) && produced <= limit) ended = Ended::Block;
            break;
        }
        uint32_t copy = in.copy(e);
        if (!WIDE && !room(15)) break;
        e = dist.primary[in.peek(DIST_BITS)];
        if (e & SUBTABLE) {
            in.drop(DIST_BITS);
            e = dist.plain[valueof(e) + in.peek(extraof(e))];
        }
        if (!(e & COPY)) break;
        uint32_t distance;
        if (WIDE) {
            distance = in.copy(e);
        } else {
            in.drop(bitsof(e) - extraof(e));
            if (!room(13)) break;
            distance = valueof(e) + in.take(extraof(e));
        }
        if (distance > produced) break;  // back past the stream's start
        produced += copy;
        if (produced > limit) break;
    }
    from = in;
    length = produced;
    return ended;
}

bool DeflateWalker::skipsymbols(Bits& in, const LitlenTable& litlen, const DistTable& dist, uint64_t limit,
                                uint64_t& length) {
    Ended ended = symbols<true>(in, litlen, dist, limit, length);
    if (ended == Ended::Near) ended = symbols<false>(in, litlen, dist, limit, length);
    return ended == Ended::Block;
}

bool DeflateWalker::walk(const unsigned char* data, size_t n, uint64_t limit, DeflateEnd* end) {
    Bits in(data, n);
    const uint64_t bits = static_cast<uint64_t>(n) * 8;
    uint64_t length = 0;
    for (;;) {
        if (!in.refill()) return false;
        uint64_t header = in.position();
        bool final = in.take(1) != 0;
        switch (in.take(2)) {
        case 0: {
            in.drop(in.count & 7);  // to the byte boundary: whole bytes were loaded from the start
            if (!in.ensure(16)) return false;
            uint32_t stored = in.take(16);
            if (!in.ensure(16)) return false;
            if (stored != (~in.take(16) & 0xFFFF)) return false;
            length += stored;
            if (length > limit) return false;
            if (stored * 8 < in.count) {
                in.drop(stored * 8);
            } else {
                size_t rest = stored - in.count / 8;
                in.buffer = 0;
                in.count = 0;
                if (rest > static_cast<size_t>(in.end - in.p)) return false;
                in.p += rest;
            }
            break;
        }
        case 1:
            if (!skipsymbols(in, fixedlitlen_, fixeddist_, limit, length)) return false;
            break;
        case 2:
            if (!readcodes(in) || !skipsymbols(in, litlen_, dist_, limit, length)) return false;
            break;
        default: return false;
        }
        if (in.position() > bits) return false;
        if (final) {
            end->final = header;
            end->end = in.position();
            end->length = length;
            return true;
        }
    }
}

} // namespace engine
