// Following a job: the tick that polls the engine and raises the events, the
// end of a job, pause, resume and cancel, and the properties that let a host
// without events follow a job.
//
// Each instance has a job of its own in the engine (its handle in the
// follower), so instances on any threads run jobs side by side and each
// polls, steers and reports only its own. The follower (jobfollow.cpp) runs
// the tick on Timer1's ticks and on the job's end message; either way the
// tick ends the job through endjob, which also gives up the claim.
#include "control.h"

#include "engine_protocol.h"
#include "jobmessages.h"

namespace kelp {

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
//
// The job's stream sides go first, so that a Finished handler's next job
// has sides of its own.
void KelpGzip::endjob(int32_t number, const std::wstring& detail) {
    follow_.settimer(false);
    detachstreams();
    ReportError(number, detail);
    fireProgress(100);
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
    servestreams();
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
        follow_.setcancelled(status.cancelled == 1);
        bytesdone_ = static_cast<double>(status.donebytes);
        int32_t number = kelp::jobnumber(status.result, status.readerror);
        std::wstring detail = streamfailure(number, status.cancelled == 1);
        endjob(number, detail);
        return;
    }
    int32_t p = status.percentage;
    if (follow_.newpercentage(p)) fireProgress(p <= 98 ? p : 98);
}

// At a stream job's end: the HRESULT of the stream whose failure ended it,
// for the error's description, or a destination stream's Commit once the job
// ended well, whose failure fails the job as a write error. Empty when there
// is nothing to add.
std::wstring KelpGzip::streamfailure(int32_t& number, bool cancelled) {
    HRESULT hr = S_OK;
    if (number == JOB_READ_FAILED && sourcestream_) hr = sourcestream_->failure();
    if (number == JOB_WRITE_FAILED && destinationstream_) hr = destinationstream_->failure();
    // The last piece gathered for a stream went out after the engine's last
    // write, which the job's result cannot tell.
    if (number == 0 && destinationstream_ && destinationstream_->broken()) {
        number = JOB_WRITE_FAILED;
        hr = destinationstream_->failure();
    }
    if (number == 0 && !cancelled && destinationstream_ && destinationstream_->stream()) {
        HRESULT committed = destinationstream_->stream()->Commit(STGC_DEFAULT);
        if (FAILED(committed) && committed != E_NOTIMPL && committed != STG_E_INVALIDFUNCTION) {
            number = JOB_WRITE_FAILED;
            hr = committed;
        }
    }
    if (hr == S_OK) return std::wstring();
    wchar_t text[16];
    wsprintfW(text, L"0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Pause, resume and cancel reach only this instance's own job, while it is
// followed; they never load the engine, report nothing and raise nothing.
void KelpGzip::jobcommand(const CommandWord& word) {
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
    *value = follow_.shown();
    return S_OK;
}

// The engine's count while a job is followed; after it, the count its end
// left.
STDMETHODIMP KelpGzip::get_BytesDone(DOUBLE* value) {
    if (!value) return E_POINTER;
    JobStatus status;
    *value = follow_.following() && jobstatus(status) ? static_cast<double>(status.donebytes) : bytesdone_;
    return S_OK;
}

STDMETHODIMP KelpGzip::get_Cancelled(VARIANT_BOOL* value) {
    if (!value) return E_POINTER;
    *value = follow_.cancelled() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

} // namespace kelp
