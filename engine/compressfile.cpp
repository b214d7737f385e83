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
//
// A job told to store the source's name and time in the header cannot use
// zlib's gzip writer, whose header has neither: its single stream is the same
// deflate stream driven here, with the header given to zlib.
#include <io.h>
#include <windows.h>
#include <zlib.h>

#include <cstdio>

#include "internal.h"
#include "parallel.h"

namespace engine {

namespace {
// What the header says of the source when the job stores it, as gzip does:
// the last part of the path, when every character of it is in ISO 8859-1
// (RFC 1952 asks for that; a name it cannot spell is left out), and the
// source's modification time in seconds since 1970, when 32 bits hold it.
GzipOrigin originof(const Job& job, FILE* in) {
    GzipOrigin origin;
    if (!job.storename) return origin;
    const std::wstring& path = job.srcpath;
    size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    bool latin1 = !name.empty();
    for (wchar_t c : name) latin1 = latin1 && c != 0 && c <= 0xFF;
    if (latin1)
        for (wchar_t c : name) origin.name += static_cast<char>(static_cast<unsigned char>(c));
    FILETIME written;
    HANDLE h = in ? reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in))) : INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE && GetFileTime(h, nullptr, nullptr, &written)) {
        ULARGE_INTEGER t;
        t.LowPart = written.dwLowDateTime;
        t.HighPart = written.dwHighDateTime;
        constexpr uint64_t kEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns since 1601
        uint64_t seconds = t.QuadPart > kEpoch ? (t.QuadPart - kEpoch) / 10000000ULL : 0;
        origin.mtime = seconds <= UINT32_MAX ? static_cast<uint32_t>(seconds) : 0;
    }
    return origin;
}

constexpr unsigned GZIP_BUFFER = 64 * 1024;  // zlib's input and output buffers for dst
constexpr size_t SOURCE_BUFFER = 64 * 1024;  // the runtime's read buffer for src
constexpr size_t DEST_BUFFER = 64 * 1024;    // the runtime's write buffer for dst, parallel path

// The parallel path of compressfile, with the same results in the same order:
// the destination is created first (JOB_DST_GZOPEN when it cannot be), a
// source that cannot be opened leaves it a member of empty content
// (JOB_SRC_OPEN), and a destination that fails to flush or close is
// JOB_WRITE_FAILED.
int32_t compressparallel(Job& job, Output& dst, int threads) {
    FILE* out = dst.openstream();
    if (!out) return JOB_DST_GZOPEN;
    std::setvbuf(out, nullptr, _IOFBF, DEST_BUFFER);
    FILE* in = _wfopen(job.srcpath.c_str(), L"rb");
    if (in) {
        std::setvbuf(in, nullptr, _IOFBF, SOURCE_BUFFER);
        startcounting(job);
    }
    int32_t result = deflatefile(job, in, out, job.level, threads, originof(job, in));
    if (in) std::fclose(in);
    bool flushed = std::fflush(out) == 0 && !std::ferror(out);
    if (std::fclose(out) != 0) flushed = false;
    if (!in) return JOB_SRC_OPEN;
    return result == JOB_OK && !flushed ? JOB_WRITE_FAILED : result;
}
// The single stream's loop: the open source, a block of BLOCK_SIZE bytes at a
// time with the pause and cancel check before each, handed to put(block, n),
// which is false when the destination refused them. JOB_OK at the source's
// end or a stop, JOB_READ_FAILED when it fails or ends short of the size it
// had at the start (someone cut it while it was read: the output lacks
// data), JOB_WRITE_FAILED when put refused.
template <class Put>
int32_t feedblocks(Job& job, FILE* in, Put put) {
    std::setvbuf(in, nullptr, _IOFBF, SOURCE_BUFFER);
    startcounting(job);
    unsigned char block[BLOCK_SIZE];
    while (!stoprequested(job)) {
        size_t n = std::fread(block, 1, sizeof block, in);
        if (n == 0) {
            bool cut = std::ferror(in) || job.donebytes.get() < static_cast<uint64_t>(job.totalbytes.get());
            return cut ? JOB_READ_FAILED : JOB_OK;
        }
        job.donebytes.add(n);
        if (!put(block, n)) return JOB_WRITE_FAILED;
    }
    return JOB_OK;
}

