// gzip's file format (RFC 1952), written down once for the engine, the
// control and kelpcli: its constants, the little-endian helpers, the one
// reader and writer of a member's header (every flag, the extra field's
// subfields) and our index's subfield. Plain C++ over bytes: no system call,
// no compression library, so that every program of the tree (and kelpcli's
// shipped source) can build it as it is.
//
// A member is a header, a deflate stream and an 8-byte trailer (the data's
// CRC-32 and its length modulo 2^32). The header is ten fixed bytes (ID1 ID2
// CM FLG, MTIME, XFL, OS), then what FLG announces, in this order: the extra
// field (FEXTRA: a 16-bit length and that many bytes of subfields, each a
// two-byte id, a 16-bit length and its data), the name (FNAME) and the
// comment (FCOMMENT), both zero-terminated ISO 8859-1, and the low 16 bits of
// the CRC-32 of every header byte before them (FHCRC).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelp {
namespace gzip {

constexpr unsigned char ID1 = 0x1F, ID2 = 0x8B, CM_DEFLATE = 8;
enum : unsigned char { FTEXT = 1, FHCRC = 2, FEXTRA = 4, FNAME = 8, FCOMMENT = 16, FRESERVED = 0xE0 };
constexpr size_t FIXED = 10;   // the header's fixed bytes
constexpr size_t TRAILER = 8;  // CRC-32 and length
// The smallest member: the fixed header, an empty final block (2 bytes) and
// the trailer.
constexpr size_t EMPTY_MEMBER = FIXED + 2 + TRAILER;
constexpr size_t EXTRA_MAX = 65535;  // the extra field's bytes, at most

inline uint32_t getle16(const unsigned char* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
inline uint32_t getle32(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void putle16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void putle32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The header's MTIME for a Windows file time (100 ns since 1601, as its two
// halves make it): seconds since 1970, or 0 (none) for a time before 1970 or
// past what 32 bits hold.
inline uint32_t mtimeof(uint64_t filetime) {
    constexpr uint64_t kEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns since 1601
    uint64_t seconds = filetime > kEpoch ? (filetime - kEpoch) / 10000000ULL : 0;
    return seconds <= UINT32_MAX ? static_cast<uint32_t>(seconds) : 0;
}

// True when the n bytes at p begin a gzip member's magic and method, 1F 8B 08.
inline bool ismember(const unsigned char* p, size_t n) {
    return n >= 3 && p[0] == ID1 && p[1] == ID2 && p[2] == CM_DEFLATE;
}

// A member's header as read or to be written. The fields after the fixed
// part count only where flags announce them.
struct Header {
    unsigned char method = CM_DEFLATE;
    unsigned char flags = 0;
    uint32_t mtime = 0;                // seconds since 1970; 0: none
    unsigned char xfl = 0, os = 255;   // 255: unknown system
    std::vector<unsigned char> extra;  // FEXTRA: the field's bytes, without its length
    std::string name, comment;         // FNAME, FCOMMENT: ISO 8859-1 bytes, without the zero
    uint64_t length = 0;               // set by the reader: the bytes the header took
};

// Where the reader takes its bytes from: next() is the next byte, or -1 at
// the end (a source that can fail keeps that to itself and also gives -1).
class ByteSource {
public:
    virtual int next() = 0;

protected:
    ~ByteSource() = default;
};

// The n bytes at p as a source.
class MemorySource final : public ByteSource {
public:
    MemorySource(const unsigned char* p, size_t n) : p_(p), n_(n) {}
    int next() override { return at_ < n_ ? p_[at_++] : -1; }

private:
    const unsigned char* p_;
    size_t n_, at_ = 0;
};

// A CRC-32 continued from crc over n bytes, as zlib's crc32() computes it:
// the header CRC is checked and written through one, so that this module
// carries no CRC of its own.
using Crc32 = uint32_t (*)(uint32_t crc, const unsigned char* p, size_t n);

enum class Read {
    Ok,
    NotGzip,   // fewer than ten bytes, or not 1F 8B
    Method,    // 1F 8B and a method other than deflate (in method)
    Reserved,  // a reserved flag is set (readheader only)
    Short,     // the bytes ended inside the fields the flags announce
    BadCrc,    // the header CRC does not match (everything was read)
};

// Reads the ten fixed bytes into h (its length counts them): Ok, NotGzip or
// Method.
Read readfixed(ByteSource& in, Header& h);

// Reads, after readfixed, the fields h.flags announces, reserved flags
// ignored; h.length counts their bytes too. keep: the extra field, name and
// comment are stored in h (else only stepped over). crc: the header CRC is
// checked with it; null: read, not checked. Ok, Short or BadCrc.
Read readfields(ByteSource& in, Header& h, Crc32 crc, bool keep);

// A whole header, as a reader of the format takes it: readfixed, Reserved
// when a reserved flag is set (nothing after the fixed part is read then),
// else readfields, keeping every field.
Read readheader(ByteSource& in, Header& h, Crc32 crc);

// The data of the first subfield with the id si1 si2 of an extra field of n
// bytes, its length in *length; null when there is none, or when a subfield
// before it runs past the field. Fewer than four bytes left at the end are
// no subfield and are skipped.
const unsigned char* findsubfield(const unsigned char* field, size_t n, unsigned char si1, unsigned char si2,
                                  size_t* length);

// Writes the fixed ten bytes of h, its flags as they are.
void putfixed(const Header& h, unsigned char out[FIXED]);

// The bytes putheader writes for h.
size_t headersize(const Header& h);

// Writes h whole: the fixed part, then the fields its flags announce. FHCRC
// needs crc.
void putheader(const Header& h, unsigned char* out, Crc32 crc = nullptr);

// Writes a subfield's four bytes before its data: its id and the length of
// its data.
void putsubfield(unsigned char* out, unsigned char si1, unsigned char si2, size_t length);

// --- Our index ------------------------------------------------------------
//
// The index of a member that the engine wrote in independent chunks: where
// each chunk begins, so that a reader can decode them side by side. It is a
// subfield of the extra field, which every other reader skips, with the id
// 'K' 'G' and, little-endian:
//   0       version: 1; 0 is room reserved for an index never filled in
//   1..4    source bytes per chunk (only the last chunk may be shorter)
//   5..8    chunks per entry
//   9..16   source bytes in all
//   17..20  number of entries
//   21..    per entry, the compressed bytes of its chunks (32 bits each)
// Entries cover chunks in groups when one per chunk would not fit the extra
// field's 65,535 bytes. What the chunks are is the engine's (gzindex.h).

constexpr unsigned char INDEX_SI1 = 'K', INDEX_SI2 = 'G';
constexpr unsigned char INDEX_VERSION = 1;
constexpr size_t INDEX_FIELD = 21;  // the subfield's data before the entries
constexpr size_t INDEX_MAX_ENTRIES = (EXTRA_MAX - 4 - INDEX_FIELD) / 4;
constexpr uint64_t INDEX_MAX_UNIT = 1u << 30;  // source bytes of one entry, at most
// The most header bytes a reader looks for the index in: the extra field at
// its largest and a generous name and comment. A longer header is still a
// header; only its index is not taken.
constexpr size_t INDEX_HEAD_MAX = FIXED + 2 + EXTRA_MAX + 64 * 1024;

struct Index {
    uint32_t chunk = 0;              // source bytes per chunk
    uint32_t group = 0;              // chunks per entry
    uint64_t length = 0;             // source bytes in all
    std::vector<uint32_t> entries;   // compressed bytes per group of chunks

    uint64_t chunks() const { return length / chunk + (length % chunk != 0); }
    // Source bytes of the chunks entry e covers.
    uint64_t unitlength(size_t e) const;
};

// The most compressed bytes source bytes can take in chunks of ours: stored
// blocks at worst, 5 bytes of framing per block of at least a few thousand
// bytes, and the empty stored block that ends each chunk. Generous on
// purpose: it only refuses entries no writer of ours could have given.
inline uint64_t indexworstcase(uint64_t source, uint64_t chunks) { return source + source / 64 + 64 * chunks; }

// The bytes of index's whole subfield (its id and length included).
inline size_t indexsubfieldsize(const Index& index) { return 4 + INDEX_FIELD + 4 * index.entries.size(); }

// Writes index's whole subfield; version 0 and entries 0 when filled is false.
void putindex(const Index& index, bool filled, unsigned char* out);

// The filled index of a header read whole: true when its flags are its extra
// field and at most a name, a comment and the text flag (no header CRC), the
// header took at most INDEX_HEAD_MAX bytes, its extra field holds an index of
// ours (other subfields are skipped), and the index adds up: entries for
// every chunk of the length, each within what its chunks could compress to.
// A true answer says nothing yet about the data.
bool indexof(const Header& h, Index& index);

} // namespace gzip
} // namespace kelp
