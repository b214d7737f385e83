// States kept between uses: a few idle ones of a kind that costs more to make
// than a small use costs to run (a deflate stream, a compressor with its
// walker), handed to the next use they fit. Every such state of the engine
// is kept in one of these.
//
// A cache is a module-wide object: constant-initialised (no constructor
// runs, so it is there before any caller), locked by its own lock, and
// emptied at unload by drop().
#pragma once

#include <windows.h>

#include <cstddef>

namespace engine {

// Up to N idle states of type T; Free ends one the cache does not keep.
template <class T, size_t N, void (*Free)(T*)>
class KeepCache {
public:
    // An idle state that fits(state) accepts, taken out of the cache; null
    // when none does.
    template <class Fits>
    T* take(Fits fits) {
        T* t = nullptr;
        AcquireSRWLockExclusive(&lock_);
        for (T*& k : kept_) {
            if (k && fits(*k)) {
                t = k;
                k = nullptr;
                break;
            }
        }
        ReleaseSRWLockExclusive(&lock_);
        return t;
    }

    // Keeps t, idle, for a later take; frees it when N are kept already.
    void give(T* t) {
        AcquireSRWLockExclusive(&lock_);
        for (T*& k : kept_) {
            if (!k) {
                k = t;
                t = nullptr;
                break;
            }
        }
        ReleaseSRWLockExclusive(&lock_);
        if (t) Free(t);
    }

    // At unload, when no thread can be using the cache: frees what it keeps.
    void drop() {
        for (T*& k : kept_) {
            if (k) Free(k);
            k = nullptr;
        }
    }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    T* kept_[N] = {};
};

} // namespace engine
