// The single-stream deflate driver: one deflate stream of everything a
// source gives, written to a sink, driven as zlib's gz_comp() drives deflate
// for its gzip writer. The file job, with or without the source's name in
// the header, and the data words compress through it.
//
// How deflate is handed its input and output decides nothing of the bytes
// at levels 1 to 9. At level 0 it does: stored blocks are cut where
// deflate's room for output ends. Two ways are kept, each with the bytes it
// has always given:
//
//   span > 0   zlib's gzip writer's (gz_write and gz_comp): the source is
//              taken BLOCK_SIZE bytes at a time, as the file job always
//              handed it to that writer, and gathered in an input buffer of
//              span bytes; deflate runs whenever a block finds the buffer
//              full, and at the end with Z_FINISH, into an output buffer of
//              span bytes that starts over only once it is full. With
//              GZIP_WRITER_BUFFER bytes a level-0 gzip member is that
//              writer's own.
//   span 0     in place, for a source and a sink in memory: deflate reads
//              the source where it lies and writes into the sink's own room,
//              at most 1 GiB of each at once (it counts in 32 bits).
//
// Streams are kept between uses, two for each format (keepcache.h): making
// one costs more than a small call's compression, and deflateReset with
// deflateParams make a used stream what deflateInit2 makes, byte for byte
// in what it then writes, without its allocations. Only a stream that ended
// is kept.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "jobs/jobs.h"
#include "parallel/keepcache.h"
#include "writing/writing.h"

