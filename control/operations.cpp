// Starting a compression or decompression, and the wait that WaitExecution
// asks for.
#include "control.h"

#include "engine_protocol.h"

namespace kelp {

namespace {

std::wstring text(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }

} // namespace

STDMETHODIMP KelpGzip::Compress(BSTR Inputfile, BSTR OutPutFile, LONG CompressionLevel, VARIANT* result) {
    if (result) VariantInit(result);
    try {
        start(Inputfile, OutPutFile, CompressionLevel, true);
    } catch (const HostError& e) {
        return automationerror(e);
    }
    return S_OK;
}

STDMETHODIMP KelpGzip::Uncompress(BSTR Inputfile, BSTR OutPutFile, VARIANT* result) {
    if (result) VariantInit(result);
    try {
        start(Inputfile, OutPutFile, 0, false);
    } catch (const HostError& e) {
        return automationerror(e);
    }
    return S_OK;
}

STDMETHODIMP KelpGzip::put_WaitExecution(VARIANT_BOOL* value) {
    if (!value) return E_POINTER;
    WaitFlag = *value;
    return S_OK;
}

// 0 (one thread per processor) to the engine's most; another value is the
// automation error 380 and keeps the count.
STDMETHODIMP KelpGzip::get_Threads(LONG* value) {
    if (!value) return E_POINTER;
    *value = Threads;
    return S_OK;
}

STDMETHODIMP KelpGzip::put_Threads(LONG value) {
    if (value < 0 || value > kMaxThreads) return invalidpropertyvalue();
    Threads = value;
    return S_OK;
}

// Checks in a fixed order and reports the first failure; otherwise claims
// this instance's job, tells the engine to start it with everything it
// needs (the paths, the level, the thread count, and the window and cookie
// its end is posted to), with Timer1 following it, and waits for its end
// when WaitFlag is set. An engine that is still not loaded after Init (the
// host has shown its message box) ends the call as an unexpected error
// instead of starting a job that no tick could ever see end.
//
// Only this instance's own job refuses a start with 13: the claim is taken
// before Progress 0, so that a start from any handler of this job until its
// Finished is refused instead of racing the job's own start or its end.
// Other instances' jobs run in jobs of their own. The engine's answer to the
// start is checked all the same: a refusal ends the job as 13 instead of
// following a job that was never started.
void KelpGzip::start(BSTR input, BSTR output, LONG level, bool compress) {
    ComPtr<KelpGzip> keep(this);
    std::wstring in = text(input), out = text(output);
    zip().Init(VB_FALSE);
    if (!zip().IsLoaded()) {
        ReportError(kErrorUnexpected);
        fireFinished();
        return;
    }
    if (follow_.owns()) {
        ReportError(kErrorBusy);
        return;
    }
    int32_t failure = 0;
    // Two spellings of one existing file count as the same path too: the job
    // would otherwise truncate its own input.
    if (zip().CheckForEquality(in, out) || zip().SameFile(in, out)) failure = kErrorSamePath;
    else if (zip().CheckForEmpty(in)) failure = kErrorInputEmpty;
    else if (zip().CheckForEmpty(out)) failure = kErrorOutputEmpty;
    else if (!zip().CheckInputFile(in)) failure = kErrorInputInvalid;
    else if (!zip().CheckOuPutFile(out)) failure = kErrorOutputInvalid;
    else if (compress && !validlevel(level)) failure = kErrorBadLevel;
    // The engine keeps the job from the instance's first start to its end.
    else if (!follow_.job()) follow_.setjob(zip().CallWindowLONG(cmd::jobopen, 0, 0, 0));
    if (!failure && !follow_.job()) failure = kErrorUnexpected;  // no more jobs can be open
    if (failure) {
        ReportError(failure);
        fireFinished();
        return;
    }
    follow_.claim();
    fireProgress(0);
    follow_.settimer(true);
    // The job is given the paths in the form that the checks tested.
    std::wstring source = LongPathForm(in), destination = LongPathForm(out);
    JobRequest request = {};
    request.size = sizeof request;
    request.kind = compress ? JOBKIND_COMPRESS : JOBKIND_UNCOMPRESS;
    request.source = source.c_str();
    request.destination = destination.c_str();
    request.level = compress ? level : 0;
    request.threads = Threads;
    request.flags = compress && StoreName ? static_cast<uint32_t>(JOBFLAG_STORENAME) : 0u;
    request.window = follow_.window();
    request.message = follow_.message();
    request.cookie = follow_.newcookie();
    int32_t started = zip().CallWindowLONG(cmd::jobstart, reinterpret_cast<intptr_t>(&request), follow_.job(), 0);
    if (started != 0) {
        endjob(started == kStartRefused ? kErrorBusy : kErrorUnexpected);
        return;
    }
    if (WaitFlag) waitloop();
}

// Dispatches the thread's messages (Timer1's ticks and the job's end message
// among them) until the tick that sees the job end disables the timer, or a
// handler clears WaitFlag. When nothing is pending it sleeps until the next
// message instead of spinning. A WM_QUIT is put back for the host's own loop
// and ends the wait early; the job is still followed, so its last events come
// from the ticks of the host's next message loop, or the teardown that
// follows the quit cancels it.
void KelpGzip::waitloop() {
    while (follow_.following() && WaitFlag) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                follow_.quitwait();
                return;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            WaitMessage();
        }
    }
}

} // namespace kelp
