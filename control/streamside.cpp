// One side of a job given as an IStream (streamside.h).
#include "streamside.h"

#include "control.h"

#include <cstring>
#include <new>

namespace kelp {

namespace {

// {94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90}
constexpr IID kIID_IAgileObject = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
// {0000033a-0000-0000-c000-000000000046}
constexpr CLSID kCLSID_InProcFreeMarshaler = {0x0000033a, 0, 0, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};

// Whether the stream may be called from any thread of the process: it says
// it is agile, or its marshaling is the free-threaded marshaler's, which
// hands the same pointer to every apartment. A proxy to another apartment
// is neither.
bool isagile(IStream* stream) {
    IUnknown* unknown = nullptr;
    if (SUCCEEDED(stream->QueryInterface(kIID_IAgileObject, reinterpret_cast<void**>(&unknown)))) {
        unknown->Release();
        return true;
    }
    IMarshal* marshal = nullptr;
    if (FAILED(stream->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)))) return false;
    CLSID how;
    bool free = SUCCEEDED(marshal->GetUnmarshalClass(IID_IStream, stream, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL,
                                                    &how)) &&
                IsEqualCLSID(how, kCLSID_InProcFreeMarshaler);
    marshal->Release();
    return free;
}

} // namespace

StreamSide::StreamSide(IStream* stream, HWND wake, UINT message)
    : stream_(stream), agile_(isagile(stream)), wake_(wake), message_(message),
      answered_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    stream_->AddRef();
    InitializeCriticalSection(&lock_);
    // The engine may let go of the side after the control has gone: until it
    // has, the module that holds the side's functions stays loaded.
    server::lock();
}

StreamSide::~StreamSide() {
    // An agile stream may be let go of on any thread; any other was let go
    // of on the control's thread in detach().
    if (stream_) stream_->Release();
    if (answered_) CloseHandle(answered_);
    DeleteCriticalSection(&lock_);
    delete[] piece_;
    server::unlock();
}

JobStream StreamSide::lend() {
    AddRef();
    JobStream s = {};
    s.context = this;
    s.read = readcall;
    s.write = writecall;
    s.done = donecall;
    return s;
}

HRESULT StreamSide::failure() const {
    EnterCriticalSection(&lock_);
    HRESULT hr = failure_;
    LeaveCriticalSection(&lock_);
    return hr;
}

bool StreamSide::broken() const {
    EnterCriticalSection(&lock_);
    bool b = broken_;
    LeaveCriticalSection(&lock_);
    return b;
}

void StreamSide::failed(HRESULT hr) {
    EnterCriticalSection(&lock_);
    if (failure_ == S_OK && FAILED(hr)) failure_ = hr;
    broken_ = true;
    LeaveCriticalSection(&lock_);
}

// A Read may give fewer bytes than asked, with S_OK or S_FALSE; none is the
// end. A Write is repeated until it has taken everything; one that takes
// nothing refuses the rest.
HRESULT StreamSide::perform(Op op, void* buffer, uint32_t n, uint32_t* got) {
    if (op == Op::Read) {
        ULONG read = 0;
        HRESULT hr = stream_->Read(buffer, n, &read);
        if (FAILED(hr)) return hr;
        *got = read <= n ? read : n;
        return S_OK;
    }
    auto data = static_cast<const unsigned char*>(buffer);
    for (uint32_t done = 0; done < n;) {
        ULONG wrote = 0;
        HRESULT hr = stream_->Write(data + done, n - done, &wrote);
        if (FAILED(hr)) return hr;
        if (wrote == 0 || wrote > n - done) return S_FALSE;
        done += wrote;
    }
    return S_OK;
}

int32_t StreamSide::call(Op op, void* buffer, uint32_t n, uint32_t* got) {
    HRESULT hr;
    if (agile_) {
        // A call already made when the side is detached runs to its end;
        // none is made after.
        EnterCriticalSection(&lock_);
        bool gone = detached_;
        LeaveCriticalSection(&lock_);
        if (gone) return 1;
        hr = perform(op, buffer, n, got);
    } else {
        EnterCriticalSection(&lock_);
        // Without its event no answer could be waited for.
        bool gone = detached_ || !answered_;
        if (!gone) {
            op_ = op;
            buffer_ = buffer;
            n_ = n;
            got_ = 0;
        }
        LeaveCriticalSection(&lock_);
        if (gone) return 1;
        // Without a window the control's ticks serve the call.
        if (wake_) PostMessageW(wake_, message_, 0, 0);
        WaitForSingleObject(answered_, INFINITE);
        EnterCriticalSection(&lock_);
        hr = answer_;
        *got = got_;
        LeaveCriticalSection(&lock_);
    }
    if (hr == S_OK) return 0;
    failed(hr);
    return 1;
}

