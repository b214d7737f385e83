// Following a job: the engine's claim, the control's timer window, Timer1 and
// its tick, the engine's message at a job's end, and pause, resume and cancel.
//
// Timer1's ticks follow a job's progress; its end arrives as a message. The
// engine posts kJobEnded to the control's message-only window once the job
// has published its end, and the window runs the tick at once, so a job
// lasts as long as its work and not until the next tick. The message's
// lParam is the cookie of the job it belongs to: one for a job this control
// no longer follows (it ended on a tick already, or a later job has started)
// does nothing. Without a window nothing can be posted, and the ticks alone
// see the end. Either way the tick ends the job through endjob, which also
// gives up the claim.
#include "kelpgzip.h"

#include "engine_protocol.h"
#include <atomic>
#include <cwchar>
#include <map>
#include <mutex>

namespace kelp {

namespace {

constexpr UINT_PTR kTimer1 = 1;
constexpr UINT kTimerInterval = 100;
constexpr UINT kJobEnded = WM_APP + 1;
const wchar_t kBlank[] = L" ";
const wchar_t kTimerClass[] = L"KelpGzipTimer";

// Timer1's interval. Tests stretch it through the environment to show that
// nothing but progress waits for a tick.
UINT timerinterval() {
    wchar_t value[16];
    DWORD n = GetEnvironmentVariableW(L"KELPGZIP_TEST_TIMER_MS", value, 16);
    if (n == 0 || n >= 16) return kTimerInterval;
    unsigned long ms = std::wcstoul(value, nullptr, 10);
    return ms >= 1 && ms <= 3600000 ? static_cast<UINT>(ms) : kTimerInterval;
}

// Cookies are unique in the process, so that no control takes another's
// message, or an old one of its own, for its current job.
LONG_PTR nextcookie() {
    static LONG counter = 0;
    return InterlockedIncrement(&counter);
}

ATOM timerclass() {
    static const ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = KelpGzip::timerproc;
        wc.hInstance = server::module;
        wc.lpszClassName = kTimerClass;
        return RegisterClassW(&wc);
    }();
    return atom;
}

// The controls that follow their job with a thread timer, by timer id. One
// map for the process, reached from every apartment that has a control, so
// each use holds the lock; a control is looked up under it but ticked after
// it, since the tick may end the job and remove the entry.
std::mutex threadtimersguard;

std::map<UINT_PTR, KelpGzip*>& threadtimers() {
    static std::map<UINT_PTR, KelpGzip*> timers;
    return timers;
}

// The one engine of the process runs one job at a time, and its state words
// say nothing about whose job it is. So the instance whose start passed its
// checks holds this claim from before its Progress 0 until it has reported
// the job's end, and only it starts, steers and reads a job meanwhile.
// Instances on several apartment threads share it, hence the atomic.
std::atomic<KelpGzip*> claim{nullptr};

} // namespace

bool KelpGzip::claimengine() {
    KelpGzip* none = nullptr;
    return claim.compare_exchange_strong(none, this);
}

void KelpGzip::releaseengine() {
    KelpGzip* self = this;
    claim.compare_exchange_strong(self, nullptr);
}

bool KelpGzip::engineclaimed() { return claim.load() != nullptr; }

bool KelpGzip::ownsengine() const { return claim.load() == this; }

// The message-only window whose timer is Timer1. Without one (no desktop to
// create it on) the control still works, with a thread timer instead.
void KelpGzip::createtimerwindow() {
    timerclass();
    timerwindow_.reset(CreateWindowExW(0, kTimerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, server::module,
                                       nullptr));
    if (timerwindow_) tiewindow(timerwindow_.get());
}

// Timer1 is a timer of the control's message-only window. Where that timer
// cannot be had (no window in a process without a display), a thread timer
// stands in, so that a started job is still followed to its end.
void KelpGzip::settimer(bool enabled) {
    if (enabled == timerenabled_) return;
    timerenabled_ = enabled;
    if (enabled) {
        UINT interval = timerinterval();
        if (timerwindow_ && SetTimer(timerwindow_.get(), kTimer1, interval, nullptr)) return;
        threadtimer_ = SetTimer(nullptr, 0, interval, threadtimerproc);
        if (threadtimer_) {
            std::lock_guard<std::mutex> lock(threadtimersguard);
            threadtimers()[threadtimer_] = this;
        }
        return;
    }
    if (timerwindow_) KillTimer(timerwindow_.get(), kTimer1);
    if (threadtimer_) {
        KillTimer(nullptr, threadtimer_);
        std::lock_guard<std::mutex> lock(threadtimersguard);
        threadtimers().erase(threadtimer_);
        threadtimer_ = 0;
    }
}

