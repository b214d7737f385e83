// The chunk pipeline.
//
// Who owns what. The job's thread fills and emits; worker threads, which
// come from the process's pool (pool.cpp), only work. Unit k lives in slot
// k % slots, a ring whose buffers are allocated on first use and reused, so
// a job takes no more memory for a large file than for one of a few units.
// The pipeline is the pool's claim: it asks for a thread as a published unit
// finds no free worker, up to the count asked for and as far as its share of
// the pool goes.
//
//   fill     the job thread waits until the slot of the next unit is FREE
//            (emitting older units meanwhile), fills it and publishes it
//            (FREE -> QUEUED). A stage that fills aside (Stage::fillsaside)
//            has its fills, from the third unit on, made by a reader thread
//            of the pipeline's own, so that the job thread never waits on a
//            read while the workers wait for units: the reader fills as far
//            ahead as the slots and the workers allow (the limit the job
//            thread keeps to when it fills), and waits for a slot that emit
//            frees; the job thread only emits. The first units are filled on
//            the job thread: a source of one unit or two costs no thread, and
//            a pipeline whose reader cannot be had goes on filling there.
//   work     a worker takes queued units in their order, works on one outside
//            the lock, finishes it and marks it DONE. When the job thread is
//            waiting as the worker ends its work (for that very unit, or for
//            another with no finish in hand yet), the worker marks the unit
//            WORKED instead and leaves the finish to the job thread, which
//            would otherwise be idle: at a few workers the job thread has
//            time to spare, at many it seldom waits and the workers finish
//            their own units. Between units a worker gives itself back to the
//            pool when the pipeline owes a thread to another; it ends its
//            state (Stage::end) before it goes, and begins one (Stage::begin)
//            in the next pipeline it joins.
//   emit     the job thread takes each DONE (or WORKED, which it finishes)
//            unit strictly in order and marks its slot FREE. A unit is
//            emitted only once the next one has been published or the fills
//            have ended, so that emit knows whether it is the last: the
//            writer decides only then how a chunk ends. When the unit it
//            waits for is not taken and no worker is with the pipeline (the
//            pool has none to spare), the job thread works it itself with a
//            state of its own: a pipeline never waits for a thread.
//
// Every change of a slot's state but to FREE, of the queue counters and of
// the claim (through the pool's functions, pool.h) is made under the pool's
// lock, and the lock orders it with the slot's buffers: a worker sees the
// whole unit it takes, the job thread the whole result of a unit marked DONE,
// and a DONE slot is touched by no worker any more, so that the job thread
// frees it without the lock. While a reader fills, the job thread frees
// slots, and counts what it emitted, under the lock too: the reader's next
// fill of a slot follows the emit that freed it. A worker wakes the job thread only for the unit
// it waits for, and a publication wakes one waiting worker, the one that
// takes the unit. The pipeline closes its claim and waits until no worker is
// present before it frees anything.
//
// Counting. When the benchmark has turned counting on ("pipelinestats"), a
// pipeline that starts then keeps a Tally: where the job thread's time goes,
// the lock's acquisitions and waits, the waits for units, the units in flight
// and each worker's busy time. A pipeline without one tests its pointer and
// does nothing else; every count is made under the lock or by the one thread
// that owns it.
#include "parallel/pipeline.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "engine_protocol.h"
#include "parallel/pool.h"

