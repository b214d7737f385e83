// The parallel gzip writer.
//
// Who owns what. The job's thread is the reader and the writer; worker
// threads only deflate. The source is cut into chunks of CHUNK_SIZE bytes,
// numbered from 0; chunk k lives in slot k % slots, a ring of about two
// slots per worker whose buffers are allocated on first use and reused, so a
// job takes no more memory for a large file than for one of a few chunks.
// Workers are started as queued chunks find no idle one, up to the count
// asked for: a small file costs one worker and one slot, not one a
// processor.
//
//   reader   fills the slot of the next chunk block by block, copies the last
//            32 KiB of the chunk before it into the slot's dictionary, and
//            queues it (FILLING -> QUEUED). Before it fills a slot it waits
//            until the writer has emptied it (FREE).
//   worker   takes queued chunks in their order (QUEUED -> taken), deflates
//            one as raw deflate primed with its dictionary, ends it on a byte
//            boundary (Z_SYNC_FLUSH) or, for the last chunk, with the final
//            block (Z_FINISH), takes its CRC-32 and marks it DONE.
//   writer   emits the gzip header, then each DONE chunk strictly in order,
//            combining the CRC-32s, and marks its slot FREE; the trailer last.
//
// Every change of a slot's state and of the queue counters is made under the
// one lock, and the lock orders it with the slot's buffers: a worker sees the
// whole input of a chunk it takes, the writer the whole output of a chunk
// marked DONE, the reader a FREE slot no one touches any more.
//
// Each worker resets its deflate state for every chunk, so a chunk's bytes
// depend only on its data, its dictionary and the level: the member is the
// same for any number of workers and any timing.
#include "parallel.h"

#include <windows.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "internal.h"

namespace engine {

namespace {

static_assert(kMaxThreads <= MAXIMUM_WAIT_OBJECTS, "one wait joins every worker");
constexpr size_t WINDOW = 32 * 1024;  // deflate's window: the most a dictionary can use
static_assert(CHUNK_SIZE % BLOCK_SIZE == 0 && CHUNK_SIZE >= WINDOW, "chunks are whole blocks and fill a window");
// Raw deflate of a chunk needs its size, plus 5 bytes per 16 KiB of stored
// blocks at worst, plus the flush's empty block and the last bits: deflateBound
// with room to spare. A chunk whose output still does not fit grows its buffer.
constexpr size_t OUT_SIZE = CHUNK_SIZE + CHUNK_SIZE / 1024 + 256;

enum SlotState { FREE, QUEUED, DONE };

struct Slot {
    unsigned char* in = nullptr;   // WINDOW bytes of dictionary, then the chunk's data
    unsigned char* out = nullptr;  // the chunk's raw deflate bytes
    size_t outsize = 0;            // capacity of out
    size_t dictlength = 0;
    size_t length = 0;             // bytes of data after the dictionary
    size_t outlength = 0;
    bool last = false;
    bool ok = false;
    uLong crc = 0;
    SlotState state = FREE;
};

struct Pipeline {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE work;  // a chunk was queued, or the workers are to stop
    CONDITION_VARIABLE done;  // a chunk was deflated
    std::vector<Slot> slots;
    uint64_t queued = 0;      // chunks queued so far
    uint64_t taken = 0;       // chunks taken by workers so far
    bool stopping = false;    // no more chunks will be queued
    DWORD idle = 0;           // workers waiting for a chunk
    int32_t level = 6;
    int32_t wanted = 1;       // the most workers to start
    HANDLE workers[kMaxThreads];
    DWORD started = 0;

