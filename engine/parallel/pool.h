// The pool of worker threads that every pipeline of the process draws from
// (pool.cpp): one per logical processor available to the process, at most
// kMaxThreads, shared fairly by the pipelines that run at once.
#pragma once

#include <windows.h>

#include <cstdint>

namespace engine {

// What the pool counts of a claim; the pool's alone (pool.cpp).
struct ClaimCounts {
    uint32_t cap = 1;       // the most threads it takes
    uint32_t threads = 0;   // threads it has and that have not decided to go
    uint32_t present = 0;   // threads in it: in threads, or still on their way out
    uint32_t asked = 0;     // threads asked for and not had yet
    uint32_t giveback = 0;  // threads it owes the pool at their next unit boundary
    uint32_t idle = 0;      // threads in it waiting for a unit
};

// A pipeline's claim on the pool. Its counts are read and written under the
// pool's lock (poollock()), which is the pipeline's own lock as well, and
// only by the pool: the pipeline goes through the functions below.
class Claim {
public:
    // A pool thread's stay in the claim: entered under the lock with the
    // thread counted in the claim, left under the lock once the pipeline has
    // said, at a unit boundary, that it goes (leaving: the claim stops, or
    // it owes the pool a thread, or it is spare while another claim waits),
    // and then that it runs none of the pipeline's code any more (left); the
    // pool touches the claim no more after that.
    virtual void visit() = 0;
    // Under the lock: a thread is owed to the pool; wakes the claim's threads
    // that wait for a unit.
    virtual void wake() = 0;

protected:
    ~Claim() = default;

private:
    friend struct ClaimList;
    friend ClaimCounts& counts(Claim& c);
    friend const ClaimCounts& counts(const Claim& c);
    ClaimCounts counts_;
    Claim* prev_ = nullptr;
    Claim* next_ = nullptr;
    bool open_ = false;
};

// The lock of the pool and of every pipeline's own state.
SRWLOCK& poollock();

// Under the lock. Opens c with room for up to threads of the pool's threads
// (at least 1) and clears the order to leave: there is work again.
void openclaim(Claim& c, int32_t threads);
// Under the lock: whether c is open.
bool claimopen(const Claim& c);
// Under the lock: closes c and drops what it asked for; no thread is sent to
// it again. Its owner then waits until c is vacant before it goes.
void closeclaim(Claim& c);

// Under the lock, on an open claim whose pipeline has just published a unit:
// asks for one more thread when the untaken units outnumber the threads free
// to take them (those asked for and not come yet included: c's threads less
// the busy ones and those owed back) and c is below its cap. It comes at
// once when one is idle or the pool is below its size; else as soon as one
// is given back or freed (a claim below its share is given one back first).
// Fewer threads than asked for give the same result, only later.
void askwhenshort(Claim& c, uint64_t untaken, uint32_t busy);
// Under the lock: the threads c has that have not decided to go.
uint32_t workers(const Claim& c);
// Under the lock: whether c owes the pool a thread.
bool owes(const Claim& c);
// Under the lock, for a thread of c at a unit boundary: true when c owes the
// pool a thread, and the thread is that one (the debt is paid: it goes).
bool repay(Claim& c);
// Under the lock, for a thread of c that finds no unit to take: c needs no
// more threads than it has. True when the thread is to go instead, as
// claims below their shares wait for more threads than are on their way
// back (a claim keeps its last one); otherwise it waits on cv, counted idle,
// until it is woken, and the answer is false.
bool spare(Claim& c, CONDITION_VARIABLE& cv);
// Under the lock: the calling thread of c has decided to go (at a unit
// boundary), and then, once it runs none of the pipeline's code, has left.
void leaving(Claim& c);
void left(Claim& c);
// Under the lock: whether no thread is in c any more.
bool vacant(const Claim& c);

// The number of workers a stored thread count gives: 0 is one per logical
// processor available to the process (at least 1, at most kMaxThreads);
// anything else is itself.
int32_t resolvethreads(int32_t stored);

// The pool's threads are kept as the job threads are and leave with them
// (jobs/jobthreads.cpp calls these). Lets every pool thread that is in no
// claim leave; with wait, waits up to ms for them to be gone and answers
// whether they are.
bool letworkersleave(bool wait, uint32_t ms);
// At unload: drops what is kept of pool threads that have left.
void forgetworkers();

} // namespace engine