namespace engine {

bool Buffer::reserve(size_t n) {
    if (n <= size) return true;
    unsigned char* bigger = static_cast<unsigned char*>(std::realloc(data, n));
    if (!bigger) return false;
    data = bigger;
    size = n;
    return true;
}

double tallyclock() {
    static const double tick = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1.0 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * tick;
}

namespace {

enum SlotState { FREE, QUEUED, WORKED, DONE };

// Counting (see the top of the file).
std::atomic<bool> counting{false};
SRWLOCK lastlock = SRWLOCK_INIT;
kelp::PipelineStats last{};

// A pipeline's counts, when it keeps them; every function is a test of the
// pointer while it does not.
class Tally {
public:
    kelp::PipelineStats* s = nullptr;
    double start() const { return s ? tallyclock() : 0; }
    // Adds the seconds since a start() to a field of s.
    void since(double kelp::PipelineStats::*field, double t0) const {
        if (s) s->*field += tallyclock() - t0;
    }
    // Takes lock, counting the acquisition and, when it was held, the wait.
    void acquire(SRWLOCK& lock) const {
        if (!s) return AcquireSRWLockExclusive(&lock);
        if (!TryAcquireSRWLockExclusive(&lock)) {
            double t0 = tallyclock();
            AcquireSRWLockExclusive(&lock);
            s->lockwait += tallyclock() - t0;
            ++s->contended;
        }
        ++s->locks;
    }
};

struct Pipeline final : Claim {
    Stage& stage;
    SRWLOCK& lock;            // the pool's
    CONDITION_VARIABLE work;  // a unit was published, the workers are to stop, or one is owed to the pool
    CONDITION_VARIABLE done;  // a unit was worked on, or a worker went
    std::vector<Slot> slots;
    uint64_t queued = 0;      // units published so far
    uint64_t taken = 0;       // units taken so far
    bool stopping = false;    // no more units will be published
    uint64_t awaited = NONE;  // the unit the job thread waits for in emit
    static constexpr uint64_t NONE = ~uint64_t{0};
    unsigned handed = 0;      // WORKED units: finishes left to the job thread
    uint32_t working = 0;     // workers with a unit in hand
    int32_t wanted = 1;       // the most workers to ask for
    Tally tally;
    uint32_t stays = 0;       // workers that have joined, counted while tallied
    uint32_t present = 0;     // of them, those with the pipeline now
    uint64_t emitted = 0;     // units emitted so far; under the lock while a reader fills
    // While a reader thread fills (Loop::read):
    CONDITION_VARIABLE room;  // the reader's: a slot was freed, or it is to stop
    bool filled = false;      // no unit follows the last published: the source ended, or a fill failed
    bool fillfailed = false;  // a fill failed
    bool halt = false;        // the reader is to stop before its next fill
    bool roomwait = false;    // the reader waits on room
    bool nextwait = false;    // the job thread waits for a publication or the fills' end

    explicit Pipeline(Stage& s) : stage(s), lock(poollock()) {
        InitializeConditionVariable(&work);
        InitializeConditionVariable(&done);
        InitializeConditionVariable(&room);
    }
    Slot& slot(uint64_t unit) { return slots[static_cast<size_t>(unit % slots.size())]; }
    void visit() override;
    void wake() override { WakeAllConditionVariable(&work); }
};

// Whether the worker that has just worked unit leaves its finish to the job
// thread: when the job thread waits for that very unit, or waits at all and
// has no other finish left to it (a job thread that waits has time to spare,
// and one finish in hand keeps it from falling behind the workers).
bool handover(const Pipeline& p, uint64_t unit) {
    return p.awaited == unit || (p.awaited != Pipeline::NONE && p.handed == 0);
}

// A pool thread's stay: its own state for this pipeline, the units it takes,
// and its going at a unit boundary.
void Pipeline::visit() {
    // Which stay this is, for its busy time.
    uint32_t stay = stays++;
    if (tally.s && ++present > tally.s->peakworkers) tally.s->peakworkers = present;
    double busy = 0;
    ReleaseSRWLockExclusive(&lock);
    void* own = stage.begin();
    tally.acquire(lock);
    for (;;) {
        // With no unit to take, this thread is spare here: it waits for one
        // unless another claim waits for a thread.
        bool elsewhere = false;
        while (taken == queued && !stopping && !owes(*this) && !elsewhere) {
            double t0 = tally.start();
            elsewhere = spare(*this, work);
            if (tally.s) ++tally.s->workerwaits;
            tally.since(&kelp::PipelineStats::idle, t0);
        }
        if (repay(*this) || taken == queued) break;
        uint64_t unit = taken++;
        ++working;
        Slot& s = slot(unit);
        ReleaseSRWLockExclusive(&lock);
        double t0 = tally.start();
        bool ok = own && stage.work(own, s);
        tally.acquire(lock);
        if (ok && !handover(*this, unit)) {
            ReleaseSRWLockExclusive(&lock);
            ok = stage.finish(own, s);
            tally.acquire(lock);
            s.state = DONE;
        } else {
            s.state = ok ? WORKED : DONE;
            if (ok) ++handed;
        }
        // The work, and the finish when it was this thread's.
        if (tally.s) busy += tallyclock() - t0;
        s.ok = ok;
        --working;
        // Only the unit the job thread waits for changes what it waits on;
        // waking it for any other would only have it take the lock and wait
        // again.
        if (awaited == unit) WakeConditionVariable(&done);
    }
    if (tally.s) {
        if (stay < kelp::kMaxThreads) tally.s->busy[stay] += busy;
        --present;
    }
    // The job thread may be waiting for a unit that no worker is left to take.
    leaving(*this);
    WakeAllConditionVariable(&done);
    ReleaseSRWLockExclusive(&lock);
    if (own) stage.end(own);
    AcquireSRWLockExclusive(&lock);
    left(*this);
    WakeAllConditionVariable(&done);
}

// The units a pipeline fills inline, on the job thread, before a stage that
// fills aside gets its reader thread.
constexpr uint64_t READER_AFTER = 2;

// The job thread's side: the one loop of fill, publish and emit, or, once a
// reader thread fills, of emit alone.
class Loop {
public:
    explicit Loop(Pipeline& p) : p_(p) {}
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    ~Loop() {
        if (own_) p_.stage.end(own_);
    }

