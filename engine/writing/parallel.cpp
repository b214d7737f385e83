// The parallel gzip writer.
//
// The source is cut into chunks of CHUNK_SIZE bytes that the pipeline of
// pipeline.cpp hands to workers: the job's thread, and from the third chunk
// on the pipeline's reader thread, reads each chunk into its slot (the file
// job's source reads many blocks at once), a worker compresses it with
// libdeflate as a deflate stream of its own (no dictionary: every chunk can
// be decoded alone), and the job's thread writes the chunks in order under
// one gzip header and trailer, joining their CRC-32s.
//
// Joining. libdeflate ends every stream with a final block. A chunk that is
// not the last must instead end on a byte boundary with no final block, as
// zlib's Z_SYNC_FLUSH does, so that the next chunk's first block follows it in
// the same stream. The worker walks its chunk's blocks (deflatewalk.h): the
// walk parses block headers and steps over symbols without producing output,
// which tells the bit where the final block begins and how many bits of the
// last byte are unused, at a small part of what decoding the chunk again
// costs. It also checks that the stream is whole, decodes to the chunk's
// length and fills its bytes exactly; what the bytes decode to is
// libdeflate's to get right, and the tests decode every chunk. The walk is a
// unit's finish (pipeline.h): the job thread does it when it would
// otherwise wait, so that at a few workers, when the job thread has time to
// spare, the workers only compress.
// Once the job's thread knows that another chunk follows (the next one was
// read, the source did not end), it clears that block's BFINAL bit and
// appends an empty stored block: 3 zero bits, padding to the byte, LEN 0 and
// NLEN FFFF.
//
// The index of gzindex.h goes into the header when the source's size is known
// and the sink can go back to the header at the end: room for it is written
// first and filled in once every chunk's length is known.
//
// Each chunk's bytes depend only on its data and the level, so the member is
// the same for any number of workers and any timing.
#include "writing/writing.h"

#include <libdeflate.h>
#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "gzindex.h"
#include "jobs/jobs.h"
#include "parallel/keepcache.h"
#include "parallel/pipeline.h"
#include "writing/deflatewalk.h"

