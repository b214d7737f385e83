// The parallel decoder of any gzip file: members with no index of ours,
// decoded a chunk of compressed input at a time on workers through the
// pipeline of writing/pipeline.cpp.
//
//   fill   the pipeline's reader thread (the job's thread for the first
//          units) reads the file in order, a chunk of chunksize() bytes at a
//          time, each followed by a copy of the next LOOKAHEAD bytes (kept
//          from one fill to the next, so the file is read once and never
//          moved in): a chunk's last block may end past it.
//   work   a worker finds the first place at or past its chunk's start where
//          decoding may begin (blockfinder.cpp) and decodes from there with
//          an unknown window, its references into that window kept as
//          markers (markerinflate.cpp), up to the first block or member
//          start at or past its chunk's end; a place that does not decode is
//          passed over for the next. It takes the CRC-32 of its bytes,
//          member by member.
//   emit   the job's thread takes the chunks in order. A chunk is accepted
//          when it began exactly where the one before it ended, the
//          confirmed end; otherwise the job's thread decodes it again from
//          there with the window it knows, so a false start costs time,
//          never bytes. Its markers are replaced by the window's bytes
//          (window.cpp), the CRC-32s joined and every member trailer in it
//          checked, and only then is it written, in blocks with the pause
//          and cancel check, the progress being the file's bytes up to the
//          confirmed end. The chunk's end and its last window's bytes become
//          the confirmed end.
//
// Whatever this path cannot vouch for (damage, a cut, a trailer that does not
// match, a chunk whose output does not fit its room, a header it does not
// take, no memory) stops the pipeline with nothing of the doubtful chunk
// written, and resumesequential() goes on from the confirmed end with zlib's
// raw inflate given the bit position and the window: its bytes and its
// verdict are those the sequential decoder gives from the file's start. The
// data's end (a trailer that no member of ours follows) hands the file to
// the sequential decoder at that byte, between members, as it would stand
// there itself.
#include <fcntl.h>
#include <io.h>
#include <libdeflate.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "jobs/jobs.h"
#include "parallel/pipeline.h"
#include "reading/chunkinflate.h"
#include "reading/reading.h"

