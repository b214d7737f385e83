// gzip's format: the reader and writer of headers and our index's subfield.
// The layout is in gzipformat.h.
#include "gzipformat.h"

#include <cstring>

namespace kelp {
namespace gzip {

namespace {

// Feeds the header's bytes to the CRC in runs rather than one call a byte.
class HeaderCrc {
public:
    explicit HeaderCrc(Crc32 crc) : crc_(crc) {}
    void add(unsigned char b) {
        if (!crc_) return;
        if (n_ == sizeof pending_) flush();
        pending_[n_++] = b;
    }
    void add(const unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) add(p[i]);
    }
    uint32_t value() {
        flush();
        return sum_;
    }

private:
    void flush() {
        if (crc_) sum_ = crc_(sum_, pending_, n_);
        n_ = 0;
    }
    Crc32 crc_;
    uint32_t sum_ = 0;
    unsigned char pending_[256];
    size_t n_ = 0;
};

// The next byte of the header, counted in h.length and given to the CRC; -1
// at the end.
int take(ByteSource& in, Header& h, HeaderCrc& crc) {
    int b = in.next();
    if (b < 0) return -1;
    ++h.length;
    crc.add(static_cast<unsigned char>(b));
    return b;
}

// A zero-terminated string of the header, into out when it is given.
bool zeroended(ByteSource& in, Header& h, HeaderCrc& crc, std::string* out) {
    if (out) out->clear();
    for (;;) {
        int b = take(in, h, crc);
        if (b < 0) return false;
        if (b == 0) return true;
        if (out) *out += static_cast<char>(b);
    }
}

} // namespace

Read readfixed(ByteSource& in, Header& h) {
    unsigned char f[FIXED];
    for (h.length = 0; h.length < FIXED; ++h.length) {
        int c = in.next();
        if (c < 0) return Read::NotGzip;
        f[h.length] = static_cast<unsigned char>(c);
    }
    if (f[0] != ID1 || f[1] != ID2) return Read::NotGzip;
    h.method = f[2];
    h.flags = f[3];
    h.mtime = getle32(f + 4);
    h.xfl = f[8];
    h.os = f[9];
    return h.method == CM_DEFLATE ? Read::Ok : Read::Method;
}

Read readfields(ByteSource& in, Header& h, Crc32 crc, bool keep) {
    HeaderCrc sum(h.flags & FHCRC ? crc : nullptr);
    unsigned char fixed[FIXED];
    putfixed(h, fixed);
    sum.add(fixed, FIXED);
    h.extra.clear();
    h.name.clear();
    h.comment.clear();
    if (h.flags & FEXTRA) {
        int lo = take(in, h, sum), hi = lo < 0 ? -1 : take(in, h, sum);
        if (hi < 0) return Read::Short;
        for (int n = lo | hi << 8; n > 0; --n) {
            int b = take(in, h, sum);
            if (b < 0) return Read::Short;
            if (keep) h.extra.push_back(static_cast<unsigned char>(b));
        }
    }
    if ((h.flags & FNAME) && !zeroended(in, h, sum, keep ? &h.name : nullptr)) return Read::Short;
    if ((h.flags & FCOMMENT) && !zeroended(in, h, sum, keep ? &h.comment : nullptr)) return Read::Short;
    if (h.flags & FHCRC) {
        uint32_t expected = sum.value() & 0xFFFF;
        int lo = in.next(), hi = lo < 0 ? -1 : in.next();
        h.length += (lo >= 0) + (hi >= 0);
        if (hi < 0) return Read::Short;
        if (crc && static_cast<uint32_t>(lo | hi << 8) != expected) return Read::BadCrc;
    }
    return Read::Ok;
}

Read readheader(ByteSource& in, Header& h, Crc32 crc) {
    Read r = readfixed(in, h);
    if (r != Read::Ok) return r;
    if (h.flags & FRESERVED) return Read::Reserved;
    return readfields(in, h, crc, true);
}

const unsigned char* findsubfield(const unsigned char* field, size_t n, unsigned char si1, unsigned char si2,
                                  size_t* length) {
    const unsigned char* p = field;
    const unsigned char* end = field + n;
    while (end - p >= 4) {
        size_t len = getle16(p + 2);
        if (static_cast<size_t>(end - p - 4) < len) return nullptr;  // runs past the field
        if (p[0] == si1 && p[1] == si2) {
            *length = len;
            return p + 4;
        }
        p += 4 + len;
    }
    return nullptr;
}

void putfixed(const Header& h, unsigned char out[FIXED]) {
    out[0] = ID1;
    out[1] = ID2;
    out[2] = h.method;
    out[3] = h.flags;
    putle32(out + 4, h.mtime);
    out[8] = h.xfl;
    out[9] = h.os;
}

size_t headersize(const Header& h) {
    size_t n = FIXED;
    if (h.flags & FEXTRA) n += 2 + h.extra.size();
    if (h.flags & FNAME) n += h.name.size() + 1;
    if (h.flags & FCOMMENT) n += h.comment.size() + 1;
    if (h.flags & FHCRC) n += 2;
    return n;
}

void putheader(const Header& h, unsigned char* out, Crc32 crc) {
    unsigned char* p = out;
    putfixed(h, p);
    p += FIXED;
    if (h.flags & FEXTRA) {
        putle16(p, static_cast<uint32_t>(h.extra.size()));
        if (!h.extra.empty()) std::memcpy(p + 2, h.extra.data(), h.extra.size());
        p += 2 + h.extra.size();
    }
    auto zeroended = [&p](const std::string& s) {
        std::memcpy(p, s.c_str(), s.size() + 1);
        p += s.size() + 1;
    };
    if (h.flags & FNAME) zeroended(h.name);
    if (h.flags & FCOMMENT) zeroended(h.comment);
    if (h.flags & FHCRC) putle16(p, crc(0, out, static_cast<size_t>(p - out)) & 0xFFFF);
}

void putsubfield(unsigned char* out, unsigned char si1, unsigned char si2, size_t length) {
    out[0] = si1;
    out[1] = si2;
    putle16(out + 2, static_cast<uint32_t>(length));
}

uint64_t Index::unitlength(size_t e) const {
    uint64_t unit = static_cast<uint64_t>(chunk) * group;
    uint64_t begin = unit * e;
    return length - begin < unit ? length - begin : unit;
}

void putindex(const Index& index, bool filled, unsigned char* out) {
    putsubfield(out, INDEX_SI1, INDEX_SI2, INDEX_FIELD + 4 * index.entries.size());
    unsigned char* f = out + 4;
    f[0] = filled ? INDEX_VERSION : 0;
    putle32(f + 1, index.chunk);
    putle32(f + 5, index.group);
    putle32(f + 9, static_cast<uint32_t>(index.length));
    putle32(f + 13, static_cast<uint32_t>(index.length >> 32));
    putle32(f + 17, static_cast<uint32_t>(index.entries.size()));
    for (size_t e = 0; e < index.entries.size(); ++e) putle32(f + INDEX_FIELD + 4 * e, filled ? index.entries[e] : 0);
}

bool indexof(const Header& h, Index& index) {
    if ((h.flags & ~(FTEXT | FNAME | FCOMMENT)) != FEXTRA || h.length > INDEX_HEAD_MAX) return false;
    size_t len = 0;
    const unsigned char* f = findsubfield(h.extra.data(), h.extra.size(), INDEX_SI1, INDEX_SI2, &len);
    if (!f || len < INDEX_FIELD || f[0] != INDEX_VERSION) return false;
    index.chunk = getle32(f + 1);
    index.group = getle32(f + 5);
    index.length = getle32(f + 9) | static_cast<uint64_t>(getle32(f + 13)) << 32;
    uint32_t count = getle32(f + 17);
    if (index.chunk == 0 || index.group == 0 || count > INDEX_MAX_ENTRIES ||
        len != INDEX_FIELD + 4 * static_cast<size_t>(count))
        return false;
    // No writer of ours groups so much; refusing it keeps the sums below
    // within 64 bits.
    if (static_cast<uint64_t>(index.chunk) * index.group > INDEX_MAX_UNIT) return false;
    uint64_t chunks = index.chunks();
    uint64_t group = index.group;
    if (chunks < 2 || (chunks + group - 1) / group != count) return false;
    index.entries.resize(count);
    for (size_t e = 0; e < count; ++e) {
        index.entries[e] = getle32(f + INDEX_FIELD + 4 * e);
        if (index.entries[e] == 0 || index.entries[e] > indexworstcase(index.unitlength(e), group)) return false;
    }
    return true;
}

} // namespace gzip
} // namespace kelp
