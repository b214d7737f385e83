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
//          member by member, and posts its chunk's link in the chain.
//   chain  the chain of chunk ends (knownwindow()): the end of each chunk in
//          turn and the member's window there. A link whose start is the
//          chain's end moves it on, the next window made from the last
//          window's worth of the link's symbols, by whichever worker first
//          needs a later window; a link that does not start there waits for
//          the emit of its chunk, which sets the end it confirmed. A worker
//          whose chunk begins at the chain's end replaces its own markers
//          with the window's bytes (window.cpp), as soon as the window is
//          known between two blocks, when its symbols fill their room, or
//          once it has decoded the chunk; so text, whose markers last the
//          whole chunk (copies of copies of the window's strings), is
//          resolved on the workers, not on the job's thread.
//   emit   the job's thread takes the chunks in order. A chunk is accepted
//          when it began exactly where the one before it ended, the
//          confirmed end; otherwise the job's thread decodes it again from
//          there with the window it knows, so a false start costs time,
//          never bytes. Markers its worker left are replaced, the CRC-32s
//          joined and every member trailer in it checked, and only then is
//          it written, the progress being the file's bytes up to the
//          confirmed end. The chunk's end and its last window's bytes become
//          the confirmed end.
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
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "jobs/jobs.h"
#include "parallel/pipeline.h"
#include "reading/chunkinflate.h"
#include "reading/reading.h"

namespace engine {

namespace {

// A chunk of compressed input, and the copy after it of the next chunk's
// first bytes: a block of GNU gzip's, pigz's or zlib's rarely takes more
// than a tenth of this.
constexpr size_t DEFAULT_CHUNK = 128 * 1024;
constexpr size_t LOOKAHEAD = 256 * 1024;
constexpr size_t MIN_CHUNK = 32 * 1024;
// The chunks after which the parallel path steps aside when fewer than a
// quarter were taken as their workers decoded them.
constexpr uint64_t TRIAL_CHUNKS = 8;
// The fewest workers the parallel path takes: a worker decodes text with an
// unknown window at about a third of the sequential decoder's speed, and two
// measured slower than one thread on text (0.21 s against 0.16 s for 100 MiB
// on 32-bit), four faster (0.13 s).
constexpr int32_t MIN_WORKERS = 4;
// The smallest file the parallel path takes (parallelworthwhile()).
constexpr int64_t MIN_PARALLEL = 8 << 20;
// The room for a chunk's output, times its input: wide symbols take two
// bytes each, and markers may last the whole chunk (text keeps copying the
// window's strings), so it holds 20:1 in symbols and 40:1 in bytes. A chunk
// whose symbols do not fit waits for the window before it and goes on in
// bytes; past that the job's thread decodes it again with the window known,
// and past that the rest of the member goes to the sequential decoder. Only
// what a chunk uses is touched: the room costs address space, 5 MiB a slot.
constexpr size_t RATIO_CAP = 40;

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

// A worker's link in the chain of chunk ends (ChunkDecoder::knownwindow):
// where its chunk began and ended, and the last window's worth of its
// output, set once the chunk is decoded.
struct ChunkLink {
    std::atomic<uint64_t> unit{UINT64_MAX};  // the unit it is for, once set
    bool ok = false;                          // the chunk decoded to a block boundary
    uint64_t start = 0, end = 0;              // bits in the file
    bool startmember = false;                 // it began at a member's header
    bool endinmember = false;                 // it ended inside a member
    bool reset = false;                       // its tail is its member's own (a member began in it)
    // When it began with a stored block: the file's byte its length is at,
    // whether the block is the member's last, and the chunk's input (from
    // bit base of the file) to see whether the chain's end reads as the same
    // block's header (ChunkDecoder::samestored).
    uint64_t storedat = UINT64_MAX;
    bool storedfinal = false;
    const unsigned char* input = nullptr;
    uint64_t base = 0, inputbits = 0;
    size_t taillength = 0;
    uint16_t tail[WINDOW];
    // The window before the chunk, once the chain has reached its start.
    bool beforeknown = false;
    size_t beforelength = 0;
    unsigned char before[WINDOW];
    // Its wide symbols: none, or waiting for that window, being resolved by
    // the thread that claimed them, resolved (or left to emit).
    enum State { NONE, WAITING, CLAIMED, RESOLVED };
    State state = NONE;
    Slot* slot = nullptr;
};

// A decoding thread's own: its tables and room for the windows it passes on.
struct Worker {
    Inflater* d = nullptr;
    unsigned char seen[WINDOW];  // the window before its chunk
};

class ChunkDecoder final : public Stage {
public:
    ChunkDecoder(Job& job, int fd, DecodedOutput& out, size_t chunk)
        : job_(job), fd_(fd), out_(out), layout_(chunk) {}
    ~ChunkDecoder() override {
        std::free(carry_);
        if (own_) end(own_);
    }

