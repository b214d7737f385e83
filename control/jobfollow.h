// Following the control's job (polling.cpp): Timer1 and the engine's end
// message on a message-only window of the follower's own, or a thread timer
// where no window can be had; the instance's own job in the engine and its
// claim on it; and what the control knows of its current or last job. It lives inside the control;
// each tick and each end message runs the control's tick, which polls the
// engine and raises the events.
#pragma once

#include <windows.h>

#include <cstdint>

#include "raii.h"

namespace kelp {

class KelpGzip;

class JobFollower final {
public:
    explicit JobFollower(KelpGzip* owner) : owner_(owner) {}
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
    LONG_PTR newcookie();

    // Each instance runs its jobs in a job of its own in the engine, opened
    // at its first start and closed with the instance (0: none yet). The
    // start that passed its checks holds the claim until the job's end has
    // been reported, so that a start from the job's own handlers is refused.
    int32_t job() const { return job_; }
    void setjob(int32_t handle) { job_ = handle; }
    void claim() { claimed_ = true; }
    void release() { claimed_ = false; }
    bool owns() const { return claimed_; }

    // The window class's procedure.
    static WNDPROC windowproc() { return timerproc; }

    // What the control reports of its job.
    int32_t lastpercentage = 0;  // the engine's last answer, uncapped
    int32_t shown = 0;           // the last Progress value raised
    bool cancelled = false;      // the last job reported stopped for a cancel
    bool quitduringwait = false; // a WM_QUIT ended a wait while the job ran

private:
    static LRESULT CALLBACK timerproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static void CALLBACK threadtimerproc(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);

    KelpGzip* owner_;
    UniqueWindow window_;
    UINT_PTR threadtimer_ = 0;
    bool enabled_ = false;
    LONG_PTR cookie_ = 0;  // of the job followed; its end message carries it
    int32_t job_ = 0;
    bool claimed_ = false;
};

} // namespace kelp
