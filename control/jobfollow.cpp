// The follower of a control's job: Timer1 and its tick, and the engine's
// message at a job's end.
//
// Timer1's ticks follow a job's progress; its end arrives as a message. The
// engine posts kJobEnded to the follower's message-only window once the job
// has published its end, and the window runs the tick at once, so a job
// lasts as long as its work and not until the next tick. The message's
// lParam is the cookie of the job it belongs to: one for a job this control
// no longer follows (it ended on a tick already, or a later job has started)
// does nothing. Without a window nothing can be posted, and the ticks alone
// see the end.
#include "jobfollow.h"

#include "control.h"

#include <map>
#include <mutex>

namespace kelp {

namespace {

constexpr UINT_PTR kTimer1 = 1;
// Timer1's interval.
constexpr UINT kTimerInterval = 100;
constexpr UINT kJobEnded = WM_APP + 1;
constexpr UINT kStreamCall = WM_APP + 2;
const wchar_t kTimerClass[] = L"KelpGzipTimer";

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

UINT JobFollower::callmessage() { return kStreamCall; }

LONG_PTR JobFollower::newcookie() { return cookie_ = nextcookie(); }

// Timer1 is a timer of the message-only window. Where that timer cannot be
// had (no window in a process without a display), a thread timer stands in,
// so that a started job is still followed to its end.
void JobFollower::settimer(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled) {
        if (window_ && SetTimer(window_.get(), kTimer1, kTimerInterval, nullptr)) return;
        threadtimer_ = SetTimer(nullptr, 0, kTimerInterval, threadtimerproc);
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
    if (self && self->enabled_) self->tick_();
}

LRESULT CALLBACK JobFollower::timerproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    bool ticked = msg == WM_TIMER && wp == kTimer1;
    if (ticked || msg == kJobEnded) {
        auto self = reinterpret_cast<JobFollower*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && self->enabled_ && (ticked || lp == self->cookie_)) self->tick_();
        return 0;
    }
    // The message carries nothing: the follower serves only the calls its
    // own job's sides hold, whoever posted it.
    if (msg == kStreamCall) {
        auto self = reinterpret_cast<JobFollower*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self) self->serve_();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace kelp
