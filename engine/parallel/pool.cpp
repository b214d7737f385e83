// The pool of workers: the threads of every pipeline in the process, one per
// logical processor available to it (resolvethreads(0)), so that jobs that
// run side by side share the processors instead of each starting a thread on
// every one of them. The threads are created as claims ask for them, kept,
// and leave after kIdleMs without work, or on the order to leave that comes
// with the job threads' (jobs/jobthreads.cpp). Each holds a reference of its
// own to this module (jobs/keptthreads.h).
//
// Who owns what. One lock guards the threads' records, the open claims and
// every claim's counters; it is also each pipeline's own lock, so that a
// thread leaves one pipeline and joins the next in one hold of it.
//
//   claimant  (a pipeline's job thread) opens its claim at its first unit,
//             asks for one thread at a time as units find no free worker,
//             and closes the claim when it stops; then it waits until no
//             thread is present in it.
//   asking    gives the neediest claim that asked an idle thread, or a new
//             one while the pool is below its size. When neither is left and
//             a claim that asked is below its share, the claim most above
//             its own is told to give one back, and beyond that a claim with
//             a thread idle in it (and another besides) gives that one. A
//             share is the pool's size over the open claims (at least 1, at
//             most the claim's cap); threads beyond the shares go to whoever
//             asks while nobody below a share waits.
//   thread    is assigned a claim under the lock by whoever finds it idle or
//             creates it (counted in the claim's threads and present there
//             and then), visits it (Claim::visit: the pipeline's worker loop,
//             which begins, works units and ends), and comes back at a unit
//             boundary once the claim stops or owes a giveback, or as soon as
//             it finds no unit while a claim below its share waits for a
//             thread (a claim keeps its last one); then it
//             takes the neediest claim that asked, or waits idle on a
//             condition of its own, so that an assignment wakes exactly it.
//   leaver    sets the order to leave and wakes the idle threads; a waiting
//             one then waits until every thread is leaving or in a claim,
//             and for the leaving ones' handles.
//
// No pipeline waits for a thread the pool cannot give: one that has none does
// its units on its own job thread (pipeline.cpp).
#include "parallel/pool.h"

#include <atomic>
#include <new>
#include <vector>

#include "engine_protocol.h"
#include "parallel/keptthreads.h"

namespace engine {

ClaimCounts& counts(Claim& c) { return c.counts_; }
const ClaimCounts& counts(const Claim& c) { return c.counts_; }

// The open claims, oldest first, linked through the claims themselves: opening
// one takes no memory.
struct ClaimList {
    Claim* first = nullptr;
    Claim* last = nullptr;
    uint32_t count = 0;

