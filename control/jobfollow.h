// JobFollower (jobfollow.cpp): how the control follows its job. Timer1 and
// the engine's end message on a message-only window of the follower's own,
// or a thread timer where no window can be had; the instance's own job in
// the engine and its claim on it; and what the control knows of its current
// or last job. It lives inside the control, which gives it the tick to run:
// each tick of Timer1 and each end message runs it, and the tick polls the
// engine and raises the events (polling.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "raii.h"

namespace kelp {

class JobFollower final {
public:
    // tick runs on Timer1's ticks and the end message; serve on the message
    // that a job's thread sends when it has left a call with a stream side
    // for this thread (callmessage()).
    JobFollower(std::function<void()> tick, std::function<void()> serve)
        : tick_(std::move(tick)), serve_(std::move(serve)) {}
    JobFollower(const JobFollower&) = delete;
    JobFollower& operator=(const JobFollower&) = delete;

    // The window is made with the control and goes before its end; without a
    // window (no desktop) the timer is a thread timer and nothing is posted.
    void createwindow();
    void destroywindow();
    // Timer1 on or off; on while a started job has not been reported.
    void settimer(bool enabled);
    bool following() const { return enabled_; }
    // Where the job about to start posts its end: the window (null for none),
    // the message, and a cookie fresh for this job, kept to match the message.
    HWND window() const { return window_.get(); }
    UINT message() const;
    // The message that has the window serve the stream sides' calls.
    static UINT callmessage();
    LONG_PTR newcookie();

    // Each instance runs its jobs in a job of its own in the engine, opened
    // at its first start and closed with the instance (0: none yet).
    int32_t job() const { return job_; }
    void setjob(int32_t handle) { job_ = handle; }

    // The start that passed its checks holds the claim until the job's end
    // has been reported, so that a start from the job's own handlers is
    // refused. Claiming begins a job that has not been cancelled; releasing
    // ends it, and with it a quit that ended its wait.
    void claim() {
        claimed_ = true;
        cancelled_ = false;
    }
    void release() {
        claimed_ = false;
        quitduringwait_ = false;
    }
    bool owns() const { return claimed_; }

    // Records the engine's percentage, uncapped; true when it differs from
    // the one recorded before (by this job's ticks or the last job's).
    bool newpercentage(int32_t p) {
        bool changed = p != lastpercentage_;
        lastpercentage_ = p;
        return changed;
    }
    // The last Progress value raised, which Percent answers.
    void setshown(int32_t value) { shown_ = value; }
    int32_t shown() const { return shown_; }
    // Whether the last job reported stopped for a cancel.
    void setcancelled(bool cancelled) { cancelled_ = cancelled; }
    bool cancelled() const { return cancelled_; }
    // A WM_QUIT ended a wait while the job ran.
    void quitwait() { quitduringwait_ = true; }
    bool quitduringwait() const { return quitduringwait_; }

    // The window class's procedure.
    static WNDPROC windowproc() { return timerproc; }

private:
    static LRESULT CALLBACK timerproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static void CALLBACK threadtimerproc(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);

    std::function<void()> tick_;
    std::function<void()> serve_;
    UniqueWindow window_;
    UINT_PTR threadtimer_ = 0;
    bool enabled_ = false;
    LONG_PTR cookie_ = 0;  // of the job followed; its end message carries it
    int32_t job_ = 0;
    bool claimed_ = false;
    int32_t lastpercentage_ = 0;
    int32_t shown_ = 0;
    bool cancelled_ = false;
    bool quitduringwait_ = false;
};

} // namespace kelp