// A thread timer's ticks arrive on the thread that set it, which is the
// control's own: the control found cannot be destroyed before its tick runs.
void CALLBACK KelpGzip::threadtimerproc(HWND, UINT, UINT_PTR id, DWORD) {
    KelpGzip* self = nullptr;
    {
        std::lock_guard<std::mutex> lock(threadtimersguard);
        auto it = threadtimers().find(id);
        if (it != threadtimers().end()) self = it->second;
    }
    if (self && self->timerenabled_) self->tick();
}

LRESULT CALLBACK KelpGzip::timerproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    bool ticked = msg == WM_TIMER && wp == kTimer1;
    if (ticked || msg == kJobEnded) {
        KelpGzip* self = impl_from_window(hwnd);
        if (self && self->timerenabled_ && (ticked || lp == self->jobcookie_)) self->tick();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Called right before the start command: the job about to start posts
// kJobEnded with a fresh cookie to the timer window at its end. Without a
// window the engine is told to post nothing.
void KelpGzip::notifyend() {
    jobcookie_ = nextcookie();
    HWND window = timerwindow_.get();
    zip().CallWindowLONG(cmd::notifywindow, reinterpret_cast<intptr_t>(window), window ? kJobEnded : 0, jobcookie_);
}

// Ends the followed job with its last events. The claim goes just before
// Finished, so that a Finished handler can start the next job.
void KelpGzip::endjob(int32_t number) {
    settimer(false);
    ReportError(number);
    fireProgress(100);
    quitduringwait_ = false;
    releaseengine();
    fireFinished();
}

// One poll of the engine: at the job's end its result (a data error becomes
// 14), Progress 100 and Finished; before it, Progress with each changed
// percentage, shown as at most 98.
void KelpGzip::tick() {
    ComPtr<KelpGzip> keep(this);
    try {
        zip().Init(VB_FALSE);
    } catch (const HostError&) {
        endjob(kErrorUnexpected);
        return;
    }
    if (!zip().IsLoaded()) {
        endjob(kErrorUnexpected);
        return;
    }
    if (zip().CallWindow(cmd::getfinished, kBlank, kBlank, kBlank) == 1) {
        settimer(false);
        // The end is published before the job thread has left: it still
        // posts, drops its hold on the engine and runs the thread detach of
        // every module. A host may exit or free the engine as soon as it sees
        // Finished, so that thread must be gone first: ExitProcess would
        // otherwise stop it half-way through its own exit.
        zip().CallWindowLONG(cmd::waitjobthread, kThreadLeaveMs, 0, 0);
        int32_t readerror = zip().CallWindow(cmd::readerror, kBlank, kBlank, kBlank);
        int32_t result = zip().CallWindow(cmd::getintret, kBlank, kBlank, kBlank);
        endjob(readerror == 1 && result == 0 ? kErrorDataCrc : result);
        return;
    }
    int32_t p = zip().CallWindow(cmd::getporcentagem, kBlank, kBlank, kBlank);
    if (p != LastPercentage) fireProgress(p <= 98 ? p : 98);
    LastPercentage = p;
}

// Pause, resume and cancel reach the engine only from the instance whose job
// it runs; they never load it, report nothing and raise nothing.
void KelpGzip::jobcommand(const wchar_t* word) {
    if (!ownsengine() || !zip().IsLoaded()) return;
    zip().CallWindow(word, kBlank, kBlank, kBlank);
}

// Cancels this instance's job and waits for the engine to end it: a cancelled
// job stops at the top of its next block, after one pause interval. A job
// that does not end within kCancelWait (its source stuck on a network, say)
// is left running, and the engine with it. The host is closing, so the job's
// thread is let finish leaving too, as at any reported end.
void KelpGzip::canceljob() {
    constexpr DWORD kCancelWait = 10000, kCancelPoll = 10;
    if (!zip().IsLoaded()) return;
    zip().CallWindow(cmd::cancel, kBlank, kBlank, kBlank);
    for (DWORD waited = 0; waited < kCancelWait && zip().CallWindowLONG(cmd::status, 0, 0, 0) != 0;
         waited += kCancelPoll)
        Sleep(kCancelPoll);
    zip().CallWindowLONG(cmd::waitjobthread, kThreadLeaveMs, 0, 0);
}

STDMETHODIMP KelpGzip::PauseExecution(VARIANT* result) {
    if (result) VariantInit(result);
    jobcommand(cmd::pause);
    return S_OK;
}

STDMETHODIMP KelpGzip::ResumeExecution(VARIANT* result) {
    if (result) VariantInit(result);
    jobcommand(cmd::resume);
    return S_OK;
}

STDMETHODIMP KelpGzip::CancelExecution(VARIANT* result) {
    if (result) VariantInit(result);
    jobcommand(cmd::cancel);
    return S_OK;
}

} // namespace kelp
