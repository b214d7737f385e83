// Starting a compression or decompression, and the wait that WaitExecution
// asks for.
#include "kelpgzip.h"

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
    if (value < 0 || value > kMaxThreads) return automationerror({kInvalidPropertyValue, L"Invalid property value"});
    Threads = value;
    return S_OK;
}

// Checks in a fixed order and reports the first failure; otherwise claims the
// engine for this instance, tells the engine to start the job, with Timer1
// following it and the engine asked to post its end, and waits for that end
// when WaitFlag is set. An engine that is still not loaded after Init (the
// host has shown its message box) ends the call as an unexpected error
// instead of starting a job that no tick could ever see end.
//
// The claim is taken before Progress 0, so that a start from any handler of
// this job (or on any other instance) until its Finished is refused with 13
// instead of racing the job's own start command or its end. The engine's
// answer to that command is checked all the same: a refusal ends the job as
// 13 instead of following a job that was never started.
void KelpGzip::start(BSTR input, BSTR output, LONG level, bool compress) {
    ComPtr<KelpGzip> keep(this);
    std::wstring in = text(input), out = text(output);
    zip().Init(VB_FALSE);
    if (!zip().IsLoaded()) {
        ReportError(kErrorUnexpected);
        fireFinished();
        return;
    }
    if (engineclaimed() || zip().CallWindowLONG(cmd::status, 0, 0, 0) != 0) {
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
    if (failure) {
        ReportError(failure);
        fireFinished();
        return;
    }
    if (!claimengine()) {  // another thread's instance claimed it meanwhile
        ReportError(kErrorBusy);
        return;
    }
    // The level and the thread count are engine-wide: they are set only under
    // the claim, so that an instance on another thread cannot change them
    // between this call's settings and its start command.
    if (compress && zip().CallWindowLONG(cmd::compressionlevel, level, 0, 0) != 0) failure = kErrorBadLevel;
    // Refused only while a job runs, which "status" has just ruled out.
    else if (compress && zip().CallWindowLONG(cmd::compressionthreads, Threads, 0, 0) != 0) failure = kErrorBusy;
    if (failure) {
        releaseengine();
        ReportError(failure);
        fireFinished();
        return;
    }
    fireProgress(0);
    zip().CallWindowLONG(cmd::setfinished, 0, 0, 0);
    settimer(true);
    notifyend();
    // The job is given the paths in the form that the checks tested.
    if (zip().CallWindowW(compress ? cmd::compressw : cmd::uncompressw, LongPathForm(in), LongPathForm(out)) != 0) {
        endjob(kErrorBusy);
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
    while (timerenabled_ && WaitFlag) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                quitduringwait_ = true;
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