// The single stream of a job that stores the source's name and time: the
// deflate stream of zlib's gzip writer at the same level, with origin in the
// header. The same results as compressfile's own loop.
int32_t compressnamed(Job& job, Output& dst) {
    FILE* out = dst.openstream();
    if (!out) return JOB_DST_GZOPEN;
    std::setvbuf(out, nullptr, _IOFBF, DEST_BUFFER);
    FILE* in = _wfopen(job.srcpath.c_str(), L"rb");
    GzipOrigin origin = originof(job, in);
    // zlib writes the header itself here; its system byte is the one its
    // gzip writer gives.
    unsigned char base[10] = {};
    bool based = gzipheader(job.level, origin, base);
    z_stream strm{};
    gz_header head{};
    head.time = origin.mtime;
    head.os = base[9];
    head.name = origin.name.empty() ? Z_NULL : reinterpret_cast<Bytef*>(&origin.name[0]);
    if (!based || deflateInit2(&strm, job.level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        if (in) std::fclose(in);
        std::fclose(out);
        return JOB_WRITE_FAILED;
    }
    deflateSetHeader(&strm, &head);
    int32_t result = JOB_OK;
    unsigned char packed[GZIP_BUFFER];
    // Gives zlib n bytes (none with Z_FINISH) and writes what it makes.
    auto put = [&](const unsigned char* data, size_t n, int flush) {
        strm.next_in = const_cast<Bytef*>(data);
        strm.avail_in = static_cast<uInt>(n);
        int z;
        do {
            strm.next_out = packed;
            strm.avail_out = sizeof packed;
            z = deflate(&strm, flush);
            size_t made = sizeof packed - strm.avail_out;
            if (z == Z_STREAM_ERROR || std::fwrite(packed, 1, made, out) != made) return false;
        } while (strm.avail_out == 0 || (flush == Z_FINISH && z != Z_STREAM_END));
        return true;
    };
    if (in) {
        result = feedblocks(job, in, [&](const unsigned char* b, size_t n) { return put(b, n, Z_NO_FLUSH); });
        std::fclose(in);
    }
    if (result != JOB_WRITE_FAILED && !put(nullptr, 0, Z_FINISH)) result = JOB_WRITE_FAILED;
    deflateEnd(&strm);
    bool flushed = std::fflush(out) == 0 && !std::ferror(out);
    if (std::fclose(out) != 0) flushed = false;
    if (result == JOB_OK && !flushed) result = JOB_WRITE_FAILED;
    if (!in) return JOB_SRC_OPEN;
    return result;
}
} // namespace

// Compresses the job's source into the gzip file dst at the job's level (0
// to 9) with its thread count of workers (1: the single stream here; 0: one
// per processor). Returns JOB_OK
// when the source was read to its end or the job was cancelled (dst is then a
// complete gzip file of what was read), JOB_DST_GZOPEN when dst cannot be
// created (nothing is written), JOB_SRC_OPEN when src cannot be opened (dst is
// left as a gzip file of empty content), JOB_READ_FAILED when the source fails
// part-way or ends short of the size it had when the job started, and
// JOB_WRITE_FAILED when zlib cannot write or finish dst.
int32_t compressfile(Job& job, Output& dst) {
    const int level = job.level;
    if (level != 0 && job.threads != 1) return compressparallel(job, dst, resolvethreads(job.threads));
    if (job.storename) return compressnamed(job, dst);
    const char mode[] = {'w', 'b', static_cast<char>('0' + level), '\0'};
    int fd = dst.open();
    if (fd < 0) return JOB_DST_GZOPEN;
    gzFile out = gzdopen(fd, mode);
    if (!out) {
        _close(fd);
        return JOB_DST_GZOPEN;
    }
    // zlib takes a buffer size only before the first write, and allocates its
    // buffers then. setvbuf (in feedblocks) fails only without memory; the stream then
    // keeps its own small buffer: slower, the same bytes.
    if (level != 0) gzbuffer(out, GZIP_BUFFER);
    FILE* in = _wfopen(job.srcpath.c_str(), L"rb");
    if (!in) {
        gzclose(out);
        return JOB_SRC_OPEN;
    }
    int32_t result = feedblocks(job, in, [out](const unsigned char* b, size_t n) {
        return gzwrite(out, b, static_cast<unsigned>(n)) == static_cast<int>(n);
    });
    std::fclose(in);
    if (gzclose(out) != Z_OK && result == JOB_OK) result = JOB_WRITE_FAILED;
    return result;
}

} // namespace engine
