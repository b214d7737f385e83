// Threads the engine keeps between uses: the job threads (jobthreads.cpp)
// and the pipeline's pool of workers (writing/pool.cpp). Each owner keeps
// its records under a lock of its own; these are the parts of their life
// both share.
//
// A kept thread takes a reference to this module before it exists and gives
// it back only with its last instruction (FreeLibraryAndExitThread), so a
// caller may free the module at any time without unmapping code that a kept
// thread runs, even an idle one. It marks itself leaving, under its owner's
// lock, just before it goes; from then on anyone who sees its handle
// signalled may forget its record, which cannot happen before it has exited
// and run its thread detach everywhere.
#pragma once

#include <windows.h>

#include <algorithm>
#include <vector>

namespace engine {

// What each owner keeps of one of its threads, under the owner's lock.
struct KeptThread {
    HANDLE handle = nullptr;
    HMODULE module = nullptr;  // the thread's own reference
    bool leaving = false;
};

// A time limit counted from its making.
class Deadline {
public:
    explicit Deadline(DWORD ms) : start_(GetTickCount()), ms_(ms) {}
    DWORD remaining() const {
        DWORD spent = GetTickCount() - start_;
        return spent >= ms_ ? 0 : ms_ - spent;
    }

private:
    DWORD start_;
    DWORD ms_;
};

// Under the owner's lock: runs proc on a new thread with &t as its argument
// and a reference of its own to this module; false when either cannot be had
// (then t holds neither).
bool startkept(KeptThread& t, LPTHREAD_START_ROUTINE proc);

// The thread's last step, entered with its owner's lock held exclusively:
// marks t leaving, wakes changed (an owner waiting for its threads to go),
// lets go of the lock and leaves through FreeLibraryAndExitThread.
[[noreturn]] void leavekept(KeptThread& t, SRWLOCK& lock, CONDITION_VARIABLE& changed);

// Without the lock: waits up to the deadline for every handle, then closes
// them all; true when every one was signalled in time.
bool waitkept(std::vector<HANDLE>& handles, const Deadline& deadline);

// Under the owner's lock: forgets the threads that have left.
template <class T> void reapkept(std::vector<T*>& threads) {
    for (size_t i = 0; i < threads.size();) {
        T* t = threads[i];
        if (t->leaving && WaitForSingleObject(t->handle, 0) == WAIT_OBJECT_0) {
            CloseHandle(t->handle);
            delete t;
            threads[i] = threads.back();
            threads.pop_back();
        } else {
            ++i;
        }
    }
}

// The end of an order to leave, entered with the owner's lock held, after
// leave was set and the idle threads woken: waits until settled() (every
// thread leaving or at work that keeps it) while leave stays set, then, out
// of the lock, for the handles of the leaving threads, and forgets them.
// True when they are gone and nothing cleared leave meanwhile (a start keeps
// its threads). Releases the lock.
template <class T, class Settled>
bool waitleaving(SRWLOCK& lock, CONDITION_VARIABLE& changed, const bool& leave, std::vector<T*>& threads,
                 Settled settled, const Deadline& deadline) {
    while (leave && !settled()) {
        DWORD left = deadline.remaining();
        if (left == 0) break;
        SleepConditionVariableSRW(&changed, &lock, left, 0);
    }
    bool all = leave && settled();
    std::vector<HANDLE> handles;
    for (T* t : threads) {
        if (!t->leaving) continue;
        HANDLE copy;
        if (DuplicateHandle(GetCurrentProcess(), t->handle, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0))
            handles.push_back(copy);
        else
            all = false;
    }
    ReleaseSRWLockExclusive(&lock);
    all = waitkept(handles, deadline) && all;
    AcquireSRWLockExclusive(&lock);
    reapkept(threads);
    ReleaseSRWLockExclusive(&lock);
    return all;
}

// At unload, when every thread has left (each held the module): drops the
// records.
template <class T> void forgetkept(SRWLOCK& lock, std::vector<T*>& threads) {
    AcquireSRWLockExclusive(&lock);
    for (T* t : threads) {
        CloseHandle(t->handle);
        delete t;
    }
    threads.clear();
    ReleaseSRWLockExclusive(&lock);
}

} // namespace engine
