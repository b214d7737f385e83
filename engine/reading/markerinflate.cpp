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
// The tables, the block headers and the narrow symbol loop are deflate's
// own (deflate/deflate.h), so the decoder accepts no more than zlib's inflate
// does: whatever it decodes zlib would have decoded to the same bytes, and
// anything it refuses goes back to zlib, which gives the verdict.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "deflate/deflate.h"
#include "gzipformat.h"
#include "reading/chunkinflate.h"

namespace engine {

namespace {

// A block of the fixed code that holds only its end (BFINAL 0, BTYPE 01 and
// the seven zero bits of code 256), its ten bits as the reader takes them.
constexpr uint64_t EMPTY_FIXED = 2;

constexpr uint64_t MARKER_BITS = 0x8000800080008000ull;  // a marker's bit in each of four symbols
constexpr size_t WIDE_SLACK = 8;                          // symbols a word copy may write past its end

// wideblock()'s fast way (fastsymbols() in deflate/deflate.h): copies eight
// or four symbols at a time, and markers for the unknown window's part. True
// when the block ended there (r says how), false when the rest is the slow
// way's.
bool fastwide(Bits& b, const uint32_t* lit, const uint32_t* dist, uint16_t* base, uint16_t*& out,
              const uint16_t* end, size_t* mark, Block& r) {
    if (b.pos + 8 > b.size || end - out < static_cast<ptrdiff_t>(MAX_MATCH + WIDE_SLACK)) return false;
    auto copy = [base, mark](uint16_t*& o, size_t len, size_t d) {
        size_t p = static_cast<size_t>(o - base);
        if (d > p) {
            // Into the unknown window: markers for its part, the rest from
            // the chunk's start.
            if (d > p + WINDOW) return false;
            size_t k = std::min(len, d - p);
            size_t at = WINDOW - (d - p);
            for (size_t j = 0; j < k; ++j) o[j] = static_cast<uint16_t>(MARKER + at + j);
            for (size_t j = k; j < len; ++j) o[j] = base[j - k];
            *mark = p + len;
            o += len;
            return true;
        }
        const uint16_t* src = o - d;
        uint16_t* t = o;
        uint16_t* const copyend = o + len;
        uint64_t any = 0;
        if (d >= 8) {
            do {
                uint64_t w0, w1;
                std::memcpy(&w0, src, 8);
                std::memcpy(&w1, src + 4, 8);
                std::memcpy(t, &w0, 8);
                std::memcpy(t + 4, &w1, 8);
                any |= w0 | w1;
                t += 8;
                src += 8;
            } while (t < copyend);
        } else if (d >= 4) {
            do {
                uint64_t w;
                std::memcpy(&w, src, 8);
                std::memcpy(t, &w, 8);
                any |= w;
                t += 4;
                src += 4;
            } while (t < copyend);
        } else {
            for (size_t j = 0; j < len; ++j) {
                t[j] = src[j];
                any |= t[j];
            }
        }
        // The mark may stand past the last marker (a copy's last symbols
        // need not be markers, and a word copy reads past the copy's end):
        // it only keeps the symbols wide for longer. Looking for the last
        // one would cost text, whose copies nearly all hold one, a pass
        // over every copy.
        if (any & MARKER_BITS) *mark = p + len;
        o = copyend;
        return true;
    };
    return fastsymbols(b, lit, dist, out, end - (MAX_MATCH + WIDE_SLACK), copy, r);
}

// The symbols of one Huffman block into wide symbols after an unknown window;
// *mark receives the position just past the last marker written. B_FULL with
// b before the next symbol.
Block wideblock(Bits& b, const uint32_t* lit, const uint32_t* dist, uint16_t* base, uint16_t*& out,
                const uint16_t* end, size_t* mark) {
    uint16_t* o = out;
    Block r;
    if (fastwide(b, lit, dist, base, o, end, mark, r)) {
        out = o;
        return r;
    }
    for (;;) {
        // Full before a symbol is read, so that the block can go on from
        // here in bytes.
        if (end - o < static_cast<ptrdiff_t>(MAX_MATCH)) { r = B_FULL; break; }
        if (b.overrun()) { r = B_NOINPUT; break; }
        b.refill();
        Symbol sym;
        readsymbol(b, lit, dist, sym);
        unsigned kind = sym.kind;
        if (kind == K_LIT) {
            *o++ = static_cast<uint16_t>(sym.literal);
            continue;
        }
        if (kind != K_LEN) { r = kind == K_EOB ? B_END : B_FAILED; break; }
        size_t len = sym.length, d = sym.distance;
        size_t pos = static_cast<size_t>(o - base);
        if (d > pos + WINDOW) { r = B_FAILED; break; }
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
    BlockHeader h;
    return readblockheader(b, d, h);
}

uint32_t le32(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

long memberheader(const ChunkInput& in, size_t at) {
    namespace gz = kelp::gzip;
    if (at >= in.size) return -1;
    const unsigned char* p = in.data + at;
    size_t have = in.size - at;
    // Fewer bytes than the magic and the method that match as far as they
    // go may be a header that the chunk cuts.
    static const unsigned char magic[3] = {gz::ID1, gz::ID2, gz::CM_DEFLATE};
    if (have < 3) return std::memcmp(p, magic, have) == 0 ? -1 : 0;
    if (!gz::ismember(p, have)) return 0;
    gz::MemorySource source(p, have);
    gz::Header h;
    if (gz::readfixed(source, h) != gz::Read::Ok) return -1;  // fewer than ten bytes
    // Reserved flags (zlib refuses them) and a header CRC are the sequential
    // path's.
    if (h.flags & (gz::FRESERVED | gz::FHCRC)) return 0;
    gz::Read r = gz::readfields(source, h, nullptr, false);
    if (r == gz::Read::Short) return -1;
    return r == gz::Read::Ok ? static_cast<long>(h.length) : 0;
}

void decodechunk(Inflater& d, const ChunkInput& in, uint64_t from, bool member, const unsigned char* window,
                 size_t windowlength, uint64_t stop, const ChunkRoom& room, ChunkResult& r, LateWindow* late) {
    r.end = ChunkEnd::Failed;
    r.resolved = false;
    r.widecrc = 0;
    r.from = r.stop = from;
    r.frommember = member;
    r.inmember = true;
    r.storedat = UINT64_MAX;
    r.storedfinal = false;
    r.wide = r.narrow = r.members = 0;
    r.tailcrc = 0;
    Bits b(in.data, in.size);
    uint16_t* const w = reinterpret_cast<uint16_t*>(room.data);
    uint16_t* wo = w;
    const uint16_t* wend = w + (room.size > WINDOW ? (room.size - WINDOW) / 2 : 0);
    size_t mark = 0;
    unsigned char* oend = room.data + room.size;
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
    // Bytes from here on, once the window is known: the wide symbols become
    // the bytes they stand for in place, at the room's start. Taken only
    // with a full window's worth of them, which are then all the history
    // the rest may copy from.
    // A window that the symbols reach past (damaged data, a false start) is
    // not asked for again: its emit meets the same marker and hands the rest
    // to the sequential decoder.
    bool lateworse = false;
    auto lateknown = [&](bool wait) {
        size_t k = static_cast<size_t>(wo - w), length;
        if (!late || lateworse || k < WINDOW) return false;
        const unsigned char* known = late->window(from, member, wait, &length);
        if (!known) return false;
        if (!resolvemarkers(w, k, known, length, room.data)) {
            lateworse = true;
            return false;
        }
        n = room.data;
        o = n + k;
        hist = n;
        wo = w;
        wide = false;
        return true;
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
            // Empty blocks of the fixed code (pigz byte-aligns its blocks
            // with them) are passed over: the block finder does not look for
            // them, and the next chunk begins at the block after them.
            b.refill();
            if ((b.buf & 0x3FF) == EMPTY_FIXED && at + 10 <= static_cast<uint64_t>(in.size) * 8) {
                b.consume(10);
                continue;
            }
            // The block found there must begin as a block can: a false start
            // rarely lasts through a second header.
            end = nextheader(b, d) ? ChunkEnd::Boundary : ChunkEnd::Failed;
            r.stop = at;
            break;
        }
        if (wide && lateknown(false)) {
            // The window came: bytes from here on.
        } else if (wide && static_cast<size_t>(wo - w) - mark >= WINDOW) {
            narrownow();
            for (size_t i = 0; i < WINDOW; ++i) n[i - WINDOW] = static_cast<unsigned char>(wo[i - WINDOW]);
            hist = n - WINDOW;
        }
        BlockHeader head;
        if (!readblockheader(b, d, head)) {
            end = b.overrun() ? ChunkEnd::NoInput : ChunkEnd::Failed;
            break;
        }
        bool final = head.final;
        Block rc = B_END;
        if (head.type == 0) {
            unsigned len = static_cast<unsigned>(head.stored);
            uint64_t byte = b.position() / 8;
            if (at == from && !member) {
                r.storedat = byte - 4;
                r.storedfinal = final;
            }
            if (byte + len > in.size) { end = ChunkEnd::NoInput; break; }
            const unsigned char* src = in.data + byte;
            if (wide && static_cast<size_t>(wend - wo) < len && !lateknown(true)) { end = ChunkEnd::TooLarge; break; }
            if (wide) {
                for (unsigned i = 0; i < len; ++i) wo[i] = src[i];
                wo += len;
            } else {
                if (static_cast<size_t>(oend - o) < len) { end = ChunkEnd::TooLarge; break; }
                std::memcpy(o, src, len);
                o += len;
            }
            b.seek((byte + len) * 8);
        } else {
            if (!wide) {
                rc = narrowblock(b, head.lit, head.dist, o, hist, oend, nullptr);
            } else {
                rc = wideblock(b, head.lit, head.dist, w, wo, wend, &mark);
                // The rest of the block in bytes, once the window is known.
                if (rc == B_FULL && lateknown(true)) rc = narrowblock(b, head.lit, head.dist, o, hist, oend, nullptr);
            }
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