namespace engine {

namespace {

constexpr size_t STEP = size_t(1) << 30;  // the most deflate is given at once
constexpr unsigned DEFAULT_SPAN = 64 * 1024;
static_assert(BLOCK_SIZE < GZIP_WRITER_BUFFER, "each block is gathered by the writer's input buffer");

void endstream(z_stream* strm) {
    deflateEnd(strm);
    delete strm;
}

// By format: gzip, zlib, raw.
KeepCache<z_stream, 2, endstream> streams[3];

int formatof(int windowbits) { return windowbits > 15 ? 0 : windowbits > 0 ? 1 : 2; }

// A deflate stream for windowbits at level, kept or new; null without memory.
z_stream* takestream(int windowbits, int32_t level) {
    z_stream* strm = streams[formatof(windowbits)].take([](const z_stream&) { return true; });
    if (strm) {
        if (deflateReset(strm) == Z_OK && deflateParams(strm, level, Z_DEFAULT_STRATEGY) == Z_OK) return strm;
        endstream(strm);
    }
    strm = new (std::nothrow) z_stream{};
    if (!strm) return nullptr;
    if (deflateInit2(strm, level, Z_DEFLATED, windowbits, 8, Z_DEFAULT_STRATEGY) == Z_OK) return strm;
    delete strm;
    return nullptr;
}

// The way of zlib's gzip writer. Returns the stream's JobResult; *ended
// says deflate reached the stream's end.
int32_t gathered(z_stream& strm, DeflateSource& in, DeflateSink& out, unsigned span, bool* ended) {
    std::unique_ptr<unsigned char[]> buffers(new (std::nothrow) unsigned char[2 * size_t(span) + BLOCK_SIZE]);
    if (!buffers) return JOB_NO_THREAD;
    unsigned char* input = buffers.get();
    unsigned char* output = input + span;
    unsigned char* block = output + span;
    strm.next_in = input;
    strm.avail_in = 0;
    strm.next_out = output;
    strm.avail_out = span;
    unsigned char* unwritten = output;  // the output not yet given to the sink
    int last = Z_OK;

    // gz_comp: runs deflate until it makes no more output, and writes the
    // output buffer when it is full, at a flush, and at the stream's end.
    auto compress = [&](int flush) -> int32_t {
        int ret = Z_OK;
        unsigned made;
        do {
            if (strm.avail_out == 0 || (flush != Z_NO_FLUSH && (flush != Z_FINISH || ret == Z_STREAM_END))) {
                size_t n = static_cast<size_t>(strm.next_out - unwritten);
                if (n && !out.write(unwritten, n)) return JOB_WRITE_FAILED;
                if (strm.avail_out == 0) {
                    strm.next_out = output;
                    strm.avail_out = span;
                }
                unwritten = strm.next_out;
            }
            made = strm.avail_out;
            ret = deflate(&strm, flush);
            if (ret == Z_STREAM_ERROR) return JOB_NO_THREAD;
            made -= strm.avail_out;
        } while (made);
        last = ret;
        return JOB_OK;
    };
    // gz_write of one block: copied into the input buffer, deflate run each
    // time the buffer is full with more of the block to come.
    auto put = [&](const unsigned char* data, size_t n) -> int32_t {
        do {
            if (strm.avail_in == 0) strm.next_in = input;
            size_t have = static_cast<size_t>(strm.next_in + strm.avail_in - input);
            size_t copy = std::min<size_t>(span - have, n);
            std::memcpy(input + have, data, copy);
            strm.avail_in += static_cast<uInt>(copy);
            data += copy;
            n -= copy;
            if (n) {
                int32_t result = compress(Z_NO_FLUSH);
                if (result != JOB_OK) return result;
            }
        } while (n);
        return JOB_OK;
    };

    int32_t result = JOB_OK;
    for (size_t n; result == JOB_OK && (n = in.read(block, BLOCK_SIZE)) != 0;) {
        in.written(n);
        result = put(block, n);
    }
    if (result != JOB_OK) return result;
    bool failed = in.failed();
    result = compress(Z_FINISH);
    *ended = result == JOB_OK && last == Z_STREAM_END;
    return failed ? JOB_READ_FAILED : result;
}

// The way in place: the source's bytes and the sink's room.
int32_t inplace(z_stream& strm, DeflateSource& in, DeflateSink& out, bool* ended) {
    strm.next_in = nullptr;
    strm.avail_in = 0;
    bool last = false;
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        if (strm.avail_in == 0 && !last) {
            const unsigned char* data = nullptr;
            size_t n = in.lend(&data, STEP, &last);
            strm.next_in = const_cast<unsigned char*>(data);
            strm.avail_in = static_cast<uInt>(n);
            in.written(n);
        }
        size_t room = 0;
        unsigned char* to = out.room(&room);
        if (!to) return JOB_WRITE_FAILED;
        strm.next_out = to;
        strm.avail_out = static_cast<uInt>(std::min(room, STEP));
        uInt before = strm.avail_out;
        ret = deflate(&strm, last ? Z_FINISH : Z_NO_FLUSH);
        out.commit(before - strm.avail_out);
        if (ret == Z_STREAM_ERROR) return JOB_NO_THREAD;
    }
    *ended = true;
    return in.failed() ? JOB_READ_FAILED : JOB_OK;
}

} // namespace

void dropstreams() {
    for (auto& cache : streams) cache.drop();
}

int32_t deflatestream(DeflateSource& in, DeflateSink& out, const StreamSpec& spec) {
    bool gzip = spec.windowbits > 15;
    // A header with origin's name and time is zlib's own with those: its
    // system byte is the one zlib's writer gives.
    unsigned char base[10];
    gz_header head{};
    if (gzip && spec.origin) {
        if (!gzipheader(spec.level, *spec.origin, base)) return JOB_NO_THREAD;
        head.time = spec.origin->mtime;
        head.os = base[9];
        head.name = spec.origin->name.empty()
                        ? Z_NULL
                        : reinterpret_cast<Bytef*>(const_cast<char*>(spec.origin->name.c_str()));
    }
    z_stream* strm = takestream(spec.windowbits, spec.level);
    if (!strm) return JOB_NO_THREAD;
    // A kept stream still points at the header of its last use.
    if (gzip) deflateSetHeader(strm, spec.origin ? &head : Z_NULL);
    bool ended = false;
    int32_t result = spec.span == 0 && in.lends() && out.offers()
                         ? inplace(*strm, in, out, &ended)
                         : gathered(*strm, in, out, spec.span ? spec.span : DEFAULT_SPAN, &ended);
    if (ended)
        streams[formatof(spec.windowbits)].give(strm);
    else
        endstream(strm);
    return result;
}

} // namespace engine
