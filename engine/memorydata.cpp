// The data words: compression and decompression of a caller's memory in
// gzip, zlib or raw deflate, on the caller's thread, into a block of the
// engine's heap that the caller gives back with "freedata".
//
// No call depends on an earlier one: a call has its request, its deflate or
// inflate state and its output, and touches no word of the file jobs.
// Several threads may therefore call at once, while a job runs. Only memory
// outlives a call: a few deflate streams, reset, for the next call of the
// same format (making one costs more than a small call's compression), and
// the parallel writer's compressors.
//
// gzip output is the file job's for the same bytes, level and thread count,
// byte for byte, so that compressing a file's content here or as a file gives
// one result. The three paths follow the job's three:
//
//   level 0       zlib's gzip writer with its default buffer: stored blocks
//                 are cut where that writer's output buffer fills, so the
//                 writer's calls of deflate are made again here, with the
//                 same input and output spans, over memory.
//   one thread    a single deflate stream; at levels 1 to 9 its bytes do not
//                 depend on how input and output are handed to deflate.
//   more          the parallel writer, reading and writing memory.
//
// Sizes are size_t throughout; deflate and inflate, which count in 32 bits,
// are handed at most 1 GiB at a time.
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "databuffer.h"
#include "gzipformat.h"
#include "internal.h"
#include "parallel.h"