    Ran run() {
        for (;;) {
            // The next unit's slot is free once the unit slots.size() before it
            // has been emitted; emit what is done already on the way, and
            // read no further ahead than the workers the pipeline has can use.
            while (p_.emitted + 1 < p_.queued && mustemit())
                if (!emit(false)) return stopped();
            Slot& s = p_.slot(p_.queued);
            s.number = p_.queued;
            double t0 = p_.tally.start();
            Fill f = p_.stage.fill(s);
            p_.tally.since(&kelp::PipelineStats::fill, t0);
            if (f == Fill::Failed) return Ran::Stopped;
            if (f == Fill::None) break;
            // A source of one unit is worked here: a worker thread would cost
            // more than the unit (a small file, a short buffer in memory).
            if (f == Fill::Last && p_.queued == 0) return alone(s);
            publish(s);
            if (f == Fill::Last) break;
            if (p_.queued == READER_AFTER && p_.stage.fillsaside() && startreader()) return drain();
        }
        while (p_.emitted < p_.queued)
            if (!emit(p_.emitted + 1 == p_.queued)) return stopped();
        return Ran::Done;
    }

private:
    Ran stopped() const { return nothread_ ? Ran::NoThread : Ran::Stopped; }

    // Works and finishes s on this thread with a state of its own, made at
    // its first unit; false when that state cannot be had.
    bool workhere(Slot& s) {
        if (!own_) own_ = p_.stage.begin();
        if (!own_) {
            nothread_ = true;
            return false;
        }
        double t0 = p_.tally.start();
        s.ok = p_.stage.work(own_, s) && p_.stage.finish(own_, s);
        p_.tally.since(&kelp::PipelineStats::work, t0);
        return true;
    }

    // The only unit, worked, finished and emitted on this thread, as a worker
    // and emit would; the same bytes.
    Ran alone(Slot& s) {
        p_.queued = p_.taken = 1;
        if (!workhere(s)) return Ran::NoThread;
        s.state = DONE;
        if (!p_.stage.emit(s, true)) return Ran::Stopped;
        s.state = FREE;
        p_.emitted = 1;
        return Ran::Done;
    }

    // Under the lock: how many units may be in flight, that is published and
    // not yet emitted: the ring's length, or UNITS_AHEAD for each worker and
    // the job thread if that is fewer (a pipeline that has a few of the
    // pool's threads keeps that few units' buffers, not a ring's worth).
    uint64_t ahead() const {
        uint64_t most = UNITS_AHEAD * (static_cast<uint64_t>(workers(p_)) + 1);
        return most < p_.slots.size() ? most : p_.slots.size();
    }

    // Whether the oldest unit is to be emitted before the next fill: it is
    // worked, or the units in flight are as many as may be.
    bool mustemit() {
        p_.tally.acquire(p_.lock);
        bool must = p_.queued - p_.emitted >= ahead() || p_.slot(p_.emitted).state >= WORKED;
        ReleaseSRWLockExclusive(&p_.lock);
        return must;
    }

    // Publishes s, opening the claim at the first unit.
    void publish(Slot& s) {
        p_.tally.acquire(p_.lock);
        if (!claimopen(p_)) openclaim(p_, p_.wanted);
        queue(s);
        ReleaseSRWLockExclusive(&p_.lock);
    }

