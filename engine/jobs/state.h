// Engine state: the few words the whole loaded module shares, and one record
// per file job.
//
// The engine-wide words are the default job's settings (level, threads) and
// the in-memory commands' lengths; nothing of a running job lives in them. A
// job lives in its Job record: the default job, which the original words
// ("compress", "getfinished", "pause" ...) act on and which exists for the
// module's life, and the jobs opened with "jobopen", one record each, found
// through their handles (jobtable.cpp). A job is handed its record when it
// starts, and every transform works on that record only.
//
// Who writes what in a record. Two threads meet there without a lock: the
// thread that starts and steers the job (any caller's), and the job thread
// that runs it.
//
//   starter      writes busy (1, by a compare-and-swap: one start wins),
//                kind, intret (0), level, threads, the paths, handles or
//                streams (with a source stream's size, name and time) and
//                the notice,
//                then hands the record to a job thread (the hand-over's lock
//                publishes all of them to that thread). A record's start
//                also clears finished, paused, cancelled, readerror, stopped
//                and the counters, so that nothing sent after it is lost;
//                the default job leaves those to the job, as it always has.
//                While the job runs the starter writes only paused and
//                cancelled (and, for the default job, finished through
//                "setfinished").
//   job thread   writes paused and cancelled (0 at its start, default job
//                only), readerror and stopped (0 at its start), totalbytes,
//                donebytes, readerror (1 on a data error), stopped (1 when it
//                stops for a cancel), and at its very end intret, then
//                finished, then busy = 0; after those it posts the notice it
//                copied at its start, and only then lets go of the record.
//
// Every store to a word is a release and every load an acquire, so a caller
// that sees finished == 1 also sees the intret, readerror and stopped of that
// job, and one that sees busy == 0 sees them all. A caller woken by the job's
// message therefore finds the end already published. Once busy is 0 the
// record may be started again while the thread still posts: that is why the
// thread copies the notice first and touches nothing else of the record but
// its hold (held) afterwards.
//
// Job threads are kept and reused (jobthreads.cpp); each holds a reference
// to this module for its whole life, so no caller can unmap code that one of
// them still runs.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "jobs/sides.h"

namespace engine {

// One state word. Its only accessors order it against the other words as the
// comment above needs.
template <typename T>
class Word {
public:
    constexpr explicit Word(T initial = 0) : v_(initial) {}
    Word(const Word&) = delete;
    Word& operator=(const Word&) = delete;

    T get() const { return v_.load(std::memory_order_acquire); }
    void put(T v) { v_.store(v, std::memory_order_release); }
    void add(T n) { v_.fetch_add(n, std::memory_order_release); }
    // Stores to when the word holds from; false, and nothing stored, otherwise.
    bool change(T from, T to) { return v_.compare_exchange_strong(from, to, std::memory_order_acq_rel); }

private:
    static_assert(std::atomic<T>::is_always_lock_free, "state words must be lock-free");
    std::atomic<T> v_;
};

struct State {
    // Level and thread count of the default job's next compression, taken
    // by its start command.
    Word<int32_t> level{6};
    // 1 the single stream, 0 one per processor, else that many workers.
    Word<int32_t> threads{1};
    Word<int32_t> sourcelen;
    Word<int32_t> destlen;
};

extern State state;

// Where a job announces its end: a window, a message, and the caller's cookie
// as the message's lParam. PostMessageW is reached through user32 as the
// caller's process has it loaded (a caller with a window has user32), so the
// engine itself links only the kernel and the C runtime.
typedef BOOL(WINAPI* PostFn)(HWND, UINT, WPARAM, LPARAM);
struct Notice {
    PostFn post = nullptr;  // null: nobody asked
    HWND window = nullptr;
    UINT message = 0;
    LPARAM cookie = 0;
};

struct Job {
    Job() = default;
    explicit Job(bool clears) : clearsflags(clears) { open.put(1); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    Word<int32_t> busy;
    Word<int32_t> finished;
    Word<int32_t> intret;
    Word<int32_t> paused;
    Word<int32_t> cancelled;
    Word<int32_t> readerror;
    // 1 once the job has stopped because it was cancelled: the result of a
    // cancelled job is JOB_OK, and this is what tells it from a normal end.
    Word<int32_t> stopped;
    // Sizes are held in 64 bits so that the percentage is right for any file.
    Word<int64_t> totalbytes;
    Word<uint64_t> donebytes;
    Word<int32_t> kind;
    // 1 while a caller has the record's handle (the default job's always):
    // a job whose record was closed posts nothing at its end.
    Word<int32_t> open;
    // How many job threads still hold the record (a thread lets go only
    // after it has posted); the table reuses a closed record at 0.
    Word<int32_t> held;
    // The start's parameters. Written by the starter before the hand-over,
    // read only by the job thread afterwards.
    int32_t level = 6;
    int32_t threads = 1;
    bool storename = false;  // compression: the source's name and time go into the header
    std::wstring srcpath;
    std::wstring dstpath;
    // Instead of a path: the job's own duplicate of a handle it was given,
    // null for a path. The job thread takes each (opensource(), Output) and
    // closes it, or whatever of them it did not take, before its end.
    HANDLE srchandle = nullptr;
    HANDLE dsthandle = nullptr;
    // Instead of a path or a handle: the caller's stream (sides.h), called
    // only by the job thread and the threads of its pipelines, and ended
    // (done()) with the handles, before the job's end is published. A
    // source stream comes with its size for the percentage (-1: not known)
    // and with the name and time that storename puts in the header (empty,
    // 0: none).
    CallerStream srcstream;
    CallerStream dststream;
    int64_t srcsize = -1;
    std::wstring srcname;
    uint32_t srctime = 0;
    // The workers the job takes, threads resolved once at its start (by
    // the job thread: 0 is one per processor available then).
    int32_t workers = 1;
    // The parallel decoder's chunk of input in bytes; 0 is its own. Nothing
    // in the engine sets it: the unit test of the engine's parts does, to
    // put chunk boundaries where it wants them.
    size_t decodechunk = 0;
    Notice notice;
    // The default job keeps its first step as it always was: the flags a
    // caller set before it are dropped by the job itself.
    bool clearsflags = false;
};

// The job the original words act on.
extern Job defaultjob;

} // namespace engine
