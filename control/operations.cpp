// Starting a compression or decompression, and the wait that WaitExecution
// asks for.
#include "control.h"

#include "engine_protocol.h"
#include "gzipformat.h"

#include <utility>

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

// The file methods' sides are paths.
void KelpGzip::start(BSTR input, BSTR output, LONG level, bool compress) {
    JobSide in, out;
    in.path = text(input);
    out.path = text(output);
    start(in, out, level, compress);
}

namespace {

// Whether two sides name one file or one stream, which the job would read
// while it writes: two spellings of one existing file count too, and two
// interfaces of one object.
bool sameside(ZipClass& zip, const JobSide& in, const JobSide& out) {
    if (in.invalid || out.invalid) return false;
    if (!in.stream && !out.stream)
        return zip.CheckForEquality(in.path, out.path) || zip.SameFile(in.path, out.path);
    if (!in.stream || !out.stream) return false;
    ComPtr<IUnknown> a, b;
    return SUCCEEDED(in.stream->QueryInterface(IID_IUnknown, a.outv())) &&
           SUCCEEDED(out.stream->QueryInterface(IID_IUnknown, b.outv())) && a.get() == b.get();
}

// What Stat tells of a source stream: the bytes left from where it stands
// (-1 when it says no size), and the name and time a header may store.
struct StreamFacts {
    int64_t left = -1;
    std::wstring name;
    uint32_t time = 0;
};

StreamFacts factsof(IStream* stream) {
    StreamFacts facts;
    STATSTG st = {};
    if (FAILED(stream->Stat(&st, STATFLAG_DEFAULT))) return facts;
    if (st.pwcsName) {
        facts.name = st.pwcsName;
        CoTaskMemFree(st.pwcsName);
    }
    // Asking where it stands moves nothing; a stream that cannot say stands
    // at its start.
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER at = {};
    if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &at))) at.QuadPart = 0;
    if (st.cbSize.QuadPart >= at.QuadPart && st.cbSize.QuadPart - at.QuadPart <= static_cast<ULONGLONG>(INT64_MAX))
        facts.left = static_cast<int64_t>(st.cbSize.QuadPart - at.QuadPart);
    facts.time = gzip::mtimeof(static_cast<uint64_t>(st.mtime.dwHighDateTime) << 32 | st.mtime.dwLowDateTime);
    return facts;
}

} // namespace

// Checks in a fixed order and reports the first failure; otherwise claims
// this instance's job, tells the engine to start it with everything it
// needs (the paths or streams, the level, the thread count, and the window
// and cookie its end is posted to), with Timer1 following it, and waits for
// its end when WaitFlag is set. An engine that is still not loaded after
// Init (the host has shown its message box) ends the call as an unexpected
// error instead of starting a job that no tick could ever see end.
//
// Only this instance's own job refuses a start with 13: the claim is taken
// before Progress 0, so that a start from any handler of this job until its
// Finished is refused instead of racing the job's own start or its end.
// Other instances' jobs run in jobs of their own. The engine's answer to the
// start is checked all the same: a refusal ends the job as 13 instead of
// following a job that was never started.
//
// A side that is neither a path nor a stream fails as a path that is not
// valid would (5, 6); the checks of paths apply to path sides only.
void KelpGzip::start(const JobSide& in, const JobSide& out, LONG level, bool compress) {
    ComPtr<KelpGzip> keep(this);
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
    const bool inpath = !in.stream && !in.invalid, outpath = !out.stream && !out.invalid;
    int32_t failure = 0;
    if (sameside(zip(), in, out)) failure = kErrorSamePath;
    else if (inpath && zip().CheckForEmpty(in.path)) failure = kErrorInputEmpty;
    else if (outpath && zip().CheckForEmpty(out.path)) failure = kErrorOutputEmpty;
    else if (in.invalid || (inpath && !zip().CheckInputFile(in.path))) failure = kErrorInputInvalid;
    else if (out.invalid || (outpath && !zip().CheckOuPutFile(out.path))) failure = kErrorOutputInvalid;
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
    bytesdone_ = 0;
    fireProgress(0);
    follow_.settimer(true);
    // The job is given the paths in the form that the checks tested.
    std::wstring source = inpath ? LongPathForm(in.path) : std::wstring();
    std::wstring destination = outpath ? LongPathForm(out.path) : std::wstring();
    JobRequest request = {};
    request.size = sizeof request;
    request.kind = compress ? JOBKIND_COMPRESS : JOBKIND_UNCOMPRESS;
    request.source = inpath ? source.c_str() : nullptr;
    request.destination = outpath ? destination.c_str() : nullptr;
    request.level = compress ? level : 0;
    request.threads = Threads;
    request.flags = compress && StoreName ? static_cast<uint32_t>(JOBFLAG_STORENAME) : 0u;
    request.window = follow_.window();
    request.message = follow_.message();
    request.cookie = follow_.newcookie();
    request.sourcesize = -1;
    // The sides a stream job lends the engine, each with the engine's count.
    JobStream lentsource = {}, lentdestination = {};
    StreamFacts facts;
    if (in.stream) {
        facts = factsof(in.stream.get());
        sourcestream_ = new StreamSide(in.stream.get(), follow_.window(), JobFollower::callmessage());
        lentsource = sourcestream_->lend();
        request.sourcestream = &lentsource;
        request.sourcesize = facts.left;
        request.sourcename = facts.name.empty() ? nullptr : facts.name.c_str();
        request.sourcetime = facts.time;
    }
    if (out.stream) {
        destinationstream_ = new StreamSide(out.stream.get(), follow_.window(), JobFollower::callmessage());
        lentdestination = destinationstream_->lend();
        request.destinationstream = &lentdestination;
    }
    int32_t started = zip().CallWindowLONG(cmd::jobstart, reinterpret_cast<intptr_t>(&request), follow_.job(), 0);
    if (started != 0) {
        // A refused start calls nothing of its sides: the engine's counts
        // come back here.
        if (sourcestream_) sourcestream_->Release();
        if (destinationstream_) destinationstream_->Release();
        endjob(started == kStartRefused ? kErrorBusy : kErrorUnexpected);
        return;
    }
    if (WaitFlag) waitloop();
}

// Serves a call that the job's thread has left with a stream side that only
// this thread may call.
void KelpGzip::servestreams() {
    if (sourcestream_) sourcestream_->serve();
    if (destinationstream_) destinationstream_->serve();
}

// The job's stream sides are done with: nothing reaches their streams after
// this, and a call still waiting fails.
void KelpGzip::detachstreams() {
    if (sourcestream_) std::exchange(sourcestream_, nullptr)->detach();
    if (destinationstream_) std::exchange(destinationstream_, nullptr)->detach();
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