    // Under the lock, on an open claim: publishes s, and asks the pool for a
    // worker when the units not taken outnumber the workers free to take
    // them, those on their way included. Fewer workers than asked for give
    // the same result, only later; none at all leave the units to emit.
    void queue(Slot& s) {
        s.state = QUEUED;
        ++p_.queued;
        if (kelp::PipelineStats* c = p_.tally.s) {
            uint64_t inflight = p_.queued - p_.emitted;
            ++c->units;
            c->inflight += inflight;
            if (inflight > c->maxinflight) c->maxinflight = static_cast<uint32_t>(inflight);
        }
        askwhenshort(p_, p_.queued - p_.taken, p_.working);
        WakeConditionVariable(&p_.work);
    }

    // Under the lock, for the oldest unit s that is not worked yet: works it
    // here when no worker is left to take it (true; false when this thread's
    // own state cannot be had), else waits until it may be worked (true).
    bool awaitworked(Slot& s) {
        const Tally& tally = p_.tally;
        if (workers(p_) == 0 && p_.taken == p_.emitted) {
            ++p_.taken;
            ReleaseSRWLockExclusive(&p_.lock);
            bool had = workhere(s);
            tally.acquire(p_.lock);
            s.state = DONE;
            return had;
        }
        p_.awaited = p_.emitted;
        double t0 = tally.start();
        SleepConditionVariableSRW(&p_.done, &p_.lock, INFINITE, 0);
        tally.since(&kelp::PipelineStats::wait, t0);
        if (tally.s) ++tally.s->jobwaits;
        p_.awaited = Pipeline::NONE;
        return true;
    }

    // Entered under the lock with s worked (WORKED or DONE), left without
    // it: finishes s when its worker left that to this thread and hands it
    // to the stage. False when the stage stopped the pipeline.
    bool deliver(Slot& s, bool last) {
        const Tally& tally = p_.tally;
        bool finish = s.state == WORKED;
        if (finish) --p_.handed;
        if (finish && tally.s) ++tally.s->handed;
        ReleaseSRWLockExclusive(&p_.lock);
        double t0 = tally.start();
        if (finish) s.ok = p_.stage.finish(nullptr, s);
        tally.since(&kelp::PipelineStats::finish, t0);
        t0 = tally.start();
        bool emitted = p_.stage.emit(s, last);
        tally.since(&kelp::PipelineStats::emit, t0);
        return emitted;
    }

    // Waits for the oldest unit, finishes it when its worker left that to
    // this thread, hands it to the stage and frees its slot. A unit that no
    // worker is left to take is worked here.
    bool emit(bool last) {
        Slot& s = p_.slot(p_.emitted);
        p_.tally.acquire(p_.lock);
        while (s.state < WORKED)
            if (!awaitworked(s)) {
                ReleaseSRWLockExclusive(&p_.lock);
                return false;
            }
        if (!deliver(s, last)) return false;
        // No worker looks at a slot it has not taken: FREE is the job
        // thread's alone, and the next publish orders it with the fill.
        s.state = FREE;
        ++p_.emitted;
        return true;
    }

    // Starts the reader thread, which fills from the next unit on; false
    // when it cannot be had (the job thread then goes on filling).
    bool startreader() {
        if (p_.tally.s) p_.tally.s->reader = 1;
        reader_ = CreateThread(nullptr, 0, readerthread, this, 0, nullptr);
        if (!reader_ && p_.tally.s) p_.tally.s->reader = 0;
        return reader_ != nullptr;
    }

    static DWORD WINAPI readerthread(LPVOID arg) {
        static_cast<Loop*>(arg)->read();
        return 0;
    }

    // The reader thread: fills each next unit into its slot once the slot is
    // free and the units in flight leave room, and publishes it, until the
    // source ends, a fill fails or the job thread halts it.
    void read() {
        const Tally& tally = p_.tally;
        for (;;) {
            tally.acquire(p_.lock);
            while (!p_.halt && p_.queued - p_.emitted >= ahead()) {
                p_.roomwait = true;
                double t0 = tally.start();
                SleepConditionVariableSRW(&p_.room, &p_.lock, INFINITE, 0);
                tally.since(&kelp::PipelineStats::fillwait, t0);
                p_.roomwait = false;
            }
            bool halt = p_.halt;
            ReleaseSRWLockExclusive(&p_.lock);
            if (halt) return;
            // Only this thread publishes: queued stays as it was read.
            Slot& s = p_.slot(p_.queued);
            s.number = p_.queued;
            double t0 = tally.start();
            Fill f = p_.stage.fill(s);
            tally.since(&kelp::PipelineStats::fill, t0);
            tally.acquire(p_.lock);
            if ((f == Fill::Unit || f == Fill::Last) && !p_.halt) queue(s);
            if (f != Fill::Unit) {
                p_.filled = true;
                p_.fillfailed = f == Fill::Failed;
            }
            if (p_.nextwait || f != Fill::Unit) WakeConditionVariable(&p_.done);
            ReleaseSRWLockExclusive(&p_.lock);
            if (f != Fill::Unit) return;
        }
    }

