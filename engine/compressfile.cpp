// The compression job: the source, read in blocks of BLOCK_SIZE bytes, goes
// through zlib's gzip writer into the destination at the level it is given.
//
// The loop still takes one block of BLOCK_SIZE bytes at a time, with the
// pause and cancel check before each; what is larger than a block are the two
// buffers under it. The runtime fills its buffer for the source, and zlib
// empties its own into the gzip file, in pieces of the sizes below, so that
// most blocks cost a copy instead of a system call. The sizes are fixed, so
// the job takes the same memory for every size of file, and small enough to
// stay in the processor's cache next to deflate's own tables: larger ones
// measured no faster.
//
// At levels 1 to 9 with any thread count but 1 the job goes to the parallel
// writer of parallel.cpp instead, over plain files; one thread and level 0
// keep this single stream.
//
// At levels 1 to 9 deflate's output does not depend on zlib's buffer size, so
// the gzip file is byte for byte what the default buffer gives. At level 0 it
// does (stored blocks are cut where the buffer ends), so level 0 keeps zlib's
// default and with it the stored blocks it has always written.
#include <windows.h>
#include <zlib.h>

#include <cstdio>

#include "internal.h"
#include "parallel.h"

namespace engine {

namespace {
constexpr unsigned GZIP_BUFFER = 64 * 1024;  // zlib's input and output buffers for dst
constexpr size_t SOURCE_BUFFER = 64 * 1024;  // the runtime's read buffer for src
constexpr size_t DEST_BUFFER = 64 * 1024;    // the runtime's write buffer for dst, parallel path

// The parallel path of compressfile, with the same results in the same order:
// the destination is created first (JOB_DST_GZOPEN when it cannot be), a
// source that cannot be opened leaves it a member of empty content
// (JOB_SRC_OPEN), and a destination that fails to flush or close is
// JOB_WRITE_FAILED.
int32_t compressparallel(const wchar_t* src, const wchar_t* dst, int level, int threads) {
    FILE* out = _wfopen(dst, L"wb");
    if (!out) return JOB_DST_GZOPEN;
    std::setvbuf(out, nullptr, _IOFBF, DEST_BUFFER);
    FILE* in = _wfopen(src, L"rb");
    if (in) {
        std::setvbuf(in, nullptr, _IOFBF, SOURCE_BUFFER);
        startcounting();
    }
    int32_t result = deflatechunks(in, out, level, threads);
    if (in) std::fclose(in);
    bool flushed = std::fflush(out) == 0 && !std::ferror(out);
    if (std::fclose(out) != 0) flushed = false;
    if (!in) return JOB_SRC_OPEN;
    return result == JOB_OK && !flushed ? JOB_WRITE_FAILED : result;
}
} // namespace

// Compresses src into the gzip file dst at level (0 to 9) with threads
// workers (1: the single stream here; 0: one per processor). Returns JOB_OK
// when the source was read to its end or the job was cancelled (dst is then a
// complete gzip file of what was read), JOB_DST_GZOPEN when dst cannot be
// created (nothing is written), JOB_SRC_OPEN when src cannot be opened (dst is
// left as a gzip file of empty content), JOB_READ_FAILED when the source fails
// part-way or ends short of the size it had when the job started, and
// JOB_WRITE_FAILED when zlib cannot write or finish dst.
int32_t compressfile(const wchar_t* src, const wchar_t* dst, int level, int threads) {
    if (level != 0 && threads != 1) return compressparallel(src, dst, level, resolvethreads(threads));
    const char mode[] = {'w', 'b', static_cast<char>('0' + level), '\0'};
    gzFile out = gzopen_w(dst, mode);
    if (!out) return JOB_DST_GZOPEN;
    // zlib takes a buffer size only before the first write, and allocates its
    // buffers then. setvbuf below fails only without memory; the stream then
    // keeps its own small buffer: slower, the same bytes.
    if (level != 0) gzbuffer(out, GZIP_BUFFER);
    FILE* in = _wfopen(src, L"rb");
    if (!in) {
        gzclose(out);
        return JOB_SRC_OPEN;
    }
    std::setvbuf(in, nullptr, _IOFBF, SOURCE_BUFFER);
    startcounting();

    int32_t result = JOB_OK;
    unsigned char block[BLOCK_SIZE];
    while (!stoprequested()) {
        size_t n = std::fread(block, 1, sizeof block, in);
        if (n == 0) {
            // A source that ended short of the size it had at the start was
            // cut by someone else while it was read: the output lacks data.
            if (std::ferror(in) || state.donebytes.get() < static_cast<uint64_t>(state.totalbytes.get()))
                result = JOB_READ_FAILED;
            break;
        }
        state.donebytes.add(n);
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
