// StreamSide (streamside.cpp): one side of a job given as an IStream, lent
// to the engine as a JobStream whose functions the engine calls on the job's
// threads.
//
// An agile stream (one that aggregates the free-threaded marshaler, or says
// it is agile) is called directly on those threads. Any other stream belongs
// to the control's apartment and is called only on the control's thread:
// the job's thread leaves its call with the side, wakes that thread with a
// message to the follower's window and waits for the answer; the control
// serves the call (serve()) from that message, from its ticks and from the
// wait that WaitExecution asks for. So such a job moves only while the
// control's thread dispatches messages, as its events do.
//
// Each call from the job's thread to the control's thread costs a message
// and two thread switches, while the engine reads and writes in blocks of a
// few kilobytes: for such a stream the side reads ahead and gathers writes
// in pieces of kPiece bytes, so that one call to the control's thread moves
// a piece. What is gathered goes out at the latest in done(), before the
// job's end is published; a failure there is the side's (broken()) and the
// control reports the job as failed to write.
//
// The side is counted: one count for the control, which lets go of it with
// detach() at the job's end or its own, and one for the engine, which lets
// go of it in done(). After detach() nothing more reaches the stream: a call
// waiting for the control's thread fails at once, and so does every later
// one, so a job whose control has gone ends instead of waiting for a thread
// that will never serve it.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>

#include "engine_protocol.h"

namespace kelp {

class StreamSide final {
public:
    // stream in the control's apartment; wake (may be null) is the window
    // that message wakes on the control's thread.
    StreamSide(IStream* stream, HWND wake, UINT message);
    StreamSide(const StreamSide&) = delete;
    StreamSide& operator=(const StreamSide&) = delete;

    void AddRef() { InterlockedIncrement(&refs_); }
    void Release() {
        if (InterlockedDecrement(&refs_) == 0) delete this;
    }

    // What the engine is given for this side; it counts as the engine's
    // reference, taken here and given back in done().
    JobStream lend();

    // On the control's thread.
    void serve();
    void detach();
    IStream* stream() const { return stream_; }
    bool agile() const { return agile_; }
    // The first failing HRESULT of a Read or Write, S_OK when none failed.
    HRESULT failure() const;
    // Whether a Read or Write failed or a Write took nothing.
    bool broken() const;

private:
    ~StreamSide();
    enum class Op { None, Read, Write };

    int32_t call(Op op, void* buffer, uint32_t n, uint32_t* got);
    // The engine's reads and writes of a stream called on the control's
    // thread, through the piece (on the job's threads, one at a time).
    int32_t readpiece(void* buffer, uint32_t n, uint32_t* got);
    int32_t writepiece(const void* data, uint32_t n);
    int32_t flush();
    // The call itself, on a thread allowed to make it; S_OK, or what failed
    // (S_FALSE: a write that took nothing).
    HRESULT perform(Op op, void* buffer, uint32_t n, uint32_t* got);
    void failed(HRESULT hr);

    static int32_t WINAPI readcall(void* context, void* buffer, uint32_t n, uint32_t* got);
    static int32_t WINAPI writecall(void* context, const void* data, uint32_t n);
    static void WINAPI donecall(void* context);

    LONG refs_ = 1;
    IStream* stream_;
    bool agile_;
    HWND wake_;
    UINT message_;
    mutable CRITICAL_SECTION lock_;
    HANDLE answered_;  // set when the control's thread has answered the call left
    // The call left for the control's thread, under lock_.
    Op op_ = Op::None;
    void* buffer_ = nullptr;
    uint32_t n_ = 0;
    uint32_t got_ = 0;
    HRESULT answer_ = S_OK;
    bool detached_ = false;
    HRESULT failure_ = S_OK;
    bool broken_ = false;
    // The piece: read ahead of the engine (at_ to length_) or gathered for
    // the stream (length_ bytes); only the job's threads touch it.
    static constexpr uint32_t kPiece = 1 << 20;
    unsigned char* piece_ = nullptr;
    uint32_t at_ = 0, length_ = 0;
};

} // namespace kelp