    bool ready(int32_t workers) {
        linkcount_ = 2 * UNITS_AHEAD * static_cast<size_t>(workers);
        links_.reset(new (std::nothrow) ChunkLink[linkcount_]);
        carry_ = static_cast<unsigned char*>(std::malloc(LOOKAHEAD));
        own_ = static_cast<Worker*>(begin());
        return links_ && carry_ && own_;
    }

    Fill fill(Slot& s) override {
        if (!s.in.reserve(layout_.chunk + LOOKAHEAD + INPUT_PADDING) || !s.out.reserve(layout_.total) ||
            !unitof<DecodedChunk>(s))
            return Fill::Failed;
        std::memcpy(s.in.data, carry_, carried_);
        size_t chunk = nextlength();
        size_t want = chunk + LOOKAHEAD, got = 0;
        // The sequential path meets a failed read itself.
        if (!readsome(fd_, s.in.data + carried_, want - carried_, &got)) return Fill::Failed;
        got += carried_;
        std::memset(s.in.data + got, 0, INPUT_PADDING);
        DecodedChunk& head = chunkof(s);
        head.offset = read_;
        head.input = got;
        head.last = got < want;
        head.length = head.last ? got : chunk;
        read_ += head.length;
        carried_ = head.last ? 0 : LOOKAHEAD;
        if (!head.last) std::memcpy(carry_, s.in.data + chunk, LOOKAHEAD);
        return head.last ? Fill::Last : Fill::Unit;
    }

    // The next chunk's length: as long as the room holds its output in wide
    // symbols, and that of the block it ends in, at the ratio of the last
    // chunk decoded (before any, the file's
    // own: its last trailer's length against its size), so that text of a
    // high ratio need not wait for the window before it; never less than
    // MIN_CHUNK. A job's own chunk size (a test's) is kept to.
    size_t nextlength() const {
        if (fixed_) return layout_.chunk;
        size_t ratio = std::max<size_t>(lastratio_.load(std::memory_order_relaxed), 1);
        // A chunk's decoding goes on to the end of the block it ends in, at
        // a high ratio up to half as far again.
        size_t fits = (layout_.roomsize - WINDOW) / 2 / 5 * 3 / ratio;
        return std::max(MIN_CHUNK, std::min(layout_.chunk, fits));
    }

    // fill keeps to the file, carry_, carried_ and read_, which emit never
    // touches, so the pipeline's reader thread may make the fills.
    bool fillsaside() const override { return true; }

    // A worker's link to the chain for one chunk: its unit, the chunk's
    // first bit in the file, and where the window goes.
    class Link final : public LateWindow {
    public:
        Link(ChunkDecoder& decoder, uint64_t number, uint64_t base, unsigned char* copy)
            : decoder_(decoder), number_(number), base_(base), copy_(copy) {}
        const unsigned char* window(uint64_t from, bool member, bool wait, size_t* length) override {
            return decoder_.knownwindow(number_, base_ + from, member, wait, copy_, length);
        }

    private:
        ChunkDecoder& decoder_;
        uint64_t number_, base_;
        unsigned char* copy_;
    };

    void* begin() override {
        Worker* w = new (std::nothrow) Worker;
        if (w && !(w->d = newinflater())) {
            delete w;
            w = nullptr;
        }
        return w;
    }
    void end(void* own) override {
        Worker* w = static_cast<Worker*>(own);
        freeinflater(w->d);
        delete w;
    }

    bool work(void* own, Slot& s) override {
        DecodedChunk& head = chunkof(s);
        ChunkResult& r = head.result;
        ChunkInput in{s.in.data, head.input, head.last};
        uint64_t stop = head.last ? UINT64_MAX : static_cast<uint64_t>(head.length) * 8;
        Worker& worker = *static_cast<Worker*>(own);
        Inflater& d = *worker.d;
        Link link(*this, s.number, head.offset * 8, worker.seen);
        r.end = ChunkEnd::Failed;
        r.from = UINT64_MAX;
        uint64_t at = 0, dataend = UINT64_MAX;
        bool member = false, dataendmember = false;
        for (uint64_t p = 0; findboundary(d, in, p, static_cast<uint64_t>(head.length) * 8, &at, &member); p = at + 1) {
            decodechunk(d, in, at, member, nullptr, 0, stop, room(s), r, &link);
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
            if (r.end != ChunkEnd::Failed) break;
        }
        if (r.end == ChunkEnd::Failed && dataend != UINT64_MAX)
            decodechunk(d, in, dataend, dataendmember, nullptr, 0, stop, room(s), r, &link);
        postlink(s);
        return true;
    }

