// Engine state: one set of words for the whole loaded module, in one object.
//
// Two threads meet here without a lock: the caller's thread, which runs every
// command of interface1, and at most one job thread.
//
//   caller's thread   writes busy (1), jobkind, intret (0), srcpath and
//                     dstpath, then creates the job thread (thread creation
//                     publishes all of them to the job); while a job runs it
//                     writes only paused, cancelled, finished, level,
//                     sourcelen and destlen (threads only while none runs).
//   job thread        writes paused, cancelled and readerror (0 at its start),
//                     totalbytes, donebytes, readerror (1 on a data error), and
//                     at its very end intret, then finished, then busy = 0;
//                     after those, it posts the message its start asked for
//                     and gives up its own reference to this module.
//
// Every store to a word is a release and every load an acquire, so a caller
// that sees finished == 1 also sees the intret and readerror of that job, and
// one that sees busy == 0 sees all three. A caller woken by the job's message
// therefore finds the end already published.
//
// The job thread holds a reference to this module from before it exists until
// its last instruction (FreeLibraryAndExitThread), so a caller may free the
// module as soon as busy is 0 without unmapping code the thread still runs.
// A caller that needs the thread gone, not just the job ended (before it
// reports the end to a host that may then exit), waits with "waitjobthread".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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
    Word<int32_t> level{6};
    // Thread count of the next compression: 1 the single stream, 0 one per
    // processor, else that many workers. Read once by the job at its start.
    Word<int32_t> threads{1};
    Word<int32_t> busy;
    Word<int32_t> finished;
    Word<int32_t> intret;
    Word<int32_t> paused;
    Word<int32_t> cancelled;
    Word<int32_t> readerror;
    // Sizes are held in 64 bits so that the percentage is right for any file.
    Word<int64_t> totalbytes;
    Word<uint64_t> donebytes;
    Word<int32_t> jobkind;
    Word<int32_t> sourcelen;
    Word<int32_t> destlen;
    // Paths of the current job, wide whichever command started it, no length
    // limit. Written by the caller's thread before the job thread exists, read
    // only by that thread afterwards.
    std::wstring srcpath;
    std::wstring dstpath;
};

extern State state;

} // namespace engine
