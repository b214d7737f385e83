// The jobs a caller opens for itself: a table of records, each found through
// a handle, and the words that open, start, query, steer and close them.
//
// A handle is the record's place in the table (kIndexBits, from 1) and the
// generation of that place (the bits above), which moves on each time the
// place is opened again. The table hands out no addresses: a handle closed
// already, or a number never given out, names no open record and is
// answered with kNoSuchJob, whatever it holds.
//
// Records are allocated once and kept for reuse. A closed record whose job
// still runs is left to its thread, which lets go of it after posting its
// end (held counts the threads on it: a record started again from its own
// end message is briefly on two); its place is opened again only once held
// is 0.
//
// The table's lock is held shared by every word that uses a record, and
// exclusively by those that open or close one and by a job thread letting go,
// so a record is never reused under a word that has just looked it up. The
// words' effects on the record itself are its words' (state.h).
#include <windows.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "jobs/jobs.h"

namespace engine {

namespace {

constexpr int kIndexBits = 12;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr size_t kMaxJobs = kIndexMask;  // places 1 to kIndexMask
constexpr uint32_t kGenerations = 1u << (31 - kIndexBits);  // handles stay positive

struct Place {
    Job job;
    uint32_t generation = 0;
};

SRWLOCK tablelock = SRWLOCK_INIT;
std::vector<std::unique_ptr<Place>> places;  // place i + 1 is places[i]
size_t opened = 0;                           // places open
Word<int32_t> running;                       // records some job thread holds

int32_t handleof(size_t index, uint32_t generation) {
    return static_cast<int32_t>((generation << kIndexBits) | static_cast<uint32_t>(index + 1));
}

// Under the lock, shared or not: the open place the handle names.
Place* lookup(int32_t handle) {
    uint32_t h = static_cast<uint32_t>(handle);
    uint32_t index = h & kIndexMask;
    if (handle <= 0 || index == 0 || index > places.size()) return nullptr;
    Place* p = places[index - 1].get();
    return p->job.open.get() != 0 && p->generation == (h >> kIndexBits) ? p : nullptr;
}

// Runs f on the open record the handle names, under the shared lock.
template <typename F>
int32_t withjob(int32_t handle, F f) {
    AcquireSRWLockShared(&tablelock);
    Place* p = lookup(handle);
    int32_t result = p ? f(p->job) : kNoSuchJob;
    ReleaseSRWLockShared(&tablelock);
    return result;
}

// Under the exclusive lock: whether nothing uses the job threads any more,
// the last opened job being closed and none running.
bool unused() { return opened == 0 && running.get() == 0 && defaultjob.busy.get() == 0; }

// Under the exclusive lock: whether nothing will use the job threads again
// but the threads still on their way back from jobs that have ended. A job
// publishes its end before its thread lets go of the record, so the host
// that saw the end may close the last job while that thread is still
// holding it; letthreadsleave waits for such a thread as well.
bool ended() {
    if (opened != 0 || defaultjob.busy.get() != 0) return false;
    for (const std::unique_ptr<Place>& p : places)
        if (p->job.held.get() != 0 && p->job.busy.get() != 0) return false;
    return true;
}

} // namespace

// "jobopen": a handle of a fresh record, or 0 when kMaxJobs are open or
// there is no memory for another.
int32_t jobopen() {
    AcquireSRWLockExclusive(&tablelock);
    int32_t handle = 0;
    size_t index = 0;
    while (index < places.size() && (places[index]->job.open.get() != 0 || places[index]->job.held.get() != 0)) ++index;
    if (index == places.size() && places.size() < kMaxJobs) {
        try {
            places.push_back(std::make_unique<Place>());
        } catch (...) {
        }
    }
    if (index < places.size()) {
        Place& p = *places[index];
        p.generation = p.generation + 1 < kGenerations ? p.generation + 1 : 1;
        p.job.open.put(1);
        ++opened;
        handle = handleof(index, p.generation);
    }
    ReleaseSRWLockExclusive(&tablelock);
    return handle;
}

// A side of a request given as a handle: the job's own duplicate of it in
// *own, or false for a handle that cannot be one (the pseudo-handle
// INVALID_HANDLE_VALUE, which is this process, or one that does not
// duplicate) or one given beside a path. A side with no handle is true with
// *own null.
bool duplicateside(HANDLE given, const wchar_t* path, HANDLE* own) {
    *own = nullptr;
    if (!given) return true;
    if (given == INVALID_HANDLE_VALUE || path) return false;
    return DuplicateHandle(GetCurrentProcess(), given, GetCurrentProcess(), own, 0, FALSE, DUPLICATE_SAME_ACCESS) != 0;
}

// A side of a request given as the caller's stream: a copy of it in *own,
// or false for one given beside a path or a handle, or without the function
// its direction calls (read for the source, write for the destination). A
// side with no stream is true with *own empty.
bool streamside(const JobStream* given, const wchar_t* path, HANDLE handle, bool source, JobStream* own) {
    *own = JobStream{};
    if (!given) return true;
    *own = *given;
    return !path && !handle && (source ? own->read != nullptr : own->write != nullptr);
}

// Both sides' duplicates, closed unless a job takes them.
struct Sides {
    HANDLE source = nullptr, destination = nullptr;
    ~Sides() {
        if (source) CloseHandle(source);
        if (destination) CloseHandle(destination);
    }
};

// "jobstart": starts the job with everything the request gives it, which is
// copied (its handles duplicated, its streams' functions and a source
// stream's name copied) before the word returns. kBadRequest (and nothing
// started, no stream called) for a request of none of the three sizes, an
// unknown kind, a level or thread count out of range, an unknown flag, a
// window in a process without user32, or a handle or a stream that is
// refused (duplicateside(), streamside()).
int32_t jobstart(const JobRequest* request, int32_t handle) {
    if (!request || (request->size != sizeof(JobRequest) && request->size != kJobRequestHandlesSize &&
                     request->size != kJobRequestPathsSize))
        return kBadRequest;
    JobRequest r = {};
    std::memcpy(&r, request, request->size);
    bool compress = r.kind == JOBKIND_COMPRESS;
    if ((!compress && r.kind != JOBKIND_UNCOMPRESS) || (compress && !validlevel(r.level)) ||
        static_cast<uint32_t>(r.threads) > static_cast<uint32_t>(kMaxThreads) || (r.flags & ~JOBFLAG_STORENAME) ||
        (!compress && r.flags))
        return kBadRequest;
    Notice notice;
    if (!makenotice(r.window, r.message, r.cookie, notice)) return kBadRequest;
    JobStream from, into;
    if (!streamside(r.sourcestream, r.source, r.sourcehandle, true, &from) ||
        !streamside(r.destinationstream, r.destination, r.destinationhandle, false, &into))
        return kBadRequest;
    Sides sides;
    if (!duplicateside(r.sourcehandle, r.source, &sides.source) ||
        !duplicateside(r.destinationhandle, r.destination, &sides.destination))
        return kBadRequest;
    Job* started = nullptr;
    int32_t result = withjob(handle, [&](Job& job) {
        if (!job.busy.change(0, 1)) return kStartRefused;
        try {
            job.srcpath = r.source ? r.source : L"";
            job.dstpath = r.destination ? r.destination : L"";
            job.srcname = r.sourcestream && r.sourcename ? r.sourcename : L"";
        } catch (...) {
            job.busy.put(0);
            return kBadRequest;
        }
        job.srchandle = sides.source;
        job.dsthandle = sides.destination;
        sides.source = sides.destination = nullptr;
        job.srcstream.take(r.sourcestream ? &from : nullptr);
        job.dststream.take(r.destinationstream ? &into : nullptr);
        job.srcsize = r.sourcestream ? r.sourcesize : -1;
        job.srctime = r.sourcestream ? r.sourcetime : 0;
        job.kind.put(r.kind);
        job.level = compress ? r.level : 6;
        // Decompression decodes an indexed file on as many threads.
        job.threads = r.threads;
        job.storename = (r.flags & JOBFLAG_STORENAME) != 0;
        job.notice = notice;
        job.intret.put(0);
        job.finished.put(0);
        job.paused.put(0);
        job.cancelled.put(0);
        job.readerror.put(0);
        job.stopped.put(0);
        job.totalbytes.put(0);
        job.donebytes.put(0);
        if (job.held.get() == 0) running.add(1);
        job.held.add(1);
        started = &job;
        return 0;
    });
    // Outside the lock: a start that finds no thread lets go of the record
    // at once. Held, the record cannot be reused meanwhile.
    if (started) startjob(*started);
    return result;
}

// "jobquery": the job's state, busy first and finished before what it
// publishes, so that the fields agree as state.h says.
// A status block of the first form is filled as far as it goes.
int32_t jobquery(JobStatus* status, int32_t handle) {
    if (!status || (status->size != sizeof(JobStatus) && status->size != kJobStatusFirstSize)) return kBadRequest;
    return withjob(handle, [&](Job& job) {
        JobStatus s = {};
        s.size = status->size;
        s.busy = job.busy.get();
        s.finished = job.finished.get();
        s.result = job.intret.get();
        s.readerror = job.readerror.get();
        s.cancelled = job.stopped.get();
        s.percentage = percentage(job);
        s.donebytes = job.donebytes.get();
        std::memcpy(status, &s, s.size);
        return 0;
    });
}

// "jobpause", "jobresume", "jobcancel": the job's flags, as "pause",
// "resume" and "cancel" set the default job's.
int32_t jobpause(int32_t handle) {
    return withjob(handle, [](Job& job) {
        job.paused.put(1);
        return 0;
    });
}

int32_t jobresume(int32_t handle) {
    return withjob(handle, [](Job& job) {
        job.paused.put(0);
        return 0;
    });
}

int32_t jobcancel(int32_t handle) {
    return withjob(handle, [](Job& job) {
        job.paused.put(1);
        job.cancelled.put(1);
        return 0;
    });
}

// "jobclose": the handle names nothing from now on. A job still running is
// left to end by itself, unseen: it posts nothing. When this was the
// last open job and none runs (or only threads whose jobs have ended are
// still on their way back), the job threads leave, and the word returns
// once they are gone (or after kThreadLeaveMs), so that the caller may free
// the module or exit the process next. Never call it under the loader lock.
int32_t jobclose(int32_t handle) {
    AcquireSRWLockExclusive(&tablelock);
    Place* p = lookup(handle);
    bool last = false;
    if (p) {
        p->job.open.put(0);
        --opened;
        last = ended();
    }
    ReleaseSRWLockExclusive(&tablelock);
    if (!p) return kNoSuchJob;
    if (last) letthreadsleave(true, kThreadLeaveMs);
    return 0;
}

// The default job is no place of the table. A closed job whose end was the
// last use of the job threads lets them leave; its thread cannot wait for
// itself, so nobody waits.
void letgo(Job& job) {
    if (&job == &defaultjob) return;
    AcquireSRWLockExclusive(&tablelock);
    job.held.add(-1);
    bool last = false;
    if (job.held.get() == 0) {
        running.add(-1);
        last = unused();
    }
    ReleaseSRWLockExclusive(&tablelock);
    if (last) letthreadsleave(false, 0);
}

} // namespace engine