    void add(Claim& c) {
        c.prev_ = last;
        c.next_ = nullptr;
        (last ? last->next_ : first) = &c;
        last = &c;
        c.open_ = true;
        ++count;
    }
    void remove(Claim& c) {
        (c.prev_ ? c.prev_->next_ : first) = c.next_;
        (c.next_ ? c.next_->prev_ : last) = c.prev_;
        c.prev_ = c.next_ = nullptr;
        c.open_ = false;
        --count;
    }
    static Claim* next(const Claim& c) { return c.next_; }
    static bool isopen(const Claim& c) { return c.open_; }
};

namespace {

constexpr DWORD kIdleMs = 5000;

struct Worker : KeptThread {
    Claim* claim = nullptr;  // the claim it is assigned to; null while idle
    bool idle = false;       // waiting on wake for an assignment
    CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
};

SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;  // a thread is leaving or left a claim
std::vector<Worker*> pooled;  // leaving ones too, until reaped
uint32_t running = 0;          // workers not leaving
uint32_t size = 1;             // the pool's size, taken again at each opening
ClaimList claims;
bool leave = false;

uint32_t share(const Claim& c) {
    uint32_t even = claims.count ? size / claims.count : size;
    if (even < 1) even = 1;
    return even < counts(c).cap ? even : counts(c).cap;
}

// How far c is below its share (negative above it).
int64_t deficit(const Claim& c) { return static_cast<int64_t>(share(c)) - counts(c).threads; }

// The open claim that asked and is furthest below its share; the oldest of
// equals.
Claim* neediest() {
    Claim* best = nullptr;
    for (Claim* c = claims.first; c; c = ClaimList::next(*c))
        if (counts(*c).asked > 0 && (!best || deficit(*c) > deficit(*best))) best = c;
    return best;
}

void assign(Worker& w, Claim& c) {
    w.claim = &c;
    ClaimCounts& n = counts(c);
    --n.asked;
    ++n.threads;
    ++n.present;
}

DWORD WINAPI poolthread(LPVOID arg);

// A new thread for c, assigned before it runs (it takes the lock first);
// false when no thread, record or room to keep it can be had.
bool startfor(Claim& c) {
    Worker* w = new (std::nothrow) Worker;
    if (!w) return false;
    try {
        pooled.reserve(pooled.size() + 1);
    } catch (...) {
        delete w;
        return false;
    }
    if (!startkept(*w, poolthread)) {
        delete w;
        return false;
    }
    pooled.push_back(w);
    ++running;
    assign(*w, c);
    return true;
}

// The threads c asked for and still lacks to reach its share.
int64_t starved(const Claim& c) {
    int64_t below = deficit(c);
    return below <= 0 ? 0 : below < counts(c).asked ? below : counts(c).asked;
}

// The threads on their way back to the pool: owed, or out of a claim's
// threads and not yet out of its code.
int64_t coming() {
    int64_t n = 0;
    for (Claim* c = claims.first; c; c = ClaimList::next(*c)) {
        const ClaimCounts& k = counts(*c);
        n += k.giveback + (k.present - k.threads);
    }
    return n;
}

// Asks claims above their shares for as many threads back as the claims
// below theirs still wait for, counting those already coming; then, for what
// is still asked beyond that, claims whose threads wait idle for a unit give
// those: a thread waiting in one claim while another has units waiting for
// one would leave a processor idle.
void rebalance() {
    int64_t owed = coming(), belowshare = 0, wanting = 0;
    for (Claim* c = claims.first; c; c = ClaimList::next(*c)) {
        wanting += counts(*c).asked;
        belowshare += starved(*c);
    }
    while (owed < belowshare) {
        Claim* richest = nullptr;
        int64_t most = 0;
        for (Claim* c = claims.first; c; c = ClaimList::next(*c)) {
            int64_t above = static_cast<int64_t>(counts(*c).threads) - counts(*c).giveback - share(*c);
            if (above > most) {
                most = above;
                richest = c;
            }
        }
        if (!richest) break;
        ++counts(*richest).giveback;
        richest->wake();
        ++owed;
    }
    for (Claim* c = claims.first; c && owed < wanting; c = ClaimList::next(*c)) {
        ClaimCounts& k = counts(*c);
        while (k.asked == 0 && k.idle > k.giveback && static_cast<int64_t>(k.threads) - k.giveback > 1 &&
               owed < wanting) {
            ++k.giveback;
            ++owed;
        }
        if (k.giveback > 0) c->wake();
    }
}

// Under the lock: meets what the open claims asked for, as far as the pool's
// threads go.
void serve() {
    reapkept(pooled);
    for (Claim* c; (c = neediest()) != nullptr;) {
        Worker* idle = nullptr;
        for (Worker* w : pooled)
            if (w->idle && !w->claim) {
                idle = w;
                break;
            }
        if (idle) {
            assign(*idle, *c);
            WakeConditionVariable(&idle->wake);
        } else if (running >= size || !startfor(*c)) {
            break;
        }
    }
    rebalance();
}

// Under the lock: the next claim for w, or null when w is to leave.
Claim* nextclaim(Worker& w) {
    for (;;) {
        if (Claim* c = neediest()) {
            assign(w, *c);
            return c;
        }
        if (leave) return nullptr;
        w.idle = true;
        BOOL woken = SleepConditionVariableSRW(&w.wake, &lock, kIdleMs, 0);
        w.idle = false;
        if (w.claim) return w.claim;
        if (!woken) return nullptr;  // idle for kIdleMs
    }
}

DWORD WINAPI poolthread(LPVOID arg) {
    Worker* w = static_cast<Worker*>(static_cast<KeptThread*>(arg));
    AcquireSRWLockExclusive(&lock);
    while (w->claim || nextclaim(*w)) {
        w->claim->visit();
        w->claim = nullptr;  // the claim may be gone from here on
        WakeAllConditionVariable(&changed);
    }
    --running;
    leavekept(*w, lock, changed);
}


// Under the lock: whether claims other than c, below their shares, wait for
// more threads than are on their way back to the pool (a thread with nothing
// to do in c then goes, unless it is c's last).
bool wantedelsewhere(const Claim& c) {
    if (static_cast<int64_t>(counts(c).threads) - counts(c).giveback <= 1) return false;  // a claim keeps one
    int64_t wanting = 0;
    for (Claim* o = claims.first; o; o = ClaimList::next(*o))
        if (o != &c) wanting += starved(*o);
    return wanting > coming();
}

} // namespace

int32_t resolvethreads(int32_t stored) {
    if (stored != 0) return stored;
    // Asked again at most every second: the answer is a call into the kernel
    // (under Wine into its server), which costs more than a small job's
    // work, and a changed affinity is still followed.
    static std::atomic<int32_t> known{0};
    static std::atomic<uint64_t> knownat{0};
    uint64_t now = GetTickCount64();
    int32_t last = known.load(std::memory_order_acquire);
    if (last != 0 && now - knownat.load(std::memory_order_relaxed) < 1000) return last;
    DWORD_PTR process = 0, system = 0;
    int32_t count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process; process &= process - 1) ++count;
    if (count == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        count = static_cast<int32_t>(info.dwNumberOfProcessors);
    }
    count = count < 1 ? 1 : count > kelp::kMaxThreads ? kelp::kMaxThreads : count;
    knownat.store(now, std::memory_order_relaxed);
    known.store(count, std::memory_order_release);
    return count;
}

