// Following a job: the instance's claim on its job, the control's timer
// window, Timer1 and its tick, the engine's message at a job's end, pause,
// resume and cancel, and the properties that let a host without events
// follow a job.
//
// Each instance has a job of its own in the engine (its handle in the
// follower), so instances on any threads run jobs side by side and each
// polls, steers and reports only its own.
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
#include <cwchar>
#include <map>
#include <mutex>

namespace kelp {

namespace {

constexpr UINT_PTR kTimer1 = 1;
constexpr UINT kTimerInterval = 100;
constexpr UINT kJobEnded = WM_APP + 1;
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
        wc.lpfnWndProc = JobFollower::windowproc();
        wc.hInstance = server::module;
        wc.lpszClassName = kTimerClass;
        return RegisterClassW(&wc);
    }();
    return atom;
}

// The followers that use a thread timer, by timer id. One map for the
// process, reached from every apartment that has a control, so each use holds
// the lock; a follower is looked up under it but ticked after it, since the
// tick may end the job and remove the entry.
std::mutex threadtimersguard;

std::map<UINT_PTR, JobFollower*>& threadtimers() {
    static std::map<UINT_PTR, JobFollower*> timers;
    return timers;
}

} // namespace

// Only the instance's own thread calls it: no other instance shares it.
// The message-only window whose timer is Timer1, carrying this follower in
// its user data.
void JobFollower::createwindow() {
    timerclass();
    window_.reset(CreateWindowExW(0, kTimerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, server::module,
                                  nullptr));
    if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void JobFollower::destroywindow() {
    settimer(false);
    window_.reset();
}

UINT JobFollower::message() const { return window_ ? kJobEnded : 0; }

LONG_PTR JobFollower::newcookie() { return cookie_ = nextcookie(); }

// Timer1 is a timer of the message-only window. Where that timer cannot be
// had (no window in a process without a display), a thread timer stands in,
// so that a started job is still followed to its end.
void JobFollower::settimer(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled) {
        UINT interval = timerinterval();
        if (window_ && SetTimer(window_.get(), kTimer1, interval, nullptr)) return;
        threadtimer_ = SetTimer(nullptr, 0, interval, threadtimerproc);
        if (threadtimer_) {
            std::lock_guard<std::mutex> lock(threadtimersguard);
            threadtimers()[threadtimer_] = this;
        }
        return;
    }
    if (window_) KillTimer(window_.get(), kTimer1);
    if (threadtimer_) {
        KillTimer(nullptr, threadtimer_);
        std::lock_guard<std::mutex> lock(threadtimersguard);
        threadtimers().erase(threadtimer_);
        threadtimer_ = 0;
    }
}

// A thread timer's ticks arrive on the thread that set it, which is the
// control's own: the follower found cannot be destroyed before its tick runs.
void CALLBACK JobFollower::threadtimerproc(HWND, UINT, UINT_PTR id, DWORD) {
    JobFollower* self = nullptr;
    {
        std::lock_guard<std::mutex> lock(threadtimersguard);
        auto it = threadtimers().find(id);
        if (it != threadtimers().end()) self = it->second;
    }
    if (self && self->enabled_) self->owner_->tick();
}

LRESULT CALLBACK JobFollower::timerproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    bool ticked = msg == WM_TIMER && wp == kTimer1;
    if (ticked || msg == kJobEnded) {
        auto self = reinterpret_cast<JobFollower*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && self->enabled_ && (ticked || lp == self->cookie_)) self->owner_->tick();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// The instance's job as the engine has it now; false (and nothing filled
// in) when there is none or the engine does not know it.
bool KelpGzip::jobstatus(JobStatus& status) {
    status = JobStatus();
    status.size = sizeof status;
    return follow_.job() != 0 &&
           zip().CallWindowLONG(cmd::jobquery, reinterpret_cast<intptr_t>(&status), follow_.job(), 0) == 0;
}

// Ends the followed job with its last events. The claim goes just before
// Finished, so that a Finished handler can start the next job.
void KelpGzip::endjob(int32_t number) {
    follow_.settimer(false);
    ReportError(number);
    fireProgress(100);
    follow_.quitduringwait = false;
    follow_.release();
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
    JobStatus status;
    if (!jobstatus(status)) {
        endjob(kErrorUnexpected);
        return;
    }
    // A job's thread stays in the engine after the end, idle, for the next
    // job: a host may exit or free the engine as soon as it sees Finished,
    // with no thread of the engine in the middle of its own exit.
    if (status.finished == 1) {
        follow_.settimer(false);
        follow_.cancelled = status.cancelled == 1;
        endjob(status.readerror == 1 && status.result == 0 ? kErrorDataCrc : status.result);
        return;
    }
    int32_t p = status.percentage;
    if (p != follow_.lastpercentage) fireProgress(p <= 98 ? p : 98);
    follow_.lastpercentage = p;
}

// Pause, resume and cancel reach only this instance's own job, while it is
// followed; they never load the engine, report nothing and raise nothing.
void KelpGzip::jobcommand(const wchar_t* word) {
    if (!follow_.owns() || !zip().IsLoaded()) return;
    zip().CallWindowLONG(word, 0, follow_.job(), 0);
}

// Cancels this instance's job and waits for the engine to end it: a cancelled
// job stops at the top of its next block, after one pause interval. A job
// that does not end within kCancelWait (its source stuck on a network, say)
// is left running, and the engine with it.
void KelpGzip::canceljob() {
    constexpr DWORD kCancelWait = 10000, kCancelPoll = 10;
    if (!zip().IsLoaded()) return;
    zip().CallWindowLONG(cmd::jobcancel, 0, follow_.job(), 0);
    JobStatus status;
    for (DWORD waited = 0; waited < kCancelWait && jobstatus(status) && status.busy != 0; waited += kCancelPoll)
        Sleep(kCancelPoll);
}

STDMETHODIMP KelpGzip::PauseExecution(VARIANT* result) {
    if (result) VariantInit(result);
    jobcommand(cmd::jobpause);
    return S_OK;
}

STDMETHODIMP KelpGzip::ResumeExecution(VARIANT* result) {
    if (result) VariantInit(result);
    jobcommand(cmd::jobresume);
    return S_OK;
}

STDMETHODIMP KelpGzip::CancelExecution(VARIANT* result) {
    if (result) VariantInit(result);
    jobcommand(cmd::jobcancel);
    return S_OK;
}

} // namespace kelp

namespace kelp {

// A read of Busy is a tick of its own when a job is followed, so that a host
// that only polls (a script's sleep loop, a macro without DoEvents) sees the
// end reported, with its events, before it is told False.
STDMETHODIMP KelpGzip::get_Busy(VARIANT_BOOL* value) {
    if (!value) return E_POINTER;
    if (follow_.following()) tick();
    *value = follow_.following() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP KelpGzip::get_Percent(LONG* value) {
    if (!value) return E_POINTER;
    *value = follow_.shown;
    return S_OK;
}

STDMETHODIMP KelpGzip::get_Cancelled(VARIANT_BOOL* value) {
    if (!value) return E_POINTER;
    *value = follow_.cancelled ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

} // namespace kelp
