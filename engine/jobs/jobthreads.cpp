// The job threads: kept and reused, so that a job's start and end cost a
// hand-over under one lock, not a thread's creation and exit.
//
// Who owns what. A start hands its record over under the lock: to a thread
// waiting idle when there is one more idle than records already waiting,
// else to a thread it creates then and there. Each thread holds a reference
// of its own to this module (keptthreads.h).
//
// A thread leaves when it has waited kIdleMs for a job in vain (a process
// that stopped compressing gives its threads back), or when it is told to:
// "waitjobthread", and the close of the last opened job while none runs, let
// every thread that runs no job leave, so that the caller's next FreeLibrary
// unloads the module and a process that exits next finds no thread in the
// middle of its exit. Such a caller waits for them: a thread is gone when its
// handle is signalled, after its thread detach everywhere. The handles of
// threads that have left are closed at the next hand-over or wait. The same
// order reaches the pipeline's pool of workers (writing/pool.cpp), whose
// threads hold the module as these do.
//
//   starter   queues the record, wakes one idle thread or creates one (none
//             when a thread that has published its job's end is about to be
//             back), and clears the order to leave (there is work again).
//   thread    takes the oldest queued record (job: the record it runs, under
//             the lock), runs it without the lock, then comes back for the
//             next; marks itself leaving, under the lock, before it goes.
//   leaver    sets the order to leave and wakes every idle thread; when it
//             waits, it waits first for the threads still ending a job that
//             is no longer busy (they are about to be idle), then for every
//             leaving thread's handle.
#include <windows.h>

#include <atomic>
#include <deque>
#include <new>
#include <vector>

#include "jobs/jobs.h"
#include "parallel/keptthreads.h"
#include "parallel/pool.h"

namespace engine {

namespace {

constexpr DWORD kIdleMs = 5000;

struct Thread : KeptThread {
    Job* job = nullptr;  // the record it runs; null while idle
    // Set by the thread once its job's end is published, before it posts:
    // it is about to come back, so a start need not create another thread
    // (a caller that starts its next job from the end message would
    // otherwise find none idle, every time).
    std::atomic<bool> ending{false};
};

SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE work = CONDITION_VARIABLE_INIT;     // a record was queued, or threads are to leave
CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;  // a thread ended a job or is leaving
std::deque<Job*> queued;
std::vector<Thread*> threads;
size_t idle = 0;
bool leave = false;

// Under the lock: the next record for t, or null when t is to leave.
Job* nextjob(Thread* t) {
    t->job = nullptr;
    t->ending.store(false, std::memory_order_relaxed);
    WakeAllConditionVariable(&changed);
    for (;;) {
        if (!queued.empty()) {
            Job* job = queued.front();
            queued.pop_front();
            t->job = job;
            return job;
        }
        if (leave) break;
        ++idle;
        BOOL woken = SleepConditionVariableSRW(&work, &lock, kIdleMs, 0);
        --idle;
        if (!woken && queued.empty()) break;  // idle for kIdleMs
    }
    return nullptr;
}

DWORD WINAPI jobthread(LPVOID arg) {
    Thread* t = static_cast<Thread*>(static_cast<KeptThread*>(arg));
    AcquireSRWLockExclusive(&lock);
    for (Job* job; (job = nextjob(t)) != nullptr;) {
        ReleaseSRWLockExclusive(&lock);
        Notice notice = runjob(*job);
        t->ending.store(true, std::memory_order_release);
        afterjob(*job, notice);
        AcquireSRWLockExclusive(&lock);
    }
    leavekept(*t, lock, changed);
}

// Under the lock: a new thread with a reference of its own; null when either
// cannot be had.
Thread* newthread() {
    Thread* t = new (std::nothrow) Thread;
    if (t && !startkept(*t, jobthread)) {
        delete t;
        return nullptr;
    }
    return t;
}

} // namespace

bool handover(Job& job) {
    AcquireSRWLockExclusive(&lock);
    reapkept(threads);
    leave = false;
    bool ok = true;
    try {
        size_t soon = idle;
        for (Thread* t : threads)
            if (!t->leaving && t->ending.load(std::memory_order_acquire)) ++soon;
        if (soon <= queued.size()) {
            threads.reserve(threads.size() + 1);
            Thread* t = newthread();
            if (t)
                threads.push_back(t);
            else
                ok = false;
        }
        if (ok) queued.push_back(&job);
    } catch (...) {
        ok = false;  // no memory for the queue
    }
    if (ok) WakeConditionVariable(&work);
    ReleaseSRWLockExclusive(&lock);
    return ok;
}

bool letthreadsleave(bool wait, uint32_t ms) {
    Deadline deadline(ms);
    AcquireSRWLockExclusive(&lock);
    leave = true;
    WakeAllConditionVariable(&work);
    if (!wait) {
        ReleaseSRWLockExclusive(&lock);
        letworkersleave(false, 0);
        return true;
    }
    // Every thread is to be either leaving or running a busy job. An idle
    // one is about to mark itself leaving; one whose job is no longer busy
    // is still posting its end and leaves as soon as it is back.
    auto settled = [] {
        for (Thread* t : threads)
            if (!t->leaving && (!t->job || t->job->busy.get() == 0)) return false;
        return true;
    };
    bool all = waitleaving(lock, changed, leave, threads, settled, deadline);
    // A job whose busy is clear has ended its pipeline: the workers it had
    // are back in the pool, idle.
    return letworkersleave(true, deadline.remaining()) && all;
}

// Every thread has left by the time the module is unloaded: each held it.
void forgetthreads() {
    forgetkept(lock, threads);
    forgetworkers();
}

} // namespace engine
