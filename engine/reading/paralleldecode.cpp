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
//          checked, and only then is it written, the progress being the
//          file's bytes up to the confirmed end. The chunk's end and its
//          last window's bytes become the confirmed end.
//
// Whatever this path cannot vouch for (damage, a cut, a trailer that does not
// match, a chunk whose output does not fit its room, a header it does not
// take, no memory) stops the pipeline with nothing of the doubtful chunk
// written, and the sequential decoder goes on from the confirmed end, given
// the bit position and the member's window (resumeat() in inflate.cpp): its
// bytes and its verdict are those it gives from the file's start. The data's
// end (a trailer that no member of ours follows) hands the file to it at that
// byte, between members, as it would stand there itself. Every byte goes to
// the job's one writer (DecodedOutput), with the pause and cancel check.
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

// What fill knows of a chunk, and what its decoding gave: the chunk's record.
struct DecodedChunk final : UnitRecord {
    uint64_t offset = 0;  // the chunk's first byte in the file
    size_t length = 0;    // its own bytes (the input holds up to LOOKAHEAD more)
    size_t input = 0;     // bytes in the slot's input
    bool last = false;
    ChunkResult result;
};
DecodedChunk& chunkof(Slot& s) { return *unitof<DecodedChunk>(s); }

// The room for a chunk's output, at the start of its slot's output buffer.
struct Layout {
    size_t chunk, roomsize, total;
    explicit Layout(size_t c) : chunk(c), roomsize(c * RATIO_CAP), total(roomsize + OUTPUT_SLACK) {}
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
    ChunkDecoder(Job& job, int fd, DecodedOutput& out, size_t chunk)
        : job_(job), fd_(fd), out_(out), layout_(chunk) {}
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
        if (!s.in.reserve(layout_.chunk + LOOKAHEAD + INPUT_PADDING) || !s.out.reserve(layout_.total) ||
            !unitof<DecodedChunk>(s))
            return Fill::Failed;
        std::memcpy(s.in.data, carry_, carried_);
        size_t want = layout_.chunk + LOOKAHEAD, got = 0;
        // The sequential path meets a failed read itself.
        if (!readsome(fd_, s.in.data + carried_, want - carried_, &got)) return Fill::Failed;
        got += carried_;
        std::memset(s.in.data + got, 0, INPUT_PADDING);
        DecodedChunk& head = chunkof(s);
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
        DecodedChunk& head = chunkof(s);
        ChunkResult& r = head.result;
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
        DecodedChunk& head = chunkof(s);
        ChunkResult& r = head.result;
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
        unsigned char* prefix = s.out.data;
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
        if (!out_.write(prefix, r.wide) || !out_.write(narrow, r.narrow)) return false;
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
        const ChunkResult& r = chunkof(s).result;
        if (!inmember_ || r.frommember || r.storedat == UINT64_MAX) return false;
        const unsigned char* p = s.in.data;
        auto bit = [p](uint64_t i) { return (p[i / 8] >> (i & 7)) & 1; };
        return bit(at + 1) == 0 && bit(at + 2) == 0 && (at + 3 + 7) / 8 == r.storedat &&
               (bit(at) != 0) == r.storedfinal;
    }

    bool doubt() {
        doubt_ = true;
        return false;
    }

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
    ChunkRoom room(Slot& s) { return {s.out.data, layout_.roomsize}; }

    Job& job_;
    int fd_;
    DecodedOutput& out_;
    Layout layout_;
    unsigned char* carry_ = nullptr;
    size_t carried_ = 0;
    uint64_t read_ = 0;
    Inflater* own_ = nullptr;
    bool doubt_ = false;
};

} // namespace

bool parallelworthwhile(const Job& job, int64_t size) { return size >= static_cast<int64_t>(2 * chunksize(job)); }

void inflateparallel(Job& job, int fd, DecodedOutput& out, int32_t threads, Resume& r) {
    r = Resume{};
    ChunkDecoder* decoder = new (std::nothrow) ChunkDecoder(job, fd, out, chunksize(job));
    if (decoder && decoder->ready()) {
        // The job's thread reads and writes every byte, and past eight
        // workers it is the limit: more only take memory (each worker's
        // slots, tens of MiB of address space at most, which 32-bit has less
        // of) and measured slower, at all 15 processors a third slower than
        // at eight or fewer.
        runpipeline(*decoder, std::min<int32_t>(threads, MAX_WORKERS));
        r.byte = decoder->confirmed_ / 8;
        r.bit = static_cast<unsigned>(decoder->confirmed_ & 7);
        r.inmember = decoder->inmember_;
        if (r.inmember) {
            std::memcpy(r.window, decoder->window_, decoder->windowlength_);
            r.windowlength = decoder->windowlength_;
            r.crc = static_cast<uint32_t>(decoder->crc_);
            r.length = decoder->length_;
        }
    }
    delete decoder;
    // The one place this path moves in the file: back to the confirmed end.
    _lseeki64(fd, static_cast<int64_t>(r.byte), SEEK_SET);
    job.donebytes.put(r.byte);
}

} // namespace engine