    // The job thread while the reader fills: emits each unit once it is
    // worked and the next one is published or the fills have ended, frees
    // its slot for the reader, and at the end (or a stop) halts the reader
    // and waits for it to go.
    Ran drain() {
        const Tally& tally = p_.tally;
        Ran ran = Ran::Done;
        tally.acquire(p_.lock);
        for (;;) {
            if (p_.fillfailed) {
                ran = Ran::Stopped;
                break;
            }
            uint64_t e = p_.emitted;
            Slot& s = p_.slot(e);
            if (e < p_.queued && s.state < WORKED) {
                if (!awaitworked(s)) {
                    ran = Ran::NoThread;
                    break;
                }
                continue;
            }
            if (e + 1 >= p_.queued && !p_.filled) {
                // The oldest is worked (or none is published): whether it is
                // the last is not known yet.
                p_.nextwait = true;
                double t0 = tally.start();
                SleepConditionVariableSRW(&p_.done, &p_.lock, INFINITE, 0);
                tally.since(&kelp::PipelineStats::wait, t0);
                if (tally.s) ++tally.s->jobwaits;
                p_.nextwait = false;
                continue;
            }
            if (e == p_.queued) break;  // every unit filled was emitted
            if (!deliver(s, e + 1 == p_.queued)) {
                tally.acquire(p_.lock);
                ran = Ran::Stopped;
                break;
            }
            tally.acquire(p_.lock);
            s.state = FREE;
            ++p_.emitted;
            if (p_.roomwait) WakeConditionVariable(&p_.room);
        }
        p_.halt = true;
        WakeConditionVariable(&p_.room);
        ReleaseSRWLockExclusive(&p_.lock);
        WaitForSingleObject(reader_, INFINITE);
        CloseHandle(reader_);
        reader_ = nullptr;
        return ran;
    }

    Pipeline& p_;
    void* own_ = nullptr;  // this thread's state, when it works units itself
    HANDLE reader_ = nullptr;
    bool nothread_ = false;
};

} // namespace

Ran runpipeline(Stage& stage, int32_t threads) {
    Pipeline p(stage);
    kelp::PipelineStats counts{};
    if (counting.load(std::memory_order_relaxed)) p.tally.s = &counts;
    stage.tally = p.tally.s;
    double t0 = p.tally.start();
    p.wanted = threads < 1 ? 1 : threads > kelp::kMaxThreads ? kelp::kMaxThreads : threads;
    p.slots.resize(UNITS_AHEAD * static_cast<size_t>(p.wanted));
    Ran ran = Loop(p).run();
    stage.halt();

    // A stopped job drops the units no worker has taken yet and waits only for
    // those in hand.
    AcquireSRWLockExclusive(&p.lock);
    if (ran != Ran::Done) p.taken = p.queued;
    p.stopping = true;
    if (claimopen(p)) closeclaim(p);
    WakeAllConditionVariable(&p.work);
    while (!vacant(p)) SleepConditionVariableSRW(&p.done, &p.lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&p.lock);
    for (Slot& s : p.slots) {
        std::free(s.in.data);
        std::free(s.out.data);
    }
    stage.tally = nullptr;
    if (p.tally.s) {
        counts.wall = tallyclock() - t0;
        counts.visits = p.stays;
        counts.slots = static_cast<uint32_t>(p.slots.size());
        AcquireSRWLockExclusive(&lastlock);
        last = counts;
        ReleaseSRWLockExclusive(&lastlock);
    }
    return ran;
}

int32_t pipelinestats(kelp::PipelineStats* out, bool on) {
    if (!out || out->size != sizeof *out) return kelp::kBadRequest;
    counting.store(on, std::memory_order_relaxed);
    AcquireSRWLockShared(&lastlock);
    *out = last;
    ReleaseSRWLockShared(&lastlock);
    out->size = sizeof *out;
    return 0;
}

} // namespace engine
