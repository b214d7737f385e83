// The job runner: it starts a file job, begins and ends it around the
// transform that does the work, and answers the percentage; and the default
// job's own start words. Who writes which word of a record, and in which
// order the end is published, is set out in state.h.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "jobs/jobs.h"
#include "parallel/pool.h"

namespace engine {

namespace {

// Set by "notifywindow" for the default jobs that follow; the lock keeps a
// start on one caller's thread from reading half of what another caller's
// thread is storing.
SRWLOCK noticelock = SRWLOCK_INIT;
Notice nextnotice;

void announce(const Notice& n) {
    if (n.post) n.post(n.window, n.message, 0, n.cookie);
}

// The beginning of every job, on its thread: the default job drops the flags
// a caller may have set for the previous one; every job measures its source.
void beginjob(Job& job) {
    if (job.clearsflags) {
        job.paused.put(0);
        job.cancelled.put(0);
    }
    job.readerror.put(0);
    job.stopped.put(0);
    job.workers = resolvethreads(job.threads);
    // A source handle's size is not known: it is read to its end; a source
    // stream's is what the caller said, if anything. A decompression takes
    // its file's size from the source it opens once.
    job.totalbytes.put(job.srcstream.given() ? std::max<int64_t>(job.srcsize, 0)
                       : job.srchandle || job.kind.get() == KIND_UNCOMPRESS ? 0
                                                                            : filesize(job.srcpath.c_str()));
}

// Hands a handle over: h is null from here on.
HANDLE take(HANDLE& h) {
    HANDLE taken = h;
    h = nullptr;
    return taken;
}

// The end of every job: its result, then finished, then busy cleared.
void endjob(Job& job, int32_t result) {
    job.intret.put(result);
    job.finished.put(1);
    job.busy.put(0);
}

// 8-bit text as the runtime's 8-bit file functions read it: in the code page
// of the system's file functions (ANSI, or OEM where a program switched them).
std::wstring widen(const char* s) {
    if (!s || !*s) return std::wstring();
    UINT cp = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    int n = MultiByteToWideChar(cp, 0, s, -1, nullptr, 0);
    if (n <= 1) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, s, -1, &w[0], n);
    w.pop_back();  // the terminating zero
    return w;
}

// The default job's start, once its busy is set: its paths, the notice and
// the engine-wide level and thread count as they are now, so that nothing
// sent after the start command changes the job.
int32_t startdefault(JobKind kind, const wchar_t* src, const wchar_t* dst) {
    Job& job = defaultjob;
    job.kind.put(kind);
    job.intret.put(0);
    job.dstpath = dst ? dst : L"";
    job.srcpath = src ? src : L"";
    job.level = state.level.get();
    job.threads = state.threads.get();
    AcquireSRWLockShared(&noticelock);
    job.notice = nextnotice;
    ReleaseSRWLockShared(&noticelock);
    startjob(job);
    return 0;
}

} // namespace

// A job thread that cannot be had ends the job at once with JOB_NO_THREAD,
// announced like any end, so no job is left showing that does not exist.
void startjob(Job& job) {
    if (handover(job)) return;
    Notice notice = job.notice;
    closesides(job);
    endjob(job, JOB_NO_THREAD);
    afterjob(job, notice);
}

// The notice is copied first: once busy is 0 a new start may rewrite the
// record. The job writes aside, and its output takes the destination's place
// before the end is published, so a caller that sees the end finds the file
// there.
Notice runjob(Job& job) {
    Notice notice = job.notice;
    beginjob(job);
    int32_t result;
    {
        Output dst = job.dststream.given() ? Output(job.dststream)
                     : job.dsthandle       ? Output(take(job.dsthandle))
                                           : Output(job.dstpath);
        result = (job.kind.get() == KIND_COMPRESS ? transforms.compress : transforms.uncompress)(job, dst);
        result = dst.finish(result, job.stopped.get() == 0 && job.readerror.get() == 0);
    }
    // Before the end is published: a reader of the destination sees its end
    // once the job has ended, the caller may let go of its streams, and it
    // may reuse the record.
    closesides(job);
    endjob(job, result);
    return notice;
}

// A record closed meanwhile has nobody left to tell.
void afterjob(Job& job, const Notice& notice) {
    if (job.open.get()) announce(notice);
    letgo(job);
}

// The start commands, wide and 8-bit; both start the default job, whose
// paths are wide. Return 0 once the job is started; return kStartRefused and
// touch nothing while it is still busy.
int32_t startcommandw(JobKind kind, const wchar_t* src, const wchar_t* dst) {
    if (!defaultjob.busy.change(0, 1)) return kStartRefused;
    return startdefault(kind, src, dst);
}