namespace engine {

namespace {

// A chunk of compressed input, and the copy after it of the next chunk's
// first bytes: a block of GNU gzip's, pigz's or zlib's rarely takes more
// than a tenth of this.
constexpr size_t DEFAULT_CHUNK = 512 * 1024;
constexpr size_t LOOKAHEAD = 256 * 1024;
// The room for a chunk's output, times its input: wide symbols take two
// bytes each, and markers may last the whole chunk (a run of zeros that
// copies one from before it). Past this the job's thread decodes the chunk
// again with the window known, and past that the rest of the member goes to
// the sequential decoder. Only what a chunk uses is touched, so the room
// costs address space, which 32-bit has less of.
#ifdef _WIN64
constexpr size_t RATIO_CAP = 32;
#else
constexpr size_t RATIO_CAP = 12;
#endif

// The most workers a job takes (see inflateparallel).
constexpr int32_t MAX_WORKERS = 8;

// The job's chunk size.
size_t chunksize(const Job& job) { return job.decodechunk ? job.decodechunk : DEFAULT_CHUNK; }

// What fill knows of a chunk, at the start of its slot's output buffer,
// before the decoder's result and rooms.
struct ChunkHead {
    uint64_t offset;  // the chunk's first byte in the file
    size_t length;    // its own bytes (the input holds up to LOOKAHEAD more)
    size_t input;     // bytes in the slot's input
    bool last;
};

size_t align(size_t n) { return (n + 63) & ~size_t(63); }

struct Layout {
    size_t chunk, result, room, roomsize, total;
    explicit Layout(size_t c) : chunk(c) {
        result = align(sizeof(ChunkHead));
        room = result + align(sizeof(ChunkResult));
        roomsize = c * RATIO_CAP;
        total = room + roomsize + OUTPUT_SLACK;
    }
};

// Reads up to n bytes from the file's position; fewer only at its end.
// False when a read fails.
bool readsome(int fd, unsigned char* buffer, size_t n, size_t* got) {
    *got = 0;
    while (*got < n) {
        int r = _read(fd, buffer + *got, static_cast<unsigned>(std::min<size_t>(n - *got, 1u << 30)));
        if (r < 0) return false;
        if (r == 0) break;
        *got += static_cast<size_t>(r);
    }
    return true;
}

class ChunkDecoder final : public Stage {
public:
    ChunkDecoder(Job& job, int fd, FILE* out, size_t chunk)
        : job_(job), fd_(fd), handle_(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)))), layout_(chunk) {}
    ~ChunkDecoder() override {
        std::free(carry_);
        freeinflater(own_);
    }

    bool ready() {
        carry_ = static_cast<unsigned char*>(std::malloc(LOOKAHEAD));
        own_ = newinflater();
        return carry_ && own_;
    }

    Fill fill(Slot& s) override {
        if (!s.in.reserve(layout_.chunk + LOOKAHEAD + INPUT_PADDING) || !s.out.reserve(layout_.total))
            return Fill::Failed;
        std::memcpy(s.in.data, carry_, carried_);
        size_t want = layout_.chunk + LOOKAHEAD, got = 0;
        // The sequential path meets a failed read itself.
        if (!readsome(fd_, s.in.data + carried_, want - carried_, &got)) return Fill::Failed;
        got += carried_;
        std::memset(s.in.data + got, 0, INPUT_PADDING);
        ChunkHead& head = *reinterpret_cast<ChunkHead*>(s.out.data);
        head.offset = read_;
        head.input = got;
        head.last = got < want;
        head.length = head.last ? got : layout_.chunk;
        read_ += head.length;
        carried_ = head.last ? 0 : LOOKAHEAD;
        if (!head.last) std::memcpy(carry_, s.in.data + layout_.chunk, LOOKAHEAD);
        return head.last ? Fill::Last : Fill::Unit;
    }

    // fill keeps to the file, carry_, carried_ and read_, which emit never
    // touches, so the pipeline's reader thread may make the fills.
    bool fillsaside() const override { return true; }

    void* begin() override { return newinflater(); }
    void end(void* own) override { freeinflater(static_cast<Inflater*>(own)); }

    bool work(void* own, Slot& s) override {
        const ChunkHead& head = *reinterpret_cast<const ChunkHead*>(s.out.data);
        ChunkResult& r = result(s);
        ChunkInput in{s.in.data, head.input, head.last};
        uint64_t stop = head.last ? UINT64_MAX : static_cast<uint64_t>(head.length) * 8;
        Inflater& d = *static_cast<Inflater*>(own);
        r.end = ChunkEnd::Failed;
        r.from = UINT64_MAX;
        uint64_t at = 0, dataend = UINT64_MAX;
        bool member = false, dataendmember = false;
        for (uint64_t p = 0; findboundary(d, in, p, static_cast<uint64_t>(head.length) * 8, &at, &member); p = at + 1) {
            decodechunk(d, in, at, member, nullptr, 0, stop, room(s), r);
            // The data's end inside a chunk that is not the last is rare, and
            // a false start (a stored block read as the last) may give it:
            // a later start that goes on is taken first.
            if (r.end == ChunkEnd::DataEnd && !head.last) {
                if (dataend == UINT64_MAX) {
                    dataend = at;
                    dataendmember = member;
                }
                continue;
            }
            if (r.end != ChunkEnd::Failed) return true;
        }
        if (dataend != UINT64_MAX) decodechunk(d, in, dataend, dataendmember, nullptr, 0, stop, room(s), r);
        return true;
    }

    bool emit(Slot& s, bool) override {
        const ChunkHead& head = *reinterpret_cast<const ChunkHead*>(s.out.data);
        ChunkResult& r = result(s);
        uint64_t base = head.offset * 8;
        // A chunk in which no block begins adds nothing.
        if (!head.last && confirmed_ >= (head.offset + head.length) * 8) return true;
        if (confirmed_ < base) return doubt();
        bool accepted = s.ok && (r.end == ChunkEnd::Boundary || r.end == ChunkEnd::DataEnd) &&
                        (base + r.from == confirmed_ ? r.frommember == !inmember_ : samestored(s, confirmed_ - base));
        if (!accepted) {
            ChunkInput in{s.in.data, head.input, head.last};
            uint64_t stop = head.last ? UINT64_MAX : static_cast<uint64_t>(head.length) * 8;
            decodechunk(*own_, in, confirmed_ - base, !inmember_, window_, windowlength_, stop, room(s), r);
            if (r.end != ChunkEnd::Boundary && r.end != ChunkEnd::DataEnd) return doubt();
        }
        unsigned char* prefix = s.out.data + layout_.room;
        unsigned char* narrow = prefix + r.narrowat;
        if (r.wide &&
            !resolvemarkers(reinterpret_cast<uint16_t*>(prefix), r.wide, window_, windowlength_, prefix))
            return doubt();
        // Every member that ends in the chunk must match its trailer before
        // any of the chunk is written.
        uLong crc = r.frommember ? 0 : crc_;
        uint64_t length = r.frommember ? 0 : length_;
        if (r.wide) {
            crc = crc32_combine(crc, libdeflate_crc32(0, prefix, r.wide), static_cast<z_off_t>(r.wide));
            length += r.wide;
        }
        size_t done = 0;
        for (size_t k = 0; k < r.members; ++k) {
            const MemberEnd& e = r.ends[k];
            crc = crc32_combine(crc, e.piececrc, static_cast<z_off_t>(e.at - done));
            length += e.at - done;
            if (crc != e.crc || static_cast<uint32_t>(length) != e.isize) return doubt();
            crc = 0;
            length = 0;
            done = e.at;
        }
        crc = crc32_combine(crc, r.tailcrc, static_cast<z_off_t>(r.narrow - done));
        length += r.narrow - done;
        if (!write(prefix, r.wide) || !write(narrow, r.narrow)) return false;
        if (r.members || r.frommember) {
            slidewindow(window_, &windowlength_, narrow + done, r.narrow - done, true);
        } else {
            slidewindow(window_, &windowlength_, prefix, r.wide, false);
            slidewindow(window_, &windowlength_, narrow, r.narrow, false);
        }
        crc_ = crc;
        length_ = length;
        confirmed_ = base + r.stop;
        inmember_ = r.inmember;
        if (!inmember_) {
            crc_ = 0;
            length_ = 0;
            windowlength_ = 0;
        }
        job_.donebytes.put(confirmed_ / 8);
        // After the data's end the sequential decoder takes the rest.
        return r.end != ChunkEnd::DataEnd;
    }

    // A stored block's header is found at any of the few places whose bits
    // read as one before the same length field: the worker's start stands
    // for the confirmed end when a stored block read from there has that
    // length field and the same last-block bit.
    bool samestored(Slot& s, uint64_t at) {
        const ChunkResult& r = result(s);
        if (!inmember_ || r.frommember || r.storedat == UINT64_MAX) return false;
        const unsigned char* p = s.in.data;
        auto bit = [p](uint64_t i) { return (p[i / 8] >> (i & 7)) & 1; };
        return bit(at + 1) == 0 && bit(at + 2) == 0 && (at + 3 + 7) / 8 == r.storedat &&
               (bit(at) != 0) == r.storedfinal;
    }

    // Writes n bytes in blocks of BLOCK_SIZE, as the sequential path does,
    // holding back the last part block for what follows, so that a cancel
    // leaves whole blocks.
    bool write(const unsigned char* data, size_t n) {
        if (held_) {
            size_t k = std::min(static_cast<size_t>(BLOCK_SIZE) - held_, n);
            std::memcpy(hold_ + held_, data, k);
            held_ += k;
            data += k;
            n -= k;
            if (held_ < static_cast<size_t>(BLOCK_SIZE)) return true;
            held_ = 0;
            if (!put(hold_, BLOCK_SIZE)) return false;
        }
        size_t whole = n - n % BLOCK_SIZE;
        if (!put(data, whole)) return false;
        held_ = n - whole;
        std::memcpy(hold_, data + whole, held_);
        return true;
    }

    // The part block held back, before the sequential decoder goes on.
    bool flush() {
        size_t n = held_;
        held_ = 0;
        return stopped_ || writefailed_ || put(hold_, n);
    }

    // Writes whole blocks with the pause and cancel check: once when no
    // pause is asked for, before each block while one is.
    bool put(const unsigned char* data, size_t n) {
        for (size_t at = 0; at < n;) {
            if (stoprequested(job_)) {
                stopped_ = true;
                return false;
            }
            size_t piece = n - at;
            if (job_.paused.get() != 0 && piece > static_cast<size_t>(BLOCK_SIZE)) piece = BLOCK_SIZE;
            // Straight to the destination's handle: the runtime's buffer
            // (empty, flushed before the pipeline) would only copy whole
            // chunks once more.
            DWORD wrote = 0, ask = piece > (1u << 30) ? (1u << 30) : static_cast<DWORD>(piece);
            if (!WriteFile(handle_, data + at, ask, &wrote, nullptr) || wrote == 0) {
                writefailed_ = true;
                return false;
            }
            at += wrote;
        }
        return true;
    }

    bool doubt() {
        doubt_ = true;
        return false;
    }

    bool stopped() const { return stopped_; }
    bool writefailed() const { return writefailed_; }

    // The confirmed end: a bit position in the file, whether it is inside a
    // member (else at a member's start), and the member's window, CRC-32 and
    // length so far.
    uint64_t confirmed_ = 0;
    bool inmember_ = false;
    unsigned char window_[WINDOW];
    size_t windowlength_ = 0;
    uLong crc_ = 0;
    uint64_t length_ = 0;