namespace engine {

namespace {

constexpr size_t STEP = size_t(1) << 30;  // the most deflate is given at once
constexpr unsigned GZ_DEFAULT_BUFFER = 8192;  // zlib's gzip writer's buffer when none is set
static_assert(BLOCK_SIZE < GZ_DEFAULT_BUFFER, "each of the job's writes is buffered by the writer");

int windowbits(int32_t format) { return format == DATA_GZIP ? 15 + 16 : format == DATA_ZLIB ? 15 : -15; }

// More than deflate can make of n bytes in any of the ways below: zlib's own
// bound, a header and trailer, and room for the flush at the end of every
// chunk of the parallel writer.
size_t compressedbound(size_t n) {
    return n + (n >> 11) + (n / CHUNK_SIZE + 2) * 32 + 64;
}

// Deflate streams kept between calls, per format: deflateReset and
// deflateParams make a used stream what deflateInit2 makes, byte for byte in
// what it then writes, without its allocations.
constexpr int KEPT_STREAMS = 2;
SRWLOCK streamlock = SRWLOCK_INIT;
z_stream* streams[3][KEPT_STREAMS];  // by format; null, or an idle stream

// A deflate stream for format at level, kept or new; null without memory.
z_stream* takestream(int32_t format, int32_t level) {
    z_stream* strm = nullptr;
    AcquireSRWLockExclusive(&streamlock);
    for (z_stream*& k : streams[format]) {
        if (k) {
            strm = k;
            k = nullptr;
            break;
        }
    }
    ReleaseSRWLockExclusive(&streamlock);
    if (strm) {
        if (deflateReset(strm) == Z_OK && deflateParams(strm, level, Z_DEFAULT_STRATEGY) == Z_OK) return strm;
        deflateEnd(strm);
        delete strm;
    }
    strm = new (std::nothrow) z_stream{};
    if (!strm) return nullptr;
    if (deflateInit2(strm, level, Z_DEFLATED, windowbits(format), 8, Z_DEFAULT_STRATEGY) == Z_OK) return strm;
    delete strm;
    return nullptr;
}

void givestream(int32_t format, z_stream* strm) {
    AcquireSRWLockExclusive(&streamlock);
    for (z_stream*& k : streams[format]) {
        if (!k) {
            k = strm;
            strm = nullptr;
            break;
        }
    }
    ReleaseSRWLockExclusive(&streamlock);
    if (strm) {
        deflateEnd(strm);
        delete strm;
    }
}

// One deflate stream over all of in.
int32_t deflatewhole(const unsigned char* in, size_t n, int32_t format, int32_t level, DataBuffer& out) {
    z_stream* kept = takestream(format, level);
    if (!kept) return DATA_NO_MEMORY;
    z_stream& strm = *kept;
    strm.next_in = nullptr;
    strm.avail_in = 0;
    int32_t result = DATA_OK;
    size_t given = 0;
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        if (strm.avail_in == 0) {
            size_t piece = std::min(n - given, STEP);
            strm.next_in = const_cast<unsigned char*>(in) + given;
            strm.avail_in = static_cast<uInt>(piece);
            given += piece;
        }
        if (out.room() == 0 && !out.grow()) {
            result = DATA_NO_MEMORY;
            break;
        }
        strm.next_out = out.end();
        strm.avail_out = static_cast<uInt>(std::min(out.room(), STEP));
        uInt before = strm.avail_out;
        ret = deflate(&strm, given == n ? Z_FINISH : Z_NO_FLUSH);
        out.commit(before - strm.avail_out);
        if (ret == Z_STREAM_ERROR) {
            result = DATA_NO_MEMORY;
            break;
        }
    }
    // Only a stream that ended is kept: it holds nothing of this call's.
    if (ret == Z_STREAM_END) {
        givestream(format, kept);
    } else {
        deflateEnd(kept);
        delete kept;
    }
    return result;
}

// Level 0 gzip as the file job writes it: the job hands zlib's gzip writer
// BLOCK_SIZE bytes at a time; the writer gathers them in its input buffer and
// runs deflate whenever a write finds it full, and at the close with
// Z_FINISH; deflate writes into the writer's output buffer, which starts over
// only once it is full. The buffers' contents are those of in and out, so
// deflate is pointed at those directly, with the spans the writer would give.
int32_t storedgzip(const unsigned char* in, size_t n, DataBuffer& out) {
    z_stream strm{};
    if (deflateInit2(&strm, 0, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return DATA_NO_MEMORY;
    unsigned outleft = GZ_DEFAULT_BUFFER;  // room left in the writer's output buffer
    // Runs deflate until it makes no more output, as the writer does.
    auto compress = [&](int flush) {
        unsigned made;
        do {
            if (outleft == 0) outleft = GZ_DEFAULT_BUFFER;
            if (out.room() < outleft && !out.reserve(out.length() + outleft)) return false;
            strm.next_out = out.end();
            strm.avail_out = outleft;
            if (deflate(&strm, flush) == Z_STREAM_ERROR) return false;
            made = outleft - strm.avail_out;
            out.commit(made);
            outleft = strm.avail_out;
        } while (made);
        return true;
    };
    bool ok = true;
    size_t fed = 0;       // bytes handed to the writer so far
    size_t bufstart = 0;  // which of them its input buffer begins with
    strm.next_in = const_cast<unsigned char*>(in);
    while (ok && fed < n) {
        size_t left = std::min<size_t>(BLOCK_SIZE, n - fed);
        do {
            if (strm.avail_in == 0) {
                bufstart = fed;
                strm.next_in = const_cast<unsigned char*>(in) + fed;
            }
            size_t used = fed - bufstart;  // the buffer holds what it was given, consumed or not
            size_t copy = std::min<size_t>(GZ_DEFAULT_BUFFER - used, left);
            strm.avail_in += static_cast<uInt>(copy);
            fed += copy;
            left -= copy;
            if (left) ok = compress(Z_NO_FLUSH);
        } while (ok && left);
    }
    if (ok) ok = compress(Z_FINISH);
    deflateEnd(&strm);
    return ok ? DATA_OK : DATA_NO_MEMORY;
}

// The parallel writer's source and sink in memory; nothing stops it. The sink
// goes back to the header as a file does, so the member carries the same
// index and is the file job's bytes for the same content.
class MemorySource final : public DeflateSource {
public:
    MemorySource(const unsigned char* in, size_t n) : in_(in), left_(n) {}
    size_t read(unsigned char* to, size_t n) override {
        n = std::min(n, left_);
        if (n) std::memcpy(to, in_, n);
        in_ += n;
        left_ -= n;
        return n;
    }
    bool failed() const override { return false; }

private:
    const unsigned char* in_;
    size_t left_;
};

class MemorySink final : public DeflateSink {
public:
    explicit MemorySink(DataBuffer& out) : out_(out), base_(out.length()) {}
    bool write(const unsigned char* data, size_t n) override { return out_.append(data, n); }
    bool canoverwrite() override { return true; }
    bool overwrite(uint64_t offset, const unsigned char* data, size_t n) override {
        return out_.overwrite(base_ + static_cast<size_t>(offset), data, n);
    }

private:
    DataBuffer& out_;
    size_t base_;
};

int32_t compressinto(const DataRequest& r, DataBuffer& out) {
    auto in = static_cast<const unsigned char*>(r.input);
    size_t n = r.inputlength;
    // Room for the worst case at once, so the block never moves; where that
    // much cannot be had, it grows as the output does.
    if (!out.reserve(compressedbound(n)) && !out.reserve(64 * 1024)) return DATA_NO_MEMORY;
    if (r.format != DATA_GZIP) return deflatewhole(in, n, r.format, r.level, out);
    if (r.level == 0) return storedgzip(in, n, out);
    if (r.threads == 1) return deflatewhole(in, n, r.format, r.level, out);
    // Every other count takes the parallel writer, as a file job does, even
    // for a source of one chunk or less: its chunks are libdeflate's.
    MemorySource source(in, n);
    MemorySink sink(out);
    int32_t done = deflatechunks(source, sink, r.level, resolvethreads(r.threads), static_cast<int64_t>(n));
    return done == JOB_OK ? DATA_OK : done == JOB_WRITE_FAILED && out.atlimit() ? DATA_TOO_LARGE : DATA_NO_MEMORY;
}

// The checks both words share; on success the request's output is cleared.
int32_t checkrequest(DataRequest* r) {
    if (!r || r->size != sizeof(DataRequest)) return DATA_BAD_REQUEST;
    r->output = nullptr;
    r->outputlength = 0;
    if (!r->input && r->inputlength != 0) return DATA_BAD_REQUEST;
    if (r->format != DATA_GZIP && r->format != DATA_ZLIB && r->format != DATA_RAW) return DATA_BAD_FORMAT;
    return DATA_OK;
}

// A first size for decompressed data. A gzip member ends with its length
// (modulo 4 GiB), which is right for one member and a guess otherwise;
// deflate expands at most about 1032 times, which bounds a length that lies.
// zlib and raw streams say nothing: four times the input, then doubling.
size_t firstguess(const unsigned char* in, size_t n, int32_t format) {
    size_t most = n > SIZE_MAX / 1032 ? SIZE_MAX : n * 1032 + 64;
    if (format == DATA_GZIP && n >= kelp::gzip::EMPTY_MEMBER) {
        size_t length = kelp::gzip::getle32(in + n - 4);
        // One more than the content, so that the end of the member is found
        // without growing.
        return std::min(length, most) + 1;
    }
    return std::max<size_t>(64 * 1024, n > SIZE_MAX / 4 ? SIZE_MAX : n * 4);
}

} // namespace

void dropstreams() {
    for (auto& format : streams) {
        for (z_stream*& k : format) {
            if (k) {
                deflateEnd(k);
                delete k;
            }
            k = nullptr;
        }
    }
}

int32_t compressdata(DataRequest* r) {
    int32_t result = checkrequest(r);
    if (result != DATA_OK) return result;
    if (r->level < 0 || r->level > 9) return DATA_BAD_LEVEL;
    if (r->threads < 0 || r->threads > kMaxThreads) return DATA_BAD_REQUEST;
    DataBuffer out(SIZE_MAX);
    result = compressinto(*r, out);
    if (result == DATA_OK && !out.release(*r)) result = DATA_NO_MEMORY;
    return result;
}

int32_t uncompressdata(DataRequest* r) {
    int32_t result = checkrequest(r);
    if (result != DATA_OK) return result;
    auto in = static_cast<const unsigned char*>(r->input);
    // One byte past maxsize tells that the output would exceed it.
    DataBuffer out(r->maxsize == SIZE_MAX ? SIZE_MAX : r->maxsize + 1);
    if (!out.reserve(firstguess(in, r->inputlength, r->format)) && !out.reserve(64 * 1024)) return DATA_NO_MEMORY;
    result = inflatedata(in, r->inputlength, windowbits(r->format), out);
    if (result == DATA_OK && !out.release(*r)) result = DATA_NO_MEMORY;
    return result;
}

int32_t freedata(void* output) {
    if (output) HeapFree(GetProcessHeap(), 0, output);
    return 0;
}

} // namespace engine