int32_t startcommand(JobKind kind, const char* src, const char* dst) {
    if (!defaultjob.busy.change(0, 1)) return kStartRefused;
    return startdefault(kind, widen(src).c_str(), widen(dst).c_str());
}

// The window handle and the message become a notice; user32 is pinned, so
// that it is still there when a job posts from its thread. A null window is
// no notice. False, and no notice, when user32 is not loaded in this process
// (no window could exist).
bool makenotice(HWND window, UINT message, LPARAM cookie, Notice& notice) {
    notice = Notice();
    if (!window) return true;
    HMODULE user32 = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"user32.dll", &user32))
        notice.post = reinterpret_cast<PostFn>(reinterpret_cast<void*>(GetProcAddress(user32, "PostMessageW")));
    if (!notice.post) return false;
    notice.window = window;
    notice.message = message;
    notice.cookie = cookie;
    return true;
}

// Stores the window and message that every later default job posts once it
// has published its end, with cookie as lParam (wParam is 0); a job already
// running keeps what it started with. The window handle arrives in slot 2,
// the message slot of CallWindowProcA, which carries 32 bits there on 64-bit
// Windows: only a handle's low 32 bits are significant on either width, so
// those are taken and sign-extended, whichever way the caller reached the
// entry. A window of 0 clears the notice. Returns 0; returns 1 and clears it
// when user32 is not loaded in this process.
int32_t notifywindow(uintptr_t window, uintptr_t message, intptr_t cookie) {
    Notice n;
    HWND handle = reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(window)));
    int32_t result = makenotice(handle, static_cast<UINT>(message), cookie, n) ? 0 : 1;
    AcquireSRWLockExclusive(&noticelock);
    nextnotice = n;
    ReleaseSRWLockExclusive(&noticelock);
    return result;
}

// Waits up to ms milliseconds for the default job's thread to have left: not
// only published its end, but also let go of this module and run its thread
// detach everywhere. Job threads are kept for the next job, so this lets
// every one that runs no job leave, and waits for them. Returns 0 once they
// are gone (or when there never was one); returns 1 while the default job is
// busy, without waiting, and when a thread is still there at the timeout.
// Never call it under the loader lock (from a DllMain): a leaving thread
// needs that lock to finish.
int32_t waitjobthread(uint32_t ms) {
    if (defaultjob.busy.get() != 0) return 1;
    return letthreadsleave(true, ms) ? 0 : 1;
}

// Progress of the job, 0 to 100: 100 / totalbytes first, then times
// donebytes, in double precision, truncated; anything above 100 (taken
// unsigned, so negatives too) is 100.
int32_t percentage(const Job& job) {
    int64_t total = job.totalbytes.get();
    if (total == 0) return 0;
    double quotient = 100.0 / static_cast<double>(total);
    double value = quotient * static_cast<double>(job.donebytes.get());
    int64_t truncated = static_cast<int64_t>(value);
    if (static_cast<uint64_t>(truncated) > 100) return 100;
    return static_cast<int32_t>(truncated);
}

// Size in bytes of the file at path, or 0 when it cannot be opened for reading.
int64_t filesize(const wchar_t* path) {
    FILE* f = _wfopen(path, L"rb");
    if (!f) return 0;
    int64_t size = 0;
    if (_fseeki64(f, 0, SEEK_END) == 0) size = _ftelli64(f);
    std::fclose(f);
    return size < 0 ? 0 : size;
}

// Until a job has both of its files open, donebytes still holds the previous
// job's count; a job that cannot open them leaves it so.
void startcounting(Job& job) { job.donebytes.put(0); }

int opensource(Job& job) {
    if (!job.srchandle) return _wopen(job.srcpath.c_str(), _O_RDONLY | _O_BINARY);
    HANDLE h = take(job.srchandle);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

SideReader sourcereader(Job& job, int fd) {
    return job.srcstream.given() ? SideReader(job.srcstream) : SideReader(fd);
}

void closesides(Job& job) {
    if (job.srchandle) CloseHandle(take(job.srchandle));
    if (job.dsthandle) CloseHandle(take(job.dsthandle));
    job.srcstream.end();
    job.dststream.end();
}

// Looked at once per block: a paused job waits one pause interval and then
// stops if it was cancelled (and says so in stopped); otherwise it goes on
// with the block.
void(WINAPI* pausewait)(DWORD ms) = Sleep;

bool stoprequested(Job& job) {
    if (job.paused.get() == 0) return false;
    pausewait(PAUSE_WAIT_MS);
    if (job.cancelled.get() == 0) return false;
    job.stopped.put(1);
    return true;
}

} // namespace engine
