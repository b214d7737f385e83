// The pool of worker threads that every pipeline of the process draws from
// (pool.cpp): one per logical processor available to the process, at most
// kMaxThreads, shared fairly by the pipelines that run at once.
#pragma once

#include <windows.h>

#include <cstdint>

namespace engine {

// A pipeline's claim on the pool. Every field is read and written under the
// pool's lock (poollock()), which is the pipeline's own lock as well.
class Claim {
public:
    // A pool thread's stay in the claim: entered under the lock with the
    // thread counted in threads and present, left under the lock once the
    // claim has counted it out of both. The claim takes it out of threads
    // when it decides to go (at a unit boundary: the claim stops, or a
    // giveback is due, which it takes off giveback), and out of present once
    // it no longer runs any of the claim's code; the pool touches the claim
    // no more after that.
    virtual void visit() = 0;
    // Under the lock: a giveback was asked for; wakes the claim's threads
    // that wait for a unit.
    virtual void wake() = 0;

    uint32_t cap = 1;       // the most threads it takes
    uint32_t threads = 0;   // threads it has and that have not decided to go
    uint32_t present = 0;   // threads in it: in threads, or still on their way out
    uint32_t asked = 0;     // threads asked for and not had yet
    uint32_t giveback = 0;  // threads it owes the pool at their next unit boundary
    uint32_t idle = 0;      // threads in it waiting for a unit

protected:
    ~Claim() = default;

private:
    friend struct ClaimList;
    Claim* prev_ = nullptr;
    Claim* next_ = nullptr;
    bool open_ = false;
};

// The lock of the pool and of every pipeline's own state.
SRWLOCK& poollock();

// Under the lock. Opens c with room for up to threads of the pool's threads
// (at least 1) and clears the order to leave: there is work again.
void openclaim(Claim& c, int32_t threads);
// Under the lock, on an open claim: asks for one more thread. It comes at
// once when one is idle or the pool is below its size; else as soon as one
// is given back or freed (a claim below its share is given one back first).
void askthread(Claim& c);
// Under the lock: whether claims other than c, below their shares, wait for
// more threads than are on their way back to the pool (a thread with nothing
// to do in c then goes, unless it is c's last).
bool wantedelsewhere(const Claim& c);
// Under the lock: whether c is open.
bool claimopen(const Claim& c);
// Under the lock: closes c and drops what it asked for; no thread is sent to
// it again. Its owner then waits for present to be 0 before it goes.
void closeclaim(Claim& c);

// Lets every pool thread that is in no claim leave; with wait, waits up to ms
// for them to be gone and answers whether they are.
bool letworkersleave(bool wait, uint32_t ms);
// At unload: drops what is kept of pool threads that have left.
void forgetworkers();

} // namespace engine
