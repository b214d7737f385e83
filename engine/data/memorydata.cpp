// The data words: compression and decompression of a caller's memory in
// gzip, zlib or raw deflate, on the caller's thread, into a block of the
// engine's heap that the caller gives back with "freedata".
//
// No call depends on an earlier one: a call has its request, its deflate or
// inflate state and its output, and touches no word of the file jobs.
// Several threads may therefore call at once, while a job runs. Only memory
// outlives a call: the writers keep a few deflate streams and compressors
// for the next call (writing/keepcache.h).
//
// gzip output is the file job's for the same bytes, level and thread count,
// byte for byte, so that compressing a file's content here or as a file gives
// one result: the data words drive the job's own writers over memory.
//
//   level 0       the single stream cut into stored blocks as zlib's gzip
//                 writer with its default buffer cuts them, as the job's.
//   one thread    the single stream, in place; at levels 1 to 9 its bytes do
//                 not depend on how input and output are handed to deflate.
//   more          the parallel writer, reading and writing memory.
//
// zlib and raw streams are the single stream in place at every level.
// Decoding is the decompression job's decoder over memory.
//
// Sizes are size_t throughout; deflate and inflate, which count in 32 bits,
// are handed at most 1 GiB at a time.
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "data/data.h"
#include "data/databuffer.h"
#include "gzindex.h"
#include "gzipformat.h"
#include "jobs/jobs.h"
#include "parallel/pool.h"
#include "reading/reading.h"
#include "writing/writing.h"

namespace engine {

namespace {

int windowbits(int32_t format) { return format == DATA_GZIP ? 15 + 16 : format == DATA_ZLIB ? 15 : -15; }

// More than deflate can make of n bytes in any of the ways below: zlib's own
// bound, a header and trailer, and room for the flush at the end of every
// chunk of the parallel writer.
size_t compressedbound(size_t n) {
    return n + (n >> 11) + (n / CHUNK_SIZE + 2) * 32 + 64;
}

// The writers' source and sink in memory; nothing stops them. The sink goes
// back to the header as a file does, so the parallel writer's member carries
// the same index and is the file job's bytes for the same content. The
// single stream reads the source where it lies and writes into the sink's
// block in place.
class MemorySource final : public DeflateSource {
public:
    MemorySource(const unsigned char* in, size_t n) : in_(in), left_(n) {}
    size_t read(unsigned char* to, size_t n) override {
        const unsigned char* from;
        bool last;
        n = lend(&from, n, &last);
        if (n) std::memcpy(to, from, n);
        return n;
    }
    bool failed() const override { return false; }
    bool lends() const override { return true; }
    size_t lend(const unsigned char** data, size_t most, bool* last) override {
        size_t n = std::min(most, left_);
        *data = in_;
        in_ += n;
        left_ -= n;
        *last = left_ == 0;
        return n;
    }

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
    bool offers() const override { return true; }
    unsigned char* room(size_t* n) override {
        *n = 0;
        if (out_.room() == 0 && !out_.grow()) return nullptr;
        *n = out_.room();
        return out_.end();
    }
    void commit(size_t n) override { out_.commit(n); }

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
    MemorySource source(in, n);
    MemorySink sink(out);
    int32_t done;
    if (r.format == DATA_GZIP && r.level != 0 && r.threads != 1) {
        // Every count but 1 takes the parallel writer, as a file job does,
        // even for a source of one chunk or less: its chunks are libdeflate's.
        done = deflatechunks(source, sink, r.level, resolvethreads(r.threads), static_cast<int64_t>(n));
    } else {
        // Level 0 gzip is cut into stored blocks as the file job's is.
        StreamSpec spec;
        spec.level = r.level;
        spec.windowbits = windowbits(r.format);
        spec.span = r.format == DATA_GZIP && r.level == 0 ? GZIP_WRITER_BUFFER : 0;
        done = deflatestream(source, sink, spec);
    }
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

// Decodes the n bytes at in by the rules of the decompression job (gzip
// members) or as one zlib or raw deflate stream (single), with inflate made
// for windowbits, into out. Returns DATA_OK when the data ended as its format
// says, DATA_NOT_GZIP when gzip data fails the header test, DATA_DAMAGED when
// it is damaged or cut short (or anything follows a single stream),
// DATA_TOO_LARGE when the output would pass out's limit and DATA_NO_MEMORY
// when out or inflate cannot have the memory.
int32_t inflatedata(const unsigned char* in, size_t n, int windowbits, DataBuffer& out) {
    if (windowbits >= 16 && !gzipheadertest(in, n)) return DATA_NOT_GZIP;
    static const unsigned char none = 0;  // a source in memory of no bytes still has an address
    InflateSource s{};
    s.fd = -1;
    s.memory = in ? in : &none;
    s.memoryleft = n;
    s.inplace = true;  // every decode() goes on at out's end
    if (!inflatebegin(s, windowbits)) return DATA_NO_MEMORY;
    int32_t result = DATA_OK;
    for (;;) {
        size_t room = out.room();
        if (room == 0) {
            if (out.atlimit()) {
                result = DATA_TOO_LARGE;
                break;
            }
            if (!out.grow()) {
                result = DATA_NO_MEMORY;
                break;
            }
            room = out.room();
        }
        size_t length;
        Decoded ending = decode(s, out.end(), room, &length);
        out.commit(length);
        if (ending == Decoded::More) continue;
        if (ending == Decoded::Damaged) result = DATA_DAMAGED;
        if (ending == Decoded::Failed || ending == Decoded::ReadFailed) result = DATA_NO_MEMORY;
        break;
    }
    inflateend(s);
    return result;
}

} // namespace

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
