// The block finder: where a chunk of a gzip member's deflate data may begin
// to be decoded without what precedes it, for the parallel decoder
// (paralleldecode.cpp). Owns nothing; reads only the chunk's input, and the
// caller's decoder tables for the trial of a dynamic block's header.
//
// A candidate is a member header, a dynamic-Huffman block whose three codes
// are valid and whose code-length and literal/length codes are complete, or a
// stored block whose length and its complement agree and whose padding bits
// are zero. Blocks with the fixed code are not looked for: three bits say too
// little, and a chunk that has none of the others is decoded again from the
// previous chunk's end. A false candidate costs only time: the decoder's
// trial from it fails, or its end does not meet the previous chunk's.
#include <cstring>

#include "reading/chunkinflate.h"
#include "reading/inflatebits.h"

namespace engine {

bool findboundary(Inflater& d, const ChunkInput& in, uint64_t from, uint64_t limit, uint64_t* at, bool* member) {
    uint64_t end = static_cast<uint64_t>(in.size) * 8;
    if (limit > end) limit = end;
    for (uint64_t p = from; p < limit; ++p) {
        size_t byte = static_cast<size_t>(p / 8);
        unsigned shift = static_cast<unsigned>(p & 7);
        if (shift == 0 && in.data[byte] == 0x1F && memberheader(in, byte) > 0) {
            *at = p;
            *member = true;
            return true;
        }
        uint64_t v;
        std::memcpy(&v, in.data + byte, 8);
        v >>= shift;
        unsigned type = static_cast<unsigned>(v >> 1) & 3;
        if (type == 2) {
            // HLIT and HDIST in range before the codes are tried.
            if (((v >> 3) & 31) > 29 || ((v >> 8) & 31) > 29) continue;
            Bits b(in);
            b.seek(p + 3);
            if (!readdynamic(b, d, true)) continue;
        } else if (type == 0) {
            unsigned pad = static_cast<unsigned>((8 - ((p + 3) & 7)) & 7);
            if ((v >> 3) & ((1u << pad) - 1)) continue;
            size_t q = static_cast<size_t>((p + 3 + pad) / 8);
            if (q + 4 > in.size) continue;
            const unsigned char* s = in.data + q;
            if ((s[0] ^ s[2]) != 0xFF || (s[1] ^ s[3]) != 0xFF) continue;
        } else {
            continue;
        }
        *at = p;
        *member = false;
        return true;
    }
    return false;
}

} // namespace engine
