// The index of a parallel gzip member: where its independent chunks begin,
// kept in a subfield of the gzip header's extra field (RFC 1952, 2.3.1.1),
// which every other reader skips.
//
// The subfield has the id 'K' 'G' and, little-endian:
//   0       version: 1; 0 is room reserved for an index never filled in
//   1..4    source bytes per chunk (only the last chunk may be shorter)
//   5..8    chunks per entry
//   9..16   source bytes in all
//   17..20  number of entries
//   21..    per entry, the compressed bytes of its chunks (32 bits each)
// The chunks follow the header. Each but the last is a run of whole deflate
// blocks, none of them final, that needs nothing before it and ends on a byte
// boundary with an empty stored block; the last ends with the final block.
// Entries cover chunks in groups when one per chunk would not fit the extra
// field's 65,535 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

struct GzIndex {
    uint32_t chunk = 0;              // source bytes per chunk
    uint32_t group = 0;              // chunks per entry
    uint64_t length = 0;             // source bytes in all
    std::vector<uint32_t> entries;   // compressed bytes per group of chunks

    uint64_t chunks() const { return length / chunk + (length % chunk != 0); }
    // Source bytes of the chunks entry e covers.
    uint64_t unitlength(size_t e) const;
};

constexpr size_t GZINDEX_FIELD = 21;  // the subfield's bytes before the entries
constexpr size_t GZINDEX_MAX_ENTRIES = (65535 - 4 - GZINDEX_FIELD) / 4;
constexpr uint64_t GZINDEX_MAX_UNIT = 1u << 30;  // source bytes of one entry, at most

// Plans the index of a source of length bytes in chunks of chunk bytes: the
// group size and the entries, all 0. False when the source has fewer than two
// chunks (nothing to decode side by side) or a group's compressed bytes could
// outgrow 32 bits.
bool planindex(uint64_t length, uint32_t chunk, GzIndex& index);

// The bytes of a gzip header that carries index.
size_t indexedheadersize(const GzIndex& index);

// Writes into out (indexedheadersize bytes) the header base (a 10-byte gzip
// header, its flags kept) with the index as its extra field; version 0 when
// filled is false.
void writeindexedheader(const unsigned char base[10], const GzIndex& index, bool filled, unsigned char* out);

// Reads the index from the first n bytes of a file. True when they begin a
// gzip header whose flags are its extra field and at most a name, a comment
// and the text flag (no header CRC), that field holds a filled
// index of ours (any other subfields are skipped) and the index adds up:
// entries for every chunk of the length, each within what its chunks could
// compress to. *start receives the offset of the first chunk, after the name
// and comment (which must end within the n bytes). A true answer
// says nothing yet about the data.
bool readindex(const unsigned char* head, size_t n, GzIndex& index, size_t* start);

} // namespace engine
