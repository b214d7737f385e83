// The index of a parallel gzip member: its layout is in gzindex.h.
#include "gzindex.h"

#include <cstring>

namespace engine {

namespace {

constexpr unsigned char SI1 = 'K', SI2 = 'G';
constexpr unsigned char VERSION = 1;
constexpr unsigned char FTEXT = 1, FEXTRA = 4, FNAME = 8, FCOMMENT = 16;

// Where the zero-terminated strings after the extra field end (the name and
// the comment the flags announce), or 0 when one runs past the n bytes.
size_t afterstrings(const unsigned char* head, size_t n, size_t at) {
    for (unsigned char flag : {FNAME, FCOMMENT}) {
        if (!(head[3] & flag)) continue;
        const void* zero = at < n ? std::memchr(head + at, 0, n - at) : nullptr;
        if (!zero) return 0;
        at = static_cast<size_t>(static_cast<const unsigned char*>(zero) - head) + 1;
    }
    return at;
}

void put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t get16(const unsigned char* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
uint32_t get32(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The most compressed bytes source bytes can take in a chunk of ours: stored
// blocks at worst, 5 bytes of framing per block of at least a few thousand
// bytes, and the empty stored block that ends the chunk. Generous on purpose:
// it only refuses entries no writer of ours could have given.
uint64_t worstcase(uint64_t source, uint64_t chunks) { return source + source / 64 + 64 * chunks; }

} // namespace

uint64_t GzIndex::unitlength(size_t e) const {
    uint64_t unit = static_cast<uint64_t>(chunk) * group;
    uint64_t begin = unit * e;
    return length - begin < unit ? length - begin : unit;
}

bool planindex(uint64_t length, uint32_t chunk, GzIndex& index) {
    uint64_t chunks = length / chunk + (length % chunk != 0);
    if (chunks < 2) return false;
    uint64_t group = (chunks + GZINDEX_MAX_ENTRIES - 1) / GZINDEX_MAX_ENTRIES;
    if (group * chunk > GZINDEX_MAX_UNIT || worstcase(group * chunk, group) > UINT32_MAX) return false;
    index.chunk = chunk;
    index.group = static_cast<uint32_t>(group);
    index.length = length;
    index.entries.assign(static_cast<size_t>((chunks + group - 1) / group), 0);
    return true;
}

size_t indexedheadersize(const GzIndex& index) { return 10 + 2 + 4 + GZINDEX_FIELD + 4 * index.entries.size(); }

void writeindexedheader(const unsigned char base[10], const GzIndex& index, bool filled, unsigned char* out) {
    size_t field = GZINDEX_FIELD + 4 * index.entries.size();
    std::memcpy(out, base, 10);
    out[3] |= FEXTRA;
    put16(out + 10, static_cast<uint32_t>(4 + field));
    out[12] = SI1;
    out[13] = SI2;
    put16(out + 14, static_cast<uint32_t>(field));
    unsigned char* f = out + 16;
    f[0] = filled ? VERSION : 0;
    put32(f + 1, index.chunk);
    put32(f + 5, index.group);
    put32(f + 9, static_cast<uint32_t>(index.length));
    put32(f + 13, static_cast<uint32_t>(index.length >> 32));
    put32(f + 17, static_cast<uint32_t>(index.entries.size()));
    for (size_t e = 0; e < index.entries.size(); ++e) put32(f + GZINDEX_FIELD + 4 * e, filled ? index.entries[e] : 0);
}

bool readindex(const unsigned char* head, size_t n, GzIndex& index, size_t* start) {
    if (n < 12 || head[0] != 0x1F || head[1] != 0x8B || head[2] != 8 ||
        (head[3] & ~(FTEXT | FNAME | FCOMMENT)) != FEXTRA)
        return false;
    size_t xlen = get16(head + 10);
    if (n < 12 + xlen) return false;
    const unsigned char* p = head + 12;
    const unsigned char* end = p + xlen;
    while (end - p >= 4) {
        size_t len = get16(p + 2);
        if (static_cast<size_t>(end - p - 4) < len) return false;  // a subfield runs past the field
        const unsigned char* f = p + 4;
        p = f + len;
        if (f[-4] != SI1 || f[-3] != SI2) continue;
        if (len < GZINDEX_FIELD || f[0] != VERSION) return false;
        index.chunk = get32(f + 1);
        index.group = get32(f + 5);
        index.length = get32(f + 9) | static_cast<uint64_t>(get32(f + 13)) << 32;
        uint32_t count = get32(f + 17);
        if (index.chunk == 0 || index.group == 0 || count > GZINDEX_MAX_ENTRIES ||
            len != GZINDEX_FIELD + 4 * static_cast<size_t>(count))
            return false;
        // No writer of ours groups so much; refusing it keeps the sums below
        // within 64 bits.
        if (static_cast<uint64_t>(index.chunk) * index.group > GZINDEX_MAX_UNIT) return false;
        uint64_t chunks = index.chunks();
        uint64_t group = index.group;
        if (chunks < 2 || (chunks + group - 1) / group != count) return false;
        index.entries.resize(count);
        for (size_t e = 0; e < count; ++e) {
            index.entries[e] = get32(f + GZINDEX_FIELD + 4 * e);
            uint64_t source = index.unitlength(e);
            if (index.entries[e] == 0 || index.entries[e] > worstcase(source, group)) return false;
        }
        *start = afterstrings(head, n, 12 + xlen);
        return *start != 0;
    }
    return false;
}

} // namespace engine