    // What a worker knows of its chunk as soon as it has decoded it, posted
    // in the chain: where it began and ended, its last window of symbols,
    // and whether its wide symbols wait for the window before it.
    void postlink(Slot& s) {
        DecodedChunk& head = chunkof(s);
        const ChunkResult& r = head.result;
        ChunkLink& l = links_[s.number % linkcount_];
        uint64_t base = head.offset * 8;
        bool decoded = (r.end == ChunkEnd::Boundary || r.end == ChunkEnd::DataEnd) && r.from != UINT64_MAX;
        l.ok = decoded && r.end == ChunkEnd::Boundary;
        l.start = base + r.from;
        l.startmember = r.frommember;
        l.end = base + r.stop;
        l.endinmember = r.inmember;
        l.reset = r.members || r.frommember;
        l.taillength = 0;
        l.storedat = r.storedat == UINT64_MAX || r.frommember ? UINT64_MAX : head.offset + r.storedat;
        l.storedfinal = r.storedfinal;
        l.input = s.in.data;
        l.base = base;
        l.inputbits = static_cast<uint64_t>(head.input) * 8;
        if (decoded && r.stop > r.from + 8 * 1024 * 8)
            lastratio_.store(static_cast<size_t>((r.wide + r.narrow) / ((r.stop - r.from) / 8)),
                             std::memory_order_relaxed);
        if (l.ok) {
            // The last window's worth of the chunk's output (of its current
            // member when one begins in it), wide symbols and bytes alike.
            const uint16_t* symbols = reinterpret_cast<const uint16_t*>(s.out.data);
            const unsigned char* narrow = s.out.data + r.narrowat;
            size_t done = r.members ? r.ends[r.members - 1].at : 0;
            size_t bytes = std::min(r.narrow - done, WINDOW);
            size_t wide = l.reset ? 0 : std::min(r.wide, WINDOW - bytes);
            std::memcpy(l.tail, symbols + r.wide - wide, wide * sizeof *symbols);
            for (size_t i = 0; i < bytes; ++i) l.tail[wide + i] = narrow[r.narrow - bytes + i];
            l.taillength = wide + bytes;
        }
        // What the claims look at is set under the lock with the unit: until
        // then the entry still names the unit before it in the ring.
        AcquireSRWLockExclusive(&chainlock_);
        l.slot = &s;
        l.beforeknown = false;
        l.state = decoded && r.wide ? ChunkLink::WAITING : ChunkLink::NONE;
        l.unit.store(s.number, std::memory_order_release);
        arrive();
        walk();
        // The chunks whose windows are known and that wait for them (this one
        // among them, one whose worker left before the window came, or one
        // an emit's end made known) are resolved here.
        uint64_t claimed[2 * UNITS_AHEAD * MAX_WORKERS + 1];
        size_t count = 0;
        uint64_t known = known_.load(std::memory_order_relaxed);
        for (uint64_t j = known + 1 > linkcount_ ? known + 1 - linkcount_ : 0; j <= known; ++j) {
            ChunkLink& c = links_[j % linkcount_];
            if (c.unit.load(std::memory_order_relaxed) == j && c.state == ChunkLink::WAITING && c.beforeknown) {
                c.state = ChunkLink::CLAIMED;
                claimed[count++] = j;
            }
        }
        if (l.state == ChunkLink::WAITING && l.beforeknown) {
            l.state = ChunkLink::CLAIMED;
            claimed[count++] = s.number;
        }
        WakeAllConditionVariable(&chainmoved_);
        ReleaseSRWLockExclusive(&chainlock_);
        for (size_t i = 0; i < count; ++i) {
            ChunkLink& c = links_[claimed[i] % linkcount_];
            resolvelink(c);
            AcquireSRWLockExclusive(&chainlock_);
            c.state = ChunkLink::RESOLVED;
            WakeAllConditionVariable(&chainmoved_);
            ReleaseSRWLockExclusive(&chainlock_);
        }
    }

