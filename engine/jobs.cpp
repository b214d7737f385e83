// The job runner: it starts a file job, begins and ends it around the
// transform that does the work, and answers the percentage. Who writes which
// word, and in which order the end is published, is set out in state.h.
#include <windows.h>

#include <cstdio>
#include <string>

#include "internal.h"

namespace engine {

namespace {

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

// Set by "notifywindow" for the jobs that follow; the lock keeps a start on
// one caller's thread from reading half of what another caller's thread is
// storing.
SRWLOCK noticelock = SRWLOCK_INIT;
Notice nextnotice;
// The running job's copy, written by the start command before the thread
// exists and read by the thread before it publishes its end.
Notice jobnotice;

void announce(const Notice& n) {
    if (n.post) n.post(n.window, n.message, 0, n.cookie);
}

// The last job's thread. After busy is 0 it still posts, gives up its module
// reference and runs every module's thread detach; a caller about to report
// the end (after which its process may exit or free the engine) waits on this
// for it to be gone. The start command swaps it and "waitjobthread" duplicates
// it under the lock, so that neither closes a handle the other is using.
SRWLOCK threadlock = SRWLOCK_INIT;
HANDLE lastthread = nullptr;

void keepthread(HANDLE thread) {
    AcquireSRWLockExclusive(&threadlock);
    HANDLE previous = lastthread;
    lastthread = thread;
    ReleaseSRWLockExclusive(&threadlock);
    if (previous) CloseHandle(previous);
}

// The beginning of every job, on its own thread: the flags a caller may have
// set for the previous job are dropped, and the source is measured.
void beginjob() {
    state.paused.put(0);
    state.cancelled.put(0);
    state.readerror.put(0);
    state.totalbytes.put(filesize(state.srcpath.c_str()));
}

// The end of every job: its result, then finished, then busy cleared.
void endjob(int32_t result) {
    state.intret.put(result);
    state.finished.put(1);
    state.busy.put(0);
}

// The thread owns the module reference it is given. Its notice is copied
// first: once busy is 0 a new start may rewrite jobnotice.
DWORD WINAPI jobthread(LPVOID module) {
    Notice notice = jobnotice;
    beginjob();
    const wchar_t* src = state.srcpath.c_str();
    const wchar_t* dst = state.dstpath.c_str();
    int32_t result = state.jobkind.get() == KIND_COMPRESS ? compressfile(src, dst, state.level.get(), state.threads.get())
                                                          : uncompressfile(src, dst);
    endjob(result);
    announce(notice);
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

// Takes the paths and the notice into the job's own and starts the job thread
// with a reference to this module of its own. A thread that cannot be created
// (or a reference that cannot be taken) ends the job at once with
// JOB_NO_THREAD, announced like any end, so no job is left showing that does
// not exist.
int32_t startjob(JobKind kind, const wchar_t* src, const wchar_t* dst) {
    state.jobkind.put(kind);
    state.intret.put(0);
    state.dstpath = dst ? dst : L"";
    state.srcpath = src ? src : L"";
    AcquireSRWLockShared(&noticelock);
    jobnotice = nextnotice;
    ReleaseSRWLockShared(&noticelock);
    HMODULE self = nullptr;
    HANDLE thread = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&jobthread), &self)) {
        DWORD id;
        thread = CreateThread(nullptr, 0, jobthread, self, 0, &id);
        if (!thread) FreeLibrary(self);  // the caller's own reference keeps the module
    }
    if (!thread) {
        Notice notice = jobnotice;
        endjob(JOB_NO_THREAD);
        announce(notice);
        return 0;
    }
    keepthread(thread);
    return 0;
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

} // namespace

// The start commands, wide and 8-bit; both start the one file job, whose paths
// are wide. Return 0 once the job is started; return kStartRefused and touch
// nothing while another job is still busy.
int32_t startcommandw(JobKind kind, const wchar_t* src, const wchar_t* dst) {
    if (!state.busy.change(0, 1)) return kStartRefused;
    return startjob(kind, src, dst);
}

int32_t startcommand(JobKind kind, const char* src, const char* dst) {
    if (!state.busy.change(0, 1)) return kStartRefused;
    return startjob(kind, widen(src).c_str(), widen(dst).c_str());
}

// Stores the window and message that every later job posts once it has
// published its end, with cookie as lParam (wParam is 0); a job already
// running keeps what it started with. The window handle arrives in slot 2,
// the message slot of CallWindowProcA, which carries 32 bits there on 64-bit
// Windows: only a handle's low 32 bits are significant on either width, so
// those are taken and sign-extended, whichever way the caller reached the
// entry. A window of 0 clears the notice. Returns 0; returns 1 and clears it
// when user32 is not loaded in this process (no window could exist). user32
// is pinned, so that it is still there when a job posts from its thread.
int32_t notifywindow(uintptr_t window, uintptr_t message, intptr_t cookie) {
    Notice n;
    int32_t result = 0;
    HWND handle = reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(window)));
    if (handle) {
        HMODULE user32 = nullptr;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"user32.dll", &user32))
            n.post = reinterpret_cast<PostFn>(reinterpret_cast<void*>(GetProcAddress(user32, "PostMessageW")));
        if (n.post) {
            n.window = handle;
            n.message = static_cast<UINT>(message);
            n.cookie = cookie;
        } else {
            result = 1;
        }
    }
    AcquireSRWLockExclusive(&noticelock);
    nextnotice = n;
    ReleaseSRWLockExclusive(&noticelock);
    return result;
}

// Waits up to ms milliseconds for the last job's thread to have left: not only
// published its end, but also let go of this module and run its thread
// detach everywhere. Returns 0 once it has (or when no job was ever started
// here); returns 1 while a job is busy, without waiting, and when the thread
// is still there at the timeout. Never call it under the loader lock (from a
// DllMain): the leaving thread needs that lock to finish.
int32_t waitjobthread(uint32_t ms) {
    if (state.busy.get() != 0) return 1;
    HANDLE copy = nullptr;
    bool none = false;
    AcquireSRWLockShared(&threadlock);
    if (!lastthread)
        none = true;
    else if (!DuplicateHandle(GetCurrentProcess(), lastthread, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0))
        copy = nullptr;
    ReleaseSRWLockShared(&threadlock);
    if (none) return 0;
    if (!copy) return 1;
    DWORD waited = WaitForSingleObject(copy, ms);
    CloseHandle(copy);
    return waited == WAIT_OBJECT_0 ? 0 : 1;
}

// Closes the kept handle when the module is unloaded while its process goes
// on; the thread it names has left by then, since it held the module.
void forgetjobthread() { keepthread(nullptr); }

// Progress of the current or last job, 0 to 100: 100 / totalbytes first, then
// times donebytes, in double precision, truncated; anything above 100 (taken
// unsigned, so negatives too) is 100.
int32_t percentage() {
    int64_t total = state.totalbytes.get();
    if (total == 0) return 0;
    double quotient = 100.0 / static_cast<double>(total);
    double value = quotient * static_cast<double>(state.donebytes.get());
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
void startcounting() { state.donebytes.put(0); }

// Looked at once per block: a paused job waits one pause interval and then
// stops if it was cancelled; otherwise it goes on with the block.
bool stoprequested() {
    if (state.paused.get() == 0) return false;
    Sleep(PAUSE_WAIT_MS);
    return state.cancelled.get() != 0;
}

} // namespace engine
