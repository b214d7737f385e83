// The compression job: the source, read in blocks of BLOCK_SIZE bytes, goes
// through zlib's gzip writer into the destination at the engine's level.
#include <windows.h>
#include <zlib.h>

#include <cstdio>

#include "state.h"

namespace engine {

// Compresses src into the gzip file dst. Returns JOB_OK when the source was
// read to its end or the job was cancelled (dst is then a complete gzip file
// of what was read), JOB_DST_GZOPEN when dst cannot be created (nothing is
// written), JOB_SRC_OPEN when src cannot be opened (dst is left as a gzip file
// of empty content), JOB_READ_FAILED when the source fails part-way and
// JOB_WRITE_FAILED when zlib cannot write or finish dst.
int32_t compressfile(const char* src, const char* dst) {
    put(paused, 0);
    put(cancelled, 0);
    put(readerror, 0);
    totalbytes.store(filesize(src), std::memory_order_release);

    const char mode[] = {'w', 'b', static_cast<char>('0' + get(level)), '\0'};
    gzFile out = gzopen(dst, mode);
    if (!out) return JOB_DST_GZOPEN;
    FILE* in = std::fopen(src, "rb");
    if (!in) {
        gzclose(out);
        return JOB_SRC_OPEN;
    }
    donebytes.store(0, std::memory_order_release);

    int32_t result = JOB_OK;
    unsigned char block[BLOCK_SIZE];
    while (!stoprequested()) {
        size_t n = std::fread(block, 1, sizeof block, in);
        if (n == 0) {
            if (std::ferror(in)) result = JOB_READ_FAILED;
            break;
        }
        donebytes.fetch_add(n, std::memory_order_release);
        if (gzwrite(out, block, static_cast<unsigned>(n)) != static_cast<int>(n)) {
            result = JOB_WRITE_FAILED;
            break;
        }
    }
    std::fclose(in);
    if (gzclose(out) != Z_OK && result == JOB_OK) result = JOB_WRITE_FAILED;
    return result;
}

} // namespace engine
