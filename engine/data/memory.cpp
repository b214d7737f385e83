// In-memory commands: one-shot zlib-format compression and decompression of
// caller buffers on the caller's thread, lengths passed through sourcelen and
// destlen.
#include <zlib.h>

#include "data/data.h"
#include "jobs/state.h"

namespace engine {

// Compresses sourcelen bytes at src into dst, telling zlib that dst holds
// sourcelen + 20 bytes. Returns zlib's result; destlen holds the compressed
// length after Z_OK.
int32_t stringcompress(const void* src, void* dst) {
    uLong n = static_cast<uint32_t>(state.sourcelen.get());
    uLongf capacity = n + 20;
    int ret = compress(static_cast<Bytef*>(dst), &capacity, static_cast<const Bytef*>(src), n);
    state.destlen.put(static_cast<int32_t>(capacity));
    return ret;
}

// Decompresses sourcelen bytes of zlib data at src into dst, whose capacity is
// destlen. Returns zlib's result; destlen holds the decompressed length after
// Z_OK.
int32_t stringuncompress(const void* src, void* dst) {
    uLongf capacity = static_cast<uint32_t>(state.destlen.get());
    int ret = uncompress(static_cast<Bytef*>(dst), &capacity, static_cast<const Bytef*>(src),
                         static_cast<uint32_t>(state.sourcelen.get()));
    state.destlen.put(static_cast<int32_t>(capacity));
    return ret;
}

} // namespace engine
