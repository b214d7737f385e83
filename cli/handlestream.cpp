// A standard handle as an IStream (handlestream.h).
#include "handlestream.h"

#include <algorithm>

namespace cli {

namespace {

// The calling thread's last error as an HRESULT; none when it has none.
HRESULT lasterror(HRESULT none) {
    DWORD e = ::GetLastError();
    // A last error of 0 would turn into S_OK here and report the failure as success, so the
    // caller's own code stands in for it.
    return e ? HRESULT_FROM_WIN32(e) : none;
}

} // namespace

HandleStream* HandleStream::create(HANDLE handle) {
    HandleStream* s = new HandleStream(handle);
    // Aggregated: the marshaler holds no count on this object, and its own
    // IUnknown is this object's to release.
    if (FAILED(CoCreateFreeThreadedMarshaler(static_cast<IStream*>(s), &s->marshaler_))) {
        // The count starts at 1, so this Release takes it to 0 and deletes the object.
        s->Release();
        return nullptr;
    }
    return s;
}

// The handle's type is asked once; Seek and Stat refuse whatever is not a disk file by this flag.
HandleStream::HandleStream(HANDLE handle) : handle_(handle), disk_(GetFileType(handle) == FILE_TYPE_DISK) {}

HandleStream::~HandleStream() {
    if (marshaler_) marshaler_->Release();
}

STDMETHODIMP HandleStream::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    // All three answer with the same pointer, as COM needs to tell by IUnknown whether two
    // pointers are one object.
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
        *out = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    if (riid == IID_IMarshal && marshaler_) return marshaler_->QueryInterface(riid, out);
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) HandleStream::AddRef() { return InterlockedIncrement(&refs_); }

STDMETHODIMP_(ULONG) HandleStream::Release() {
    // The result comes from the decrement itself, since refs_ must not be read again once the
    // object may be gone.
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
}

// The thread is published before aborted_ is read, and abort() sets aborted_
// before it reads the thread: one of the two sees the other.
bool HandleStream::enter() {
    InterlockedExchange(&caller_, static_cast<LONG>(GetCurrentThreadId()));
    // Exchanging 0 for 0 changes nothing: it is an atomic read with a full barrier, which keeps it
    // after the store of the thread's id.
    if (!InterlockedCompareExchange(&aborted_, 0, 0)) return true;
    leave();
    return false;
}

void HandleStream::leave() { InterlockedExchange(&caller_, 0); }

void HandleStream::abort() {
    InterlockedExchange(&aborted_, 1);
    DWORD id = static_cast<DWORD>(InterlockedCompareExchange(&caller_, 0, 0));
    // No call is in progress, and a later one is refused by enter().
    if (!id) return;
    // CancelSynchronousIo needs a thread handle with the THREAD_TERMINATE right; nothing is
    // terminated.
    HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, id);
    if (!thread) return;
    CancelSynchronousIo(thread);
    CloseHandle(thread);
}

STDMETHODIMP HandleStream::Read(void* buffer, ULONG cb, ULONG* read) {
    if (read) *read = 0;
    if (!buffer && cb) return STG_E_INVALIDPOINTER;
    if (!enter()) return HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED);
    DWORD got = 0;
    BOOL ok = ReadFile(handle_, buffer, cb, &got, nullptr);
    HRESULT hr = S_OK;
    if (!ok) {
        DWORD e = ::GetLastError();
        // A pipe whose writer has closed it, or a file at its end: the end.
        if (e != ERROR_BROKEN_PIPE && e != ERROR_HANDLE_EOF) hr = e ? HRESULT_FROM_WIN32(e) : STG_E_READFAULT;
        got = 0;
    }
    leave();
    if (read) *read = got;
    if (FAILED(hr)) return hr;
    // A short read is still S_OK: 100 bytes for a cb of 65536 succeed, and only 0 bytes for a
    // nonzero cb mean the end.
    return got || !cb ? S_OK : S_FALSE;
}

STDMETHODIMP HandleStream::Write(const void* data, ULONG cb, ULONG* written) {
    if (written) *written = 0;
    if (!data && cb) return STG_E_INVALIDPOINTER;
    if (!enter()) return HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    ULONG done = 0;
    HRESULT hr = S_OK;
    // One WriteFile may take only part: with cb 10 and 4 taken, the next call starts at p + 4 and
    // asks for 6.
    while (done < cb) {
        DWORD put = 0;
        if (!WriteFile(handle_, p + done, cb - done, &put, nullptr)) {
            hr = lasterror(STG_E_WRITEFAULT);
            break;
        }
        // A success that took nothing would otherwise repeat this loop without end.
        if (!put) {
            hr = STG_E_WRITEFAULT;
            break;
        }
        done += put;
    }
    leave();
    // Bytes that went out before a failure count too. With headlimit_ 10, 6 bytes kept and done 8,
    // the first 4 are added.
    if (head_.size() < headlimit_) head_.insert(head_.end(), p, p + std::min<size_t>(done, headlimit_ - head_.size()));
    written_ += done;
    if (written) *written = done;
    return hr;
}

STDMETHODIMP HandleStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
    if (!disk_ || move.QuadPart != 0 || origin != STREAM_SEEK_CUR) return STG_E_INVALIDFUNCTION;
    LARGE_INTEGER zero = {}, at = {};
    // A move by zero from the current position changes nothing and returns where the handle
    // stands.
    if (!SetFilePointerEx(handle_, zero, &at, FILE_CURRENT)) return lasterror(STG_E_SEEKERROR);
    if (position) position->QuadPart = static_cast<ULONGLONG>(at.QuadPart);
    return S_OK;
}

STDMETHODIMP HandleStream::Stat(STATSTG* stat, DWORD) {
    if (!stat) return STG_E_INVALIDPOINTER;
    if (!disk_) return STG_E_INVALIDFUNCTION;
    LARGE_INTEGER size;
    FILETIME created, accessed, written;
    if (!GetFileSizeEx(handle_, &size) || !GetFileTime(handle_, &created, &accessed, &written))
        return lasterror(STG_E_ACCESSDENIED);
    *stat = STATSTG{};
    // The cleared structure leaves pwcsName null, so the caller has no name to free.
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
    stat->mtime = written;
    stat->ctime = created;
    stat->atime = accessed;
    return S_OK;
}

} // namespace cli
