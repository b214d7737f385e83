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
//            (FREE -> QUEUED).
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
// Every change of a slot's state, of the queue counters and of the claim
// (through the pool's functions, pool.h) is made under the pool's lock, and the lock orders it with the
// slot's buffers: a worker sees the whole unit it takes, the job thread the
// whole result of a unit marked DONE, and a FREE slot is touched by no worker
// any more. The pipeline closes its claim and waits until no worker is
// present before it frees anything.
#include "writing/pipeline.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "engine_protocol.h"
#include "writing/pool.h"

namespace engine {

bool Buffer::reserve(size_t n) {
    if (n <= size) return true;
    unsigned char* bigger = static_cast<unsigned char*>(std::realloc(data, n));
    if (!bigger) return false;
    data = bigger;
    size = n;
    return true;
}

namespace {

enum SlotState { FREE, QUEUED, WORKED, DONE };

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

    explicit Pipeline(Stage& s) : stage(s), lock(poollock()) {
        InitializeConditionVariable(&work);
        InitializeConditionVariable(&done);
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
    ReleaseSRWLockExclusive(&lock);
    void* own = stage.begin();
    AcquireSRWLockExclusive(&lock);
    for (;;) {
        // With no unit to take, this thread is spare here: it waits for one
        // unless another claim waits for a thread.
        bool elsewhere = false;
        while (taken == queued && !stopping && !owes(*this) && !elsewhere) elsewhere = spare(*this, work);
        if (repay(*this) || taken == queued) break;
        uint64_t unit = taken++;
        ++working;
        Slot& s = slot(unit);
        ReleaseSRWLockExclusive(&lock);
        bool ok = own && stage.work(own, s);
        AcquireSRWLockExclusive(&lock);
        if (ok && !handover(*this, unit)) {
            ReleaseSRWLockExclusive(&lock);
            ok = stage.finish(own, s);
            AcquireSRWLockExclusive(&lock);
            s.state = DONE;
        } else {
            s.state = ok ? WORKED : DONE;
            if (ok) ++handed;
        }
        s.ok = ok;
        --working;
        WakeConditionVariable(&done);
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

// The job thread's side: the one loop of fill, publish and emit.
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
            while (emitted_ + 1 < p_.queued && mustemit())
                if (!emit(false)) return stopped();
            Slot& s = p_.slot(p_.queued);
            s.number = p_.queued;
            Fill f = p_.stage.fill(s);
            if (f == Fill::Failed) return Ran::Stopped;
            if (f == Fill::None) break;
            // A source of one unit is worked here: a worker thread would cost
            // more than the unit (a small file, a short buffer in memory).
            if (f == Fill::Last && p_.queued == 0) return alone(s);
            publish(s);
            if (f == Fill::Last) break;
        }
        while (emitted_ < p_.queued)
            if (!emit(emitted_ + 1 == p_.queued)) return stopped();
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
        s.ok = p_.stage.work(own_, s) && p_.stage.finish(own_, s);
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
        emitted_ = 1;
        return Ran::Done;
    }

    // Whether the oldest unit is to be emitted before the next fill: it is
    // worked, or the units in flight fill the ring, or two for each worker
    // and the job thread (a pipeline that has a few of the pool's threads
    // keeps that few units' buffers, not a ring's worth).
    bool mustemit() {
        AcquireSRWLockExclusive(&p_.lock);
        uint64_t ahead = 2 * (static_cast<uint64_t>(workers(p_)) + 1);
        uint64_t inflight = p_.queued - emitted_;
        bool must = inflight >= p_.slots.size() || inflight >= ahead || p_.slot(emitted_).state >= WORKED;
        ReleaseSRWLockExclusive(&p_.lock);
        return must;
    }

    // Publishes s, opening the claim at the first unit, and asks the pool for
    // a worker when the units not taken outnumber the workers free to take
    // them, those on their way included. Fewer workers than asked for give
    // the same result, only later; none at all leave the units to emit.
    void publish(Slot& s) {
        AcquireSRWLockExclusive(&p_.lock);
        if (!claimopen(p_)) openclaim(p_, p_.wanted);
        s.state = QUEUED;
        ++p_.queued;
        askwhenshort(p_, p_.queued - p_.taken, p_.working);
        WakeConditionVariable(&p_.work);
        ReleaseSRWLockExclusive(&p_.lock);
    }

    // Waits for the oldest unit, finishes it when its worker left that to
    // this thread, hands it to the stage and frees its slot. A unit that no
    // worker is left to take is worked here.
    bool emit(bool last) {
        Slot& s = p_.slot(emitted_);
        AcquireSRWLockExclusive(&p_.lock);
        while (s.state < WORKED) {
            if (workers(p_) == 0 && p_.taken == emitted_) {
                ++p_.taken;
                ReleaseSRWLockExclusive(&p_.lock);
                if (!workhere(s)) return false;
                AcquireSRWLockExclusive(&p_.lock);
                s.state = DONE;
                break;
            }
            p_.awaited = emitted_;
            SleepConditionVariableSRW(&p_.done, &p_.lock, INFINITE, 0);
            p_.awaited = Pipeline::NONE;
        }
        bool finish = s.state == WORKED;
        if (finish) --p_.handed;
        ReleaseSRWLockExclusive(&p_.lock);
        if (finish) s.ok = p_.stage.finish(nullptr, s);
        if (!p_.stage.emit(s, last)) return false;
        AcquireSRWLockExclusive(&p_.lock);
        s.state = FREE;
        ReleaseSRWLockExclusive(&p_.lock);
        ++emitted_;
        return true;
    }

    Pipeline& p_;
    uint64_t emitted_ = 0;
    void* own_ = nullptr;  // this thread's state, when it works units itself
    bool nothread_ = false;
};

} // namespace

Ran runpipeline(Stage& stage, int32_t threads, size_t slots) {
    Pipeline p(stage);
    p.wanted = threads < 1 ? 1 : threads > kelp::kMaxThreads ? kelp::kMaxThreads : threads;
    p.slots.resize(slots < 2 ? 2 : slots);
    Ran ran = Loop(p).run();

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
    return ran;
}

} // namespace engine