SRWLOCK& poollock() { return lock; }

void openclaim(Claim& c, int32_t threads) {
    int32_t processors = resolvethreads(0);
    size = processors < 1 ? 1 : static_cast<uint32_t>(processors);
    ClaimCounts& n = counts(c);
    n.cap = threads < 1 ? 1 : static_cast<uint32_t>(threads) < size ? static_cast<uint32_t>(threads) : size;
    n.threads = n.present = n.asked = n.giveback = 0;
    claims.add(c);
    leave = false;
}

bool claimopen(const Claim& c) { return ClaimList::isopen(c); }

void askwhenshort(Claim& c, uint64_t untaken, uint32_t busy) {
    const ClaimCounts& n = counts(c);
    int64_t free = static_cast<int64_t>(n.threads) + n.asked - busy - n.giveback;
    if (static_cast<int64_t>(untaken) <= free || n.threads + n.asked >= n.cap) return;
    ++counts(c).asked;
    serve();
}

uint32_t workers(const Claim& c) { return counts(c).threads; }

bool owes(const Claim& c) { return counts(c).giveback > 0; }

bool repay(Claim& c) {
    if (counts(c).giveback == 0) return false;
    --counts(c).giveback;
    return true;
}

bool spare(Claim& c, CONDITION_VARIABLE& cv) {
    counts(c).asked = 0;
    if (wantedelsewhere(c)) return true;
    ++counts(c).idle;
    SleepConditionVariableSRW(&cv, &lock, INFINITE, 0);
    --counts(c).idle;
    return false;
}

void leaving(Claim& c) { --counts(c).threads; }

void left(Claim& c) { --counts(c).present; }

bool vacant(const Claim& c) { return counts(c).present == 0; }

void closeclaim(Claim& c) {
    counts(c).asked = 0;
    claims.remove(c);
}

bool letworkersleave(bool wait, uint32_t ms) {
    Deadline deadline(ms);
    AcquireSRWLockExclusive(&lock);
    leave = true;
    for (Worker* w : pooled)
        if (w->idle) WakeConditionVariable(&w->wake);
    if (!wait) {
        ReleaseSRWLockExclusive(&lock);
        return true;
    }
    // An idle thread is about to mark itself leaving; one in a claim stays
    // with the pipeline that runs there.
    auto settled = [] {
        for (Worker* w : pooled)
            if (!w->leaving && !w->claim) return false;
        return true;
    };
    return waitleaving(lock, changed, leave, pooled, settled, deadline);
}

void forgetworkers() { forgetkept(lock, pooled); }

} // namespace engine