    Slot& slot(uint64_t chunk) { return slots[static_cast<size_t>(chunk % slots.size())]; }
};

// Deflates one chunk with strm, which was made by deflateInit2 for raw
// deflate. Returns false when deflate fails or the output cannot grow.
bool deflatechunk(z_stream& strm, Slot& s) {
    if (deflateReset(&strm) != Z_OK) return false;
    if (s.dictlength && deflateSetDictionary(&strm, s.in + WINDOW - s.dictlength,
                                             static_cast<uInt>(s.dictlength)) != Z_OK)
        return false;
    strm.next_in = s.in + WINDOW;
    strm.avail_in = static_cast<uInt>(s.length);
    s.outlength = 0;
    const int flush = s.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        if (s.outlength == s.outsize) {
            unsigned char* bigger = static_cast<unsigned char*>(std::realloc(s.out, s.outsize * 2));
            if (!bigger) return false;
            s.out = bigger;
            s.outsize *= 2;
        }
        strm.next_out = s.out + s.outlength;
        strm.avail_out = static_cast<uInt>(s.outsize - s.outlength);
        int rc = deflate(&strm, flush);
        s.outlength = s.outsize - strm.avail_out;
        if (rc == Z_STREAM_ERROR) return false;
        // A flush is complete once deflate leaves output space unused.
        if (s.last ? rc == Z_STREAM_END : strm.avail_out != 0) break;
    }
    s.crc = crc32(0, s.in + WINDOW, static_cast<uInt>(s.length));
    return true;
}

// A worker: takes queued chunks in order until the pipeline stops and the
// queue is empty. A worker whose deflate state cannot be made still takes its
// share and marks each chunk failed, so that the writer meets the failure.
DWORD WINAPI worker(LPVOID arg) {
    Pipeline& p = *static_cast<Pipeline*>(arg);
    z_stream strm{};
    bool ready = deflateInit2(&strm, p.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    EnterCriticalSection(&p.lock);
    for (;;) {
        while (p.taken == p.queued && !p.stopping) {
            ++p.idle;
            SleepConditionVariableCS(&p.work, &p.lock, INFINITE);
            --p.idle;
        }
        if (p.taken == p.queued) break;
        Slot& s = p.slot(p.taken++);
        LeaveCriticalSection(&p.lock);
        bool ok = ready && deflatechunk(strm, s);
        EnterCriticalSection(&p.lock);
        s.ok = ok;
        s.state = DONE;
        WakeConditionVariable(&p.done);
    }
    LeaveCriticalSection(&p.lock);
    if (ready) deflateEnd(&strm);
    return 0;
}

void putle32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The 10-byte header zlib's gzip writer gives at level: no name, time stamp
// 0, its extra flags for the level and its system byte. Taken from zlib
// itself, so that it is the single-stream job's header byte for byte.
bool gzipheader(int32_t level, unsigned char header[10]) {
    z_stream strm{};
    if (deflateInit2(&strm, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    unsigned char member[64];
    strm.next_out = member;
    strm.avail_out = sizeof member;
    bool ok = deflate(&strm, Z_FINISH) == Z_STREAM_END && strm.total_out >= 10;
    deflateEnd(&strm);
    if (ok) std::memcpy(header, member, 10);
    return ok;
}

// The reader and writer's side of one job.
class Job {
public:
    Job(Pipeline& p, FILE* in, FILE* out) : p_(p), in_(in), out_(out) {}

    int32_t run(unsigned char header[10]) {
        if (!write(header, 10)) return JOB_WRITE_FAILED;
        int32_t result = read();
        if (failure_) return failure_;
        // The last chunk, possibly empty, ends the deflate stream.
        queue(true);
        while (written_ < p_.queued && !failure_) writehead(true);
        if (failure_) return failure_;
        unsigned char trailer[8];
        putle32(trailer, static_cast<uint32_t>(crc_));
        putle32(trailer + 4, static_cast<uint32_t>(length_));
        if (!write(trailer, sizeof trailer)) return JOB_WRITE_FAILED;
        return result;
    }

private:
    // Fills and queues chunks until the source ends, the job is cancelled or
    // a chunk fails; the chunk being filled is left unqueued.
    int32_t read() {
        uint64_t readbytes = 0;
        while (!failure_) {
            while (writehead(false)) {
            }
            if (failure_ || stoprequested() || !in_) break;
            Slot& s = p_.slot(p_.queued);
            if (!ready(s)) return failure_;
            size_t want = CHUNK_SIZE - s.length;
            if (want > static_cast<size_t>(BLOCK_SIZE)) want = BLOCK_SIZE;
            size_t n = std::fread(s.in + WINDOW + s.length, 1, want, in_);
            if (n == 0) {
                // A source that ended short of the size it had at the start
                // was cut by someone else while it was read.
                if (std::ferror(in_) ||
                    readbytes < static_cast<uint64_t>(state.totalbytes.get()))
                    return JOB_READ_FAILED;
                break;
            }
            readbytes += n;
            s.length += n;
            if (s.length == CHUNK_SIZE) queue(false);
        }
        return JOB_OK;
    }

    // Queues the chunk being filled and readies the slot of the next one,
    // waiting for the writer to empty it, primed with this chunk's tail.
    void queue(bool last) {
        Slot& s = p_.slot(p_.queued);
        if (!ready(s)) return;
        s.last = last;
        EnterCriticalSection(&p_.lock);
        s.state = QUEUED;
        ++p_.queued;
        bool more = p_.queued - p_.taken > p_.idle && p_.started < static_cast<DWORD>(p_.wanted);
        WakeConditionVariable(&p_.work);
        LeaveCriticalSection(&p_.lock);
        // Only the reader starts workers, so started changes on this thread.
        if (more) {
            DWORD id;
            HANDLE h = CreateThread(nullptr, 0, worker, &p_, 0, &id);
            if (h) p_.workers[p_.started++] = h;
            // Fewer workers than asked for give the same bytes, only later;
            // none at all cannot deflate the chunk just queued.
            else if (p_.started == 0) failure_ = JOB_NO_THREAD;
        }
        if (last || failure_) return;
        while (written_ + p_.slots.size() <= p_.queued && !failure_) writehead(true);
        if (failure_) return;
        Slot& next = p_.slot(p_.queued);
        if (!ready(next)) return;
        std::memcpy(next.in, s.in + WINDOW + s.length - WINDOW, WINDOW);
        next.dictlength = WINDOW;
        next.length = 0;
    }

    // Writes the oldest unwritten chunk once it is deflated; waits for it
    // when wait is set. Returns true when it wrote one.
    bool writehead(bool wait) {
        if (written_ == p_.queued) return false;
        Slot& s = p_.slot(written_);
        EnterCriticalSection(&p_.lock);
        while (wait && s.state != DONE) SleepConditionVariableCS(&p_.done, &p_.lock, INFINITE);
        bool ready = s.state == DONE;
        LeaveCriticalSection(&p_.lock);
        if (!ready) return false;
        if (!s.ok) {
            failure_ = JOB_NO_THREAD;
            return false;
        }
        if (!write(s.out, s.outlength)) {
            failure_ = JOB_WRITE_FAILED;
            return false;
        }
        crc_ = crc32_combine(crc_, s.crc, static_cast<z_off_t>(s.length));
        length_ += s.length;
        state.donebytes.add(s.length);
        EnterCriticalSection(&p_.lock);
        s.state = FREE;
        LeaveCriticalSection(&p_.lock);
        ++written_;
        return true;
    }

    bool write(const unsigned char* data, size_t n) { return std::fwrite(data, 1, n, out_) == n; }

    // Gives a slot its buffers the first time it is used; without memory the
    // job fails.
    bool ready(Slot& s) {
        if (!s.in) s.in = static_cast<unsigned char*>(std::malloc(WINDOW + CHUNK_SIZE));
        if (!s.out) {
            s.out = static_cast<unsigned char*>(std::malloc(OUT_SIZE));
            s.outsize = s.out ? OUT_SIZE : 0;
        }
        if (!s.in || !s.out) failure_ = JOB_NO_THREAD;
        return !failure_;
    }

    Pipeline& p_;
    FILE* in_;
    FILE* out_;
    uint64_t written_ = 0;  // chunks written so far
    uLong crc_ = 0;
    uint64_t length_ = 0;
    int32_t failure_ = 0;   // a failure that ends the job without its trailer
};

} // namespace

int32_t resolvethreads(int32_t stored) {
    if (stored != 0) return stored;
    DWORD_PTR process = 0, system = 0;
    int32_t count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process; process &= process - 1) ++count;
    if (count == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        count = static_cast<int32_t>(info.dwNumberOfProcessors);
    }
    return count < 1 ? 1 : count > kMaxThreads ? kMaxThreads : count;
}

int32_t deflatechunks(FILE* in, FILE* out, int32_t level, int32_t threads) {
    unsigned char header[10];
    if (!gzipheader(level, header)) return JOB_NO_THREAD;

    Pipeline p;
    p.level = level;
    InitializeCriticalSection(&p.lock);
    InitializeConditionVariable(&p.work);
    InitializeConditionVariable(&p.done);
    p.wanted = threads;
    p.slots.resize(2 * static_cast<size_t>(threads));

    int32_t result = Job(p, in, out).run(header);

    EnterCriticalSection(&p.lock);
    p.stopping = true;
    WakeAllConditionVariable(&p.work);
    LeaveCriticalSection(&p.lock);
    if (p.started > 0) WaitForMultipleObjects(p.started, p.workers, TRUE, INFINITE);
    for (DWORD i = 0; i < p.started; ++i) CloseHandle(p.workers[i]);
    for (Slot& s : p.slots) {
        std::free(s.in);
        std::free(s.out);
    }
    DeleteCriticalSection(&p.lock);
    return result;
}

} // namespace engine