void StreamSide::serve() {
    EnterCriticalSection(&lock_);
    Op op = detached_ ? Op::None : op_;
    void* buffer = buffer_;
    uint32_t n = n_;
    LeaveCriticalSection(&lock_);
    if (op == Op::None) return;
    // Only this thread serves or detaches, so the stream stays while it is
    // called outside the lock.
    uint32_t got = 0;
    HRESULT hr = perform(op, buffer, n, &got);
    EnterCriticalSection(&lock_);
    op_ = Op::None;
    answer_ = hr;
    got_ = got;
    LeaveCriticalSection(&lock_);
    SetEvent(answered_);
}

void StreamSide::detach() {
    EnterCriticalSection(&lock_);
    bool waiting = op_ != Op::None;
    detached_ = true;
    op_ = Op::None;
    answer_ = E_ABORT;
    got_ = 0;
    LeaveCriticalSection(&lock_);
    if (waiting) SetEvent(answered_);
    if (!agile_ && stream_) {
        stream_->Release();
        stream_ = nullptr;
    }
    Release();
}

// A piece is read when the last one has been taken; a read of nothing is
// the end, as the stream's.
int32_t StreamSide::readpiece(void* buffer, uint32_t n, uint32_t* got) {
    if (at_ == length_) {
        if (!piece_) piece_ = new (std::nothrow) unsigned char[kPiece];
        if (!piece_) return call(Op::Read, buffer, n, got);
        at_ = length_ = 0;
        if (int32_t failure = call(Op::Read, piece_, kPiece, &length_)) return failure;
        if (length_ == 0) return 0;
    }
    uint32_t give = n < length_ - at_ ? n : length_ - at_;
    std::memcpy(buffer, piece_ + at_, give);
    at_ += give;
    *got = give;
    return 0;
}

// Writes gather in the piece until it is full; a write at least a piece long
// with nothing gathered goes out as it is.
int32_t StreamSide::writepiece(const void* data, uint32_t n) {
    auto bytes = static_cast<const unsigned char*>(data);
    if (!piece_) piece_ = new (std::nothrow) unsigned char[kPiece];
    uint32_t got = 0;
    if (!piece_ || (length_ == 0 && n >= kPiece)) return call(Op::Write, const_cast<unsigned char*>(bytes), n, &got);
    while (n) {
        uint32_t take = n < kPiece - length_ ? n : kPiece - length_;
        std::memcpy(piece_ + length_, bytes, take);
        length_ += take;
        bytes += take;
        n -= take;
        if (length_ == kPiece)
            if (int32_t failure = flush()) return failure;
    }
    return 0;
}

int32_t StreamSide::flush() {
    if (length_ == 0) return 0;
    uint32_t got = 0;
    uint32_t n = length_;
    length_ = 0;
    return call(Op::Write, piece_, n, &got);
}

int32_t WINAPI StreamSide::readcall(void* context, void* buffer, uint32_t n, uint32_t* got) {
    *got = 0;
    auto self = static_cast<StreamSide*>(context);
    return self->agile_ ? self->call(Op::Read, buffer, n, got) : self->readpiece(buffer, n, got);
}

int32_t WINAPI StreamSide::writecall(void* context, const void* data, uint32_t n) {
    auto self = static_cast<StreamSide*>(context);
    uint32_t got = 0;
    return self->agile_ ? self->call(Op::Write, const_cast<void*>(data), n, &got) : self->writepiece(data, n);
}

// What is gathered goes out before the engine publishes the job's end.
void WINAPI StreamSide::donecall(void* context) {
    auto self = static_cast<StreamSide*>(context);
    if (!self->agile_ && !self->broken()) self->flush();
    self->Release();
}

} // namespace kelp
