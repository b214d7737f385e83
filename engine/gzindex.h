// The index of a parallel gzip member: where its independent chunks begin,
// kept in a subfield of the gzip header's extra field (its layout, and the
// reading of it, are gzip's format: gzipformat.h).
//
// The chunks follow the header. Each but the last is a run of whole deflate
// blocks, none of them final, that needs nothing before it and ends on a byte
// boundary with an empty stored block; the last ends with the final block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gzipformat.h"

namespace engine {

using GzIndex = kelp::gzip::Index;

// Bytes of source in one chunk of the parallel writer: a whole number of
// blocks. Each chunk starts with no dictionary, which costs about 0.1% of
// output against one stream at this size; smaller chunks lose more, larger
// ones keep more memory per worker and give a small file fewer chunks to
// spread.
constexpr size_t CHUNK_SIZE = 256 * 1024;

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

// Reads the index from the first n bytes of a file: true when they begin a
// whole gzip header that carries a filled index of ours (kelp::gzip::indexof
// says which). *start receives the offset of the first chunk, after the name
// and comment (which must end within the n bytes). A true answer says nothing
// yet about the data.
bool readindex(const unsigned char* head, size_t n, GzIndex& index, size_t* start);

} // namespace engine