    // A waiting chunk's wide symbols made bytes in place with the window
    // before it, and their CRC-32 taken, so that emit only checks and writes
    // it.
    static void resolvelink(ChunkLink& l) {
        Slot& s = *l.slot;
        ChunkResult& r = chunkof(s).result;
        if (resolvemarkers(reinterpret_cast<const uint16_t*>(s.out.data), r.wide, l.before, l.beforelength,
                           s.out.data)) {
            r.resolved = true;
            r.widecrc = static_cast<uint32_t>(libdeflate_crc32(0, s.out.data, r.wide));
        }
    }

    // Under the chain's lock: the chunk of unit known_, once posted, learns
    // the window before it when it begins at the chain's end.
    void arrive() {
        uint64_t k = known_.load(std::memory_order_relaxed);
        ChunkLink& l = links_[k % linkcount_];
        if (l.unit.load(std::memory_order_relaxed) != k || l.beforeknown) return;
        if (l.startmember == linkinmember_ || (l.start != linkend_ && !storedlink(l))) return;
        std::memcpy(l.before, linkwindow_, linklength_);
        l.beforelength = linklength_;
        l.beforeknown = true;
    }

    // Under the chain's lock: the chain moved on over every link that begins
    // at its end and ends at a block boundary, each next window made from
    // the last one and the link's last window of symbols.
    void walk() {
        for (;;) {
            uint64_t j = known_.load(std::memory_order_relaxed);
            ChunkLink& l = links_[j % linkcount_];
            if (l.unit.load(std::memory_order_relaxed) != j || !l.ok || !l.beforeknown) return;
            if (!l.reset && !resolvemarkers(l.tail, l.taillength, l.before, l.beforelength, tail_)) return;
            if (l.reset)
                for (size_t i = 0; i < l.taillength; ++i) tail_[i] = static_cast<unsigned char>(l.tail[i]);
            slidewindow(linkwindow_, &linklength_, tail_, l.taillength, l.reset);
            if (!l.endinmember) linklength_ = 0;
            linkend_ = l.end;
            linkinmember_ = l.endinmember;
            known_.store(j + 1, std::memory_order_release);
            arrive();
        }
    }

    // The chain of chunk ends: the end after unit known_ - 1 (its place,
    // whether it is inside a member, and the member's window there). It moves
    // on over each posted link whose start is its end, by the worker that
    // posts a link (walk()); a link that does not start there (a false start,
    // a chunk its worker could not decode) waits for its emit, which sets the
    // end it confirmed (publish()). knownwindow() gives a chunk being decoded
    // its window once the chain has reached its start (at, member: at a
    // member's header) as unit number, waiting for that when wait says so.
    const unsigned char* knownwindow(uint64_t number, uint64_t at, bool member, bool wait, unsigned char* copy,
                                     size_t* length) {
        if (!wait && known_.load(std::memory_order_acquire) != number) return nullptr;
        AcquireSRWLockExclusive(&chainlock_);
        while (!halted_ && known_.load(std::memory_order_relaxed) < number && wait)
            SleepConditionVariableSRW(&chainmoved_, &chainlock_, INFINITE, 0);
        bool ok = !halted_ && known_.load(std::memory_order_relaxed) == number && linkinmember_ != member &&
                  linkend_ == at;
        if (ok) {
            std::memcpy(copy, linkwindow_, linklength_);
            *length = linklength_;
        }
        ReleaseSRWLockExclusive(&chainlock_);
        return ok ? copy : nullptr;
    }

    // Whether a link that began with a stored block began with the one
    // whose header is at the chain's end (as samestored() for emit).
    bool storedlink(const ChunkLink& l) const {
        if (!linkinmember_ || l.storedat == UINT64_MAX || linkend_ < l.base || linkend_ + 3 > l.base + l.inputbits)
            return false;
        uint64_t at = linkend_ - l.base;
        const unsigned char* p = l.input;
        auto bit = [p](uint64_t i) { return (p[i / 8] >> (i & 7)) & 1; };
        return bit(at + 1) == 0 && bit(at + 2) == 0 && (linkend_ + 3 + 7) / 8 == l.storedat &&
               (bit(at) != 0) == l.storedfinal;
    }

    // emit: the end after unit number as it confirmed it, unless the chain
    // is past it already, and the chain moved on from there.
    void publish(uint64_t number, uint64_t end, bool inmember, const unsigned char* window, size_t length) {
        AcquireSRWLockExclusive(&chainlock_);
        if (known_.load(std::memory_order_relaxed) == number) {
            linkend_ = end;
            linkinmember_ = inmember;
            std::memcpy(linkwindow_, window, length);
            linklength_ = length;
            known_.store(number + 1, std::memory_order_release);
            arrive();
            walk();
            WakeAllConditionVariable(&chainmoved_);
        }
        ReleaseSRWLockExclusive(&chainlock_);
    }