private:
    ChunkResult& result(Slot& s) { return *reinterpret_cast<ChunkResult*>(s.out.data + layout_.result); }
    ChunkRoom room(Slot& s) { return {s.out.data + layout_.room, layout_.roomsize}; }

    Job& job_;
    int fd_;
    HANDLE handle_;
    Layout layout_;
    unsigned char* carry_ = nullptr;
    size_t carried_ = 0;
    uint64_t read_ = 0;
    Inflater* own_ = nullptr;
    unsigned char hold_[BLOCK_SIZE];
    size_t held_ = 0;
    bool doubt_ = false;
    bool stopped_ = false;
    bool writefailed_ = false;
};

// Goes on sequentially from the confirmed end: the rest of the member, if it
// ends inside one, by zlib's raw inflate from that bit with that window, its
// trailer checked, then the sequential decoder from the member start after
// it (*at), as after the data's end. Reads the file again from the confirmed
// end, the one place this path moves in it; a source that cannot move would
// keep what it read since then instead.
Parallel resumesequential(Job& job, int fd, FILE* out, const ChunkDecoder& state, uint64_t* at) {
    uint64_t byte = state.confirmed_ / 8;
    unsigned bits = static_cast<unsigned>(state.confirmed_ & 7);
    if (_lseeki64(fd, static_cast<int64_t>(byte), SEEK_SET) != static_cast<int64_t>(byte)) return Parallel::ReadFailed;
    job.donebytes.put(byte);
    if (!state.inmember_) {
        *at = byte;
        return Parallel::Handover;
    }
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(INPUT_BUFFER + OUTPUT_BUFFER));
    z_stream z{};
    if (!buffer || inflateInit2(&z, -15) != Z_OK) {
        std::free(buffer);
        return Parallel::ReadFailed;
    }
    unsigned char* input = buffer;
    unsigned char* output = buffer + INPUT_BUFFER;
    Parallel verdict = Parallel::Damaged;
    uLong crc = state.crc_;
    uint64_t length = state.length_, consumed = byte;
    bool ended = false, failed = false;
    auto more = [&]() {
        if (z.avail_in != 0 && z.next_in != input) std::memmove(input, z.next_in, z.avail_in);
        z.next_in = input;
        size_t got = 0;
        failed = !readsome(fd, input + z.avail_in, INPUT_BUFFER - z.avail_in, &got);
        ended = failed || got == 0;
        z.avail_in += static_cast<uInt>(got);
    };
    more();
    if (bits) {
        if (z.avail_in == 0) {
            verdict = failed ? Parallel::ReadFailed : Parallel::Damaged;
            goto done;
        }
        inflatePrime(&z, static_cast<int>(8 - bits), *z.next_in >> bits);
        z.next_in++;
        z.avail_in--;
        consumed++;
    }
    inflateSetDictionary(&z, state.window_, static_cast<uInt>(state.windowlength_));
    for (;;) {
        if (z.avail_in == 0 && !ended) more();
        bool dry = z.avail_in == 0;
        uInt before = z.avail_in;
        z.next_out = output;
        z.avail_out = static_cast<uInt>(OUTPUT_BUFFER);
        int ret = inflate(&z, Z_NO_FLUSH);
        consumed += before - z.avail_in;
        size_t have = OUTPUT_BUFFER - z.avail_out;
        crc = crc32(crc, output, static_cast<uInt>(have));
        length += have;
        for (size_t next = 0; next < have;) {
            if (stoprequested(job)) {
                verdict = Parallel::Stopped;
                goto done;
            }
            size_t n = std::min<size_t>(BLOCK_SIZE, have - next);
            if (std::fwrite(output + next, 1, n, out) != n) {
                verdict = Parallel::WriteFailed;
                goto done;
            }
            next += n;
        }
        job.donebytes.put(consumed);
        if (ret == Z_STREAM_END) break;
        if (ret == Z_BUF_ERROR && dry) {
            verdict = failed ? Parallel::ReadFailed : Parallel::Damaged;
            goto done;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            verdict = ret == Z_DATA_ERROR ? Parallel::Damaged : Parallel::ReadFailed;
            goto done;
        }
    }
    // The trailer, whole and matching, else the member is damaged.
    if (z.avail_in < 8) more();
    if (z.avail_in < 8) {
        verdict = failed ? Parallel::ReadFailed : Parallel::Damaged;
        goto done;
    }
    {
        const unsigned char* t = z.next_in;
        uint32_t wantcrc = t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24;
        uint32_t wantlength = t[4] | t[5] << 8 | t[6] << 16 | static_cast<uint32_t>(t[7]) << 24;
        if (wantcrc != static_cast<uint32_t>(crc) || wantlength != static_cast<uint32_t>(length)) goto done;
    }
    consumed += 8;
    *at = consumed;
    verdict = _lseeki64(fd, static_cast<int64_t>(consumed), SEEK_SET) == static_cast<int64_t>(consumed)
                  ? Parallel::Handover
                  : Parallel::ReadFailed;