namespace engine {

namespace {

static_assert(CHUNK_SIZE % BLOCK_SIZE == 0, "chunks are whole blocks");

// libdeflate's level for each of ours. Its levels 1 to 9 already compress
// smaller than zlib's at the same number, by more than independent chunks
// lose.
constexpr int LIBDEFLATE_LEVEL[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// The empty stored block that ends a chunk, at most: a byte for its header
// bits when the last byte has no room left, LEN and NLEN.
constexpr size_t STORED_END = 5;

// A worker's own: its compressor (for level) and its walker.
struct Worker {
    int level = 0;
    libdeflate_compressor* compressor = nullptr;
    DeflateWalker walker;
};

void freeworker(Worker* w) {
    libdeflate_free_compressor(w->compressor);
    delete w;
}

// Workers' states outlive their pipelines: a compressor and a walker cost
// more to make than a small unit costs to compress, and a compressor keeps
// nothing from one stream to the next. The last few given back are kept,
// idle, for the next pipeline at their level; the rest are freed.
KeepCache<Worker, 4, freeworker> kept;

Worker* takeworker(int level) {
    Worker* w = kept.take([level](const Worker& k) { return k.level == level; });
    if (w) return w;
    w = new (std::nothrow) Worker;
    if (!w) return nullptr;
    w->level = level;
    w->compressor = libdeflate_alloc_compressor(level);
    if (w->compressor) return w;
    delete w;
    return nullptr;
}

// zlib's header for a level, made once (it never changes).
SRWLOCK headerlock = SRWLOCK_INIT;
unsigned char headers[10][10];
bool headermade[10];

// What the writer keeps of a chunk: its CRC-32, the bit where its deflate
// stream's final block begins, and the unused bits of its last byte.
struct WrittenChunk final : UnitRecord {
    uint32_t crc = 0;
    uint64_t bit = 0;
    unsigned spare = 0;
};
WrittenChunk& chunkof(Slot& s) { return *unitof<WrittenChunk>(s); }

// Finds where s's deflate stream has its final block. True when the stream
// decodes to s's length and fills exactly its bytes; the chunk's record then
// holds the bit where the final block begins and the unused bits of the last
// byte, which are made 0.
bool walk(DeflateWalker& walker, Slot& s) {
    DeflateEnd end;
    if (!walker.walk(s.out.data, s.out.length, s.in.length, &end) || end.length != s.in.length) return false;
    uint64_t bits = static_cast<uint64_t>(s.out.length) * 8;
    if (bits - end.end > 7) return false;
    WrittenChunk& c = chunkof(s);
    c.bit = end.final;
    c.spare = static_cast<unsigned>(bits - end.end);
    if (c.spare) s.out.data[s.out.length - 1] &= static_cast<unsigned char>((1u << (8 - c.spare)) - 1);
    return true;
}

// The writer's stage: chunks of the source in, deflate chunks out.
class Writer final : public Stage {
public:
    // expected: the source's size when it is known, else -1.
    Writer(DeflateSource& in, DeflateSink& out, int32_t level, GzIndex* index, int64_t expected)
        : in_(in), out_(out), level_(LIBDEFLATE_LEVEL[level]), index_(index), expected_(expected) {}

    Fill fill(Slot& s) override {
        Fill f = read(s);
        // Room for what libdeflate can make of this chunk, and its end, and
        // the chunk's record.
        if (f != Fill::Failed && (!s.out.reserve(libdeflate_deflate_compress_bound(nullptr, s.in.length) + STORED_END) ||
                                  !unitof<WrittenChunk>(s))) {
            fillfailure_ = JOB_NO_THREAD;
            return Fill::Failed;
        }
        return f;
    }

    // The fills touch the source and their own counts, emit the sink and
    // its: they may run side by side.
    bool fillsaside() const override { return true; }

    void* begin() override { return takeworker(level_); }

    void end(void* own) override { kept.give(static_cast<Worker*>(own)); }

    bool work(void* own, Slot& s) override {
        Worker& w = *static_cast<Worker*>(own);
        chunkof(s).crc = libdeflate_crc32(0, s.in.data, s.in.length);
        if (s.in.length == 0) {
            // The single stream's empty member: one empty final block of
            // fixed codes, so that the member is its 20 bytes.
            s.out.data[0] = 0x03;
            s.out.data[1] = 0x00;
            s.out.length = 2;
            return true;
        }
        s.out.length = libdeflate_deflate_compress(w.compressor, s.in.data, s.in.length, s.out.data,
                                                   s.out.size - STORED_END);
        return s.out.length != 0;
    }

    // The walk, on the worker or on the job thread with a walker of its own.
    bool finish(void* own, Slot& s) override {
        if (s.in.length == 0) return true;
        if (own) return walk(static_cast<Worker*>(own)->walker, s);
        if (!walker_) walker_.reset(new (std::nothrow) DeflateWalker);
        return walker_ && walk(*walker_, s);
    }

    bool emit(Slot& s, bool last) override {
        if (!s.ok) {
            emitfailure_ = JOB_NO_THREAD;
            return false;
        }
        const WrittenChunk& c = chunkof(s);
        size_t n = s.out.length;
        if (!last) {
            unsigned char* d = s.out.data;
            d[c.bit / 8] &= static_cast<unsigned char>(~(1u << (c.bit % 8)));
            // With 3 unused bits or more the stored block's header bits are
            // the last byte's zero bits; else they begin a byte of their own.
            if (c.spare < 3) d[n++] = 0;
            d[n++] = 0;
            d[n++] = 0;
            d[n++] = 0xFF;
            d[n++] = 0xFF;
        }
        if (!out_.write(s.out.data, n)) {
            emitfailure_ = JOB_WRITE_FAILED;
            return false;
        }
        crc_ = crc32_combine(crc_, c.crc, static_cast<z_off_t>(s.in.length));
        length_ += s.in.length;
        if (index_) {
            size_t e = static_cast<size_t>(s.number / index_->group);
            if (e < index_->entries.size()) index_->entries[e] += static_cast<uint32_t>(n);
        }
        in_.written(s.in.length);
        return true;
    }

    // What stopped the pipeline: emit's failure, or else the fills'.
    int32_t failure() const { return emitfailure_ != JOB_OK ? emitfailure_ : fillfailure_; }
    bool readfailed() const { return readfailed_; }
    uint32_t crc() const { return static_cast<uint32_t>(crc_); }
    uint64_t length() const { return length_; }

private:
    // The next chunk into s.in. Chunks are cut at whole multiples of
    // CHUNK_SIZE however the source hands its bytes over, so that any source
    // gives the same member. A source of known size gets room for what it
    // still holds and one byte (to see its end), not a whole chunk's; one
    // that grows past its size gets the rest as it comes.
    Fill read(Slot& s) {
        size_t first = CHUNK_SIZE;
        if (expected_ >= 0) {
            uint64_t left = static_cast<uint64_t>(expected_) > consumed_ ? static_cast<uint64_t>(expected_) - consumed_ : 0;
            if (left < CHUNK_SIZE) first = static_cast<size_t>(left) + 1;
        }
        if (!s.in.reserve(first)) {
            fillfailure_ = JOB_NO_THREAD;
            return Fill::Failed;
        }
        s.in.length = 0;
        while (s.in.length < CHUNK_SIZE) {
            if (s.in.length == s.in.size && !s.in.reserve(CHUNK_SIZE)) {
                fillfailure_ = JOB_NO_THREAD;
                return Fill::Failed;
            }
            size_t room = s.in.size < CHUNK_SIZE ? s.in.size : CHUNK_SIZE;
            size_t n = in_.read(s.in.data + s.in.length, room - s.in.length);
            if (n == 0) {
                readfailed_ = in_.failed();
                consumed_ += s.in.length;
                // A stop or the end just after a whole chunk leaves nothing
                // here: the chunk before was the last. The member of an empty
                // source still needs its one final block.
                return s.in.length == 0 && s.number > 0 ? Fill::None : Fill::Last;
            }
            s.in.length += n;
        }
        consumed_ += s.in.length;
        return Fill::Unit;
    }

    DeflateSource& in_;
    DeflateSink& out_;
    int level_;
    GzIndex* index_;
    int64_t expected_;
    uint64_t consumed_ = 0;
    std::unique_ptr<DeflateWalker> walker_;  // the job thread's
    int32_t fillfailure_ = JOB_OK;  // the fills'
    int32_t emitfailure_ = JOB_OK;  // emit's
    bool readfailed_ = false;
    uLong crc_ = 0;
    uint64_t length_ = 0;
};

} // namespace

void dropworkers() { kept.drop(); }

bool gzipheader(int32_t level, const GzipOrigin& origin, unsigned char header[10]) {
    if (level < 0 || level > 9) return false;
    AcquireSRWLockShared(&headerlock);
    bool made = headermade[level];
    if (made) std::memcpy(header, headers[level], 10);
    ReleaseSRWLockShared(&headerlock);
    if (!made) {
        z_stream strm{};
        if (deflateInit2(&strm, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        unsigned char member[64];
        strm.next_out = member;
        strm.avail_out = sizeof member;
        bool ok = deflate(&strm, Z_FINISH) == Z_STREAM_END && strm.total_out >= 10;
        deflateEnd(&strm);
        if (!ok) return false;
        std::memcpy(header, member, 10);
        AcquireSRWLockExclusive(&headerlock);
        std::memcpy(headers[level], member, 10);
        headermade[level] = true;
        ReleaseSRWLockExclusive(&headerlock);
    }
    if (!origin.name.empty()) header[3] |= kelp::gzip::FNAME;
    kelp::gzip::putle32(header + 4, origin.mtime);
    return true;
}

int32_t deflatechunks(DeflateSource& in, DeflateSink& out, int32_t level, int32_t threads, int64_t expected,
                      const GzipOrigin& origin) {
    unsigned char base[10];
    if (level < 1 || level > 9 || !gzipheader(level, origin, base)) return JOB_NO_THREAD;
    GzIndex index;
    bool indexed = expected >= 0 && planindex(static_cast<uint64_t>(expected), CHUNK_SIZE, index) &&
                   out.canoverwrite();
    // The fixed part (with the index as its extra field), then the name and
    // its terminator; only the fixed part is written again at the end.
    size_t fixed = indexed ? indexedheadersize(index) : 10;
    std::vector<unsigned char> header(fixed + (origin.name.empty() ? 0 : origin.name.size() + 1));
    if (indexed)
        writeindexedheader(base, index, false, header.data());
    else
        std::memcpy(header.data(), base, 10);
    if (!origin.name.empty()) std::memcpy(header.data() + fixed, origin.name.c_str(), origin.name.size() + 1);
    if (!out.write(header.data(), header.size())) return JOB_WRITE_FAILED;

    Writer writer(in, out, level, indexed ? &index : nullptr, expected);
    Ran ran = runpipeline(writer, threads);
    if (ran == Ran::NoThread) return JOB_NO_THREAD;
    if (ran == Ran::Stopped) return writer.failure();

    unsigned char trailer[8];
    kelp::gzip::putle32(trailer, writer.crc());
    kelp::gzip::putle32(trailer + 4, static_cast<uint32_t>(writer.length()));
    if (!out.write(trailer, sizeof trailer)) return JOB_WRITE_FAILED;
    // A source that gave other than its size at the start (or a cancelled
    // job) keeps the reserved room unfilled: the entries would not add up.
    if (indexed && writer.length() == static_cast<uint64_t>(expected)) {
        writeindexedheader(base, index, true, header.data());
        if (!out.overwrite(0, header.data(), fixed)) return JOB_WRITE_FAILED;
    }
    return writer.readfailed() ? JOB_READ_FAILED : JOB_OK;
}

} // namespace engine