    // emit: the chunk's wide symbols, once whoever resolves them has done so;
    // those still waiting are emit's to resolve.
    void awaitresolved(uint64_t number) {
        ChunkLink& l = links_[number % linkcount_];
        AcquireSRWLockExclusive(&chainlock_);
        while (l.unit.load(std::memory_order_relaxed) == number && l.state == ChunkLink::CLAIMED)
            SleepConditionVariableSRW(&chainmoved_, &chainlock_, INFINITE, 0);
        if (l.unit.load(std::memory_order_relaxed) == number) l.state = ChunkLink::NONE;
        ReleaseSRWLockExclusive(&chainlock_);
    }

    void halt() override {
        AcquireSRWLockExclusive(&chainlock_);
        halted_ = true;
        WakeAllConditionVariable(&chainmoved_);
        ReleaseSRWLockExclusive(&chainlock_);
    }

    bool emit(Slot& s, bool) override {
        DecodedChunk& head = chunkof(s);
        ChunkResult& r = head.result;
        uint64_t base = head.offset * 8;
        awaitresolved(s.number);
        // A chunk in which no block begins adds nothing.
        if (!head.last && confirmed_ >= (head.offset + head.length) * 8) {
            publish(s.number, confirmed_, inmember_, window_, windowlength_);
            return true;
        }
        if (confirmed_ < base) return doubt();
        bool accepted = s.ok && (r.end == ChunkEnd::Boundary || r.end == ChunkEnd::DataEnd) &&
                        (base + r.from == confirmed_ ? r.frommember == !inmember_ : samestored(s, confirmed_ - base));
        kelp::PipelineStats* t = tally;
        double t0 = t ? tallyclock() : 0;
        // The parallel path steps aside when its workers' chunks are seldom
        // taken (the file's blocks are of the fixed code, which the block
        // finder does not look for): every chunk would be decoded again here.
        ++emitted_;
        accepted_ += accepted;
        if (!accepted && emitted_ >= TRIAL_CHUNKS && accepted_ * 4 < emitted_) {
            if (t) t->handedback = 1;
            return false;
        }
        if (!accepted) {
            if (t) {
                ++t->redecoded;
                t->overflowed += s.ok && r.end == ChunkEnd::TooLarge;
                t->workerfailed += !s.ok || r.end == ChunkEnd::Failed || r.end == ChunkEnd::NoInput;
            }
            ChunkInput in{s.in.data, head.input, head.last};
            uint64_t stop = head.last ? UINT64_MAX : static_cast<uint64_t>(head.length) * 8;
            decodechunk(*own_->d, in, confirmed_ - base, !inmember_, window_, windowlength_, stop, room(s), r);
            if (t) t->redecode += tallyclock() - t0;
            if (r.end != ChunkEnd::Boundary && r.end != ChunkEnd::DataEnd) return doubt();
        } else if (t) {
            ++t->accepted;
        }
        unsigned char* prefix = s.out.data;
        unsigned char* narrow = prefix + r.narrowat;
        if (t) t0 = tallyclock();
        if (r.wide && !r.resolved) {
            if (!resolvemarkers(reinterpret_cast<uint16_t*>(prefix), r.wide, window_, windowlength_, prefix))
                return doubt();
            if (t) t->markers += r.wide;
        }
        if (t) t->resolve += tallyclock() - t0;
        // Every member that ends in the chunk must match its trailer before
        // any of the chunk is written.
        uLong crc = r.frommember ? 0 : crc_;
        uint64_t length = r.frommember ? 0 : length_;
        if (r.wide) {
            uLong widecrc = r.resolved ? r.widecrc : libdeflate_crc32(0, prefix, r.wide);
            crc = crc32_combine(crc, widecrc, static_cast<z_off_t>(r.wide));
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
        if (t) t0 = tallyclock();
        if (!out_.write(prefix, r.wide) || !out_.write(narrow, r.narrow)) return false;
        if (t) {
            t->write += tallyclock() - t0;
            t->decoded += r.wide + r.narrow;
        }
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
        publish(s.number, confirmed_, inmember_, window_, windowlength_);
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
        if (tally) tally->handedback = 1;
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
    Worker* own_ = nullptr;
    bool doubt_ = false;
    uint64_t emitted_ = 0, accepted_ = 0;  // chunks that came to be emitted, and were taken as decoded

public:
    bool fixed_ = false;                 // every chunk is layout_.chunk long
    std::atomic<size_t> lastratio_{1};   // output to input of the last chunk decoded

private:
    // The chain (knownwindow()); known_ is read without the lock to poll.
    SRWLOCK chainlock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE chainmoved_ = CONDITION_VARIABLE_INIT;
    std::atomic<uint64_t> known_{0};
    bool halted_ = false;
    uint64_t linkend_ = 0;
    bool linkinmember_ = false;
    unsigned char linkwindow_[WINDOW];
    size_t linklength_ = 0;
    unsigned char tail_[WINDOW];
    std::unique_ptr<ChunkLink[]> links_;  // unit k's at k % linkcount_: twice the ring's slots
    size_t linkcount_ = 0;
};

} // namespace

// The file's last four bytes, a member's trailer's length of its output
// (modulo 2^32): the whole output's when the file is one member. 0 when they
// cannot be read; the file stands where it stood.
uint64_t lastisize(int fd) {
    int64_t size = _filelengthi64(fd), at = _telli64(fd);
    unsigned char t[4];
    size_t got = 0;
    if (size < 18 || at < 0 || _lseeki64(fd, size - 4, SEEK_SET) < 0) return 0;
    bool read = readsome(fd, t, 4, &got);
    _lseeki64(fd, at, SEEK_SET);
    if (!read || got != 4) return 0;
    return t[0] | static_cast<uint32_t>(t[1]) << 8 | static_cast<uint32_t>(t[2]) << 16 |
           static_cast<uint32_t>(t[3]) << 24;
}

// Whether the file's first block, after its first member's header, is of
// the fixed code: a large member begun so is one of the fixed code only
// (zlib's Z_FIXED, igzip -1), whose blocks the block finder does not look
// for. The file stands where it stood.
bool fixedfirst(int fd) {
    int64_t at = _telli64(fd);
    unsigned char head[4096 + INPUT_PADDING] = {};
    size_t got = 0;
    if (at < 0 || _lseeki64(fd, 0, SEEK_SET) < 0) return false;
    bool read = readsome(fd, head, 4096, &got);
    _lseeki64(fd, at, SEEK_SET);
    long h = read ? memberheader(ChunkInput{head, got, got < 4096}, 0) : 0;
    return h > 0 && static_cast<size_t>(h) < got && ((head[h] >> 1) & 3) == 1;
}

// The file's ratio as its last trailer gives it (1 at least).
size_t fileratio(int fd) {
    int64_t size = _filelengthi64(fd);
    return size > 0 ? static_cast<size_t>(std::max<uint64_t>(lastisize(fd) / static_cast<uint64_t>(size), 1)) : 1;
}

bool parallelworthwhile(const Job& job, int fd) {
    int64_t size = _filelengthi64(fd);
    // A job's own chunk size (a test's) asks only for two chunks.
    if (job.decodechunk) return size >= static_cast<int64_t>(2 * job.decodechunk);
    // The parallel path's own cost (a few milliseconds: its buffers' pages
    // and the first chunks' markers) pays from about this size on, and not
    // at all where the sequential decoder mostly copies stored blocks (a
    // file of less than 2:1 whose last trailer says so; one far below the
    // file's size is another member's, or a count past 4 GiB).
    if (size < MIN_PARALLEL || job.workers < MIN_WORKERS) return false;
    uint64_t isize = lastisize(fd), n = static_cast<uint64_t>(size);
    return (isize < n / 2 || isize / 2 >= n) && !fixedfirst(fd);
}

void inflateparallel(Job& job, int fd, DecodedOutput& out, int32_t threads, Resume& r) {
    r = Resume{};
    ChunkDecoder* decoder = new (std::nothrow) ChunkDecoder(job, fd, out, chunksize(job));
    int32_t workers = std::min<int32_t>(threads, MAX_WORKERS);
    if (decoder && decoder->ready(workers)) {
        decoder->fixed_ = job.decodechunk != 0;
        decoder->lastratio_.store(fileratio(fd), std::memory_order_relaxed);
        // Past eight workers the job's thread, which writes every byte, and
        // the chain of chunk ends are the limit: fourteen measured no faster
        // on text (some files a tenth slower) and take 5 MiB of address
        // space a slot more, which 32-bit has less of.
        runpipeline(*decoder, workers);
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
