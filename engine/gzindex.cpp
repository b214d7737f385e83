// The index of a parallel gzip member: its layout is in gzipformat.h.
#include "gzindex.h"

#include <cstring>

namespace engine {

namespace gz = kelp::gzip;

bool planindex(uint64_t length, uint32_t chunk, GzIndex& index) {
    uint64_t chunks = length / chunk + (length % chunk != 0);
    if (chunks < 2) return false;
    uint64_t group = (chunks + gz::INDEX_MAX_ENTRIES - 1) / gz::INDEX_MAX_ENTRIES;
    if (group * chunk > gz::INDEX_MAX_UNIT || gz::indexworstcase(group * chunk, group) > UINT32_MAX) return false;
    index.chunk = chunk;
    index.group = static_cast<uint32_t>(group);
    index.length = length;
    index.entries.assign(static_cast<size_t>((chunks + group - 1) / group), 0);
    return true;
}

size_t indexedheadersize(const GzIndex& index) { return gz::FIXED + 2 + gz::indexsubfieldsize(index); }

void writeindexedheader(const unsigned char base[10], const GzIndex& index, bool filled, unsigned char* out) {
    size_t field = gz::indexsubfieldsize(index);
    std::memcpy(out, base, gz::FIXED);
    out[3] |= gz::FEXTRA;
    gz::putle16(out + gz::FIXED, static_cast<uint32_t>(field));
    gz::putindex(index, filled, out + gz::FIXED + 2);
}

bool readindex(const unsigned char* head, size_t n, GzIndex& index, size_t* start) {
    gz::MemorySource in(head, n);
    gz::Header h;
    if (gz::readheader(in, h, nullptr) != gz::Read::Ok || !gz::indexof(h, index)) return false;
    *start = static_cast<size_t>(h.length);
    return true;
}

} // namespace engine