done:
    inflateEnd(&z);
    std::free(buffer);
    return verdict;
}

} // namespace

bool parallelworthwhile(const Job& job, int64_t size) { return size >= static_cast<int64_t>(2 * chunksize(job)); }

Parallel inflateparallel(Job& job, int fd, FILE* out, int32_t threads, uint64_t* at) {
    *at = 0;
    if (std::fflush(out) != 0) return Parallel::WriteFailed;
    ChunkDecoder* decoder = new (std::nothrow) ChunkDecoder(job, fd, out, chunksize(job));
    if (!decoder || !decoder->ready()) {
        delete decoder;
        _lseeki64(fd, 0, SEEK_SET);
        return Parallel::Handover;
    }
    // The job's thread reads and writes every byte, and past eight workers
    // it is the limit: more only take memory (each worker's slots, tens of
    // MiB of address space at most, which 32-bit has less of) and measured
    // slower, at all 15 processors a third slower than at eight or fewer.
    threads = std::min<int32_t>(threads, MAX_WORKERS);
    runpipeline(*decoder, threads);
    decoder->flush();
    Parallel verdict;
    if (decoder->stopped()) {
        verdict = Parallel::Stopped;
    } else if (decoder->writefailed()) {
        verdict = Parallel::WriteFailed;
    } else {
        verdict = resumesequential(job, fd, out, *decoder, at);
    }
    delete decoder;
    return verdict;
}

} // namespace engine
