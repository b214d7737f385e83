// The control's engine, for the jobs on standard input and output (engine.h).
#include "engine.h"

#include "bar.h"
#include "control.h"
#include "interrupt.h"
#include "loadedengine.h"

namespace cli {

namespace {

// The message the engine posts to our window at a job's end, and the timer
// that redraws the bar.
constexpr UINT WM_STREAMEND = WM_APP + 2;
constexpr UINT_PTR kBarTimer = 1;
constexpr UINT kBarMs = 100;
// How long a cancelled job may take to see its cancel: one blocked in a read
// of a stream whose writer neither writes nor closes never does, and the
// run then ends without it.
constexpr DWORD kCancelMs = 2000;

const wchar_t kWindowClass[] = L"kelpcli.streamjob";

HWND messagewindow() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);  // fails harmlessly when it is registered already
    return CreateWindowExW(0, kWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

} // namespace

EngineJobs::~EngineJobs() {
    // The last open job's close lets the engine's idle threads leave before
    // the control frees the engine and the process exits.
    if (job_) call(kelp::cmd::jobclose, 0, static_cast<UINT_PTR>(job_));
    if (window_) DestroyWindow(window_);
}

bool EngineJobs::find(Control& c) {
    if (entry_) return true;
    BSTR version = nullptr;
    if (FAILED(c.ctl->ZlibVersion(&version))) return false;
    SysFreeString(version);
    // The control has loaded its engine now, wherever it deployed it.
    if (!kelp::findloadedengine(&entry_, &module_)) return false;
    job_ = call(kelp::cmd::jobopen);
    window_ = messagewindow();
    return job_ > 0 && window_;
}

StreamEnd EngineJobs::run(const StreamWork& work) {
    StreamEnd end;
    kelp::JobRequest r = {};
    r.size = sizeof r;
    r.kind = work.compress ? kelp::JOBKIND_COMPRESS : kelp::JOBKIND_UNCOMPRESS;
    r.source = work.in.handle ? nullptr : work.in.path.c_str();
    r.sourcehandle = work.in.handle;
    r.destination = work.out.handle ? nullptr : work.out.path.c_str();
    r.destinationhandle = work.out.handle;
    r.level = work.compress ? work.level : 0;
    r.threads = work.threads;
    r.flags = work.compress && work.storename ? kelp::JOBFLAG_STORENAME : 0u;
    r.window = window_;
    r.message = WM_STREAMEND;
    r.cookie = job_;
    if (call(kelp::cmd::jobstart, reinterpret_cast<UINT_PTR>(&r), static_cast<UINT_PTR>(job_)) != 0) return end;
    end.ran = true;
    if (work.bar) SetTimer(window_, kBarTimer, kBarMs, nullptr);
    kelp::JobStatus s = {};
    s.size = sizeof s;
    auto query = [&] {
        call(kelp::cmd::jobquery, reinterpret_cast<UINT_PTR>(&s), static_cast<UINT_PTR>(job_));
        return s.busy == 0;
    };
    DWORD cancelled = 0;
    while (!query()) {
        if (interrupted && !cancelled) {
            call(kelp::cmd::jobcancel, 0, static_cast<UINT_PTR>(job_));
            cancelled = GetTickCount();
        }
        if (cancelled && GetTickCount() - cancelled > kCancelMs) break;
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, cancelled ? 50 : INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0)
            continue;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == window_ && msg.message == WM_TIMER && work.bar && !interrupted)
                drawbar(work.shown, s.percentage);
            if (msg.hwnd == window_ || (msg.message == WM_CANCELJOB && !msg.hwnd)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (work.bar) {
        KillTimer(window_, kBarTimer);
        endbar(interrupted != 0);
    }
    end.interrupted = interrupted != 0;
    end.result = s.busy == 0 ? s.result : kelp::JOB_NO_THREAD;
    end.readerror = s.busy == 0 && s.readerror != 0;
    return end;
}

} // namespace cli
