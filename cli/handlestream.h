// An IStream over one of the process's standard handles, which the control
// reads or writes as the source or destination of its CompressStream and
// UncompressStream.
//
// The stream aggregates the free-threaded marshaler, so the control calls it
// directly on the job's threads (one call at a time for a side) and never
// needs this program's thread to serve it. It reads and writes in order from
// where the handle stands and never moves it: Seek answers only where it
// stands, and only for a disk file; Stat gives a disk file's size and
// modification time (no name), so a file as standard input has its time in
// the header and a percentage, and a pipe has neither.
//
// Ctrl+C: a job waiting in a read of a pipe whose writer has gone quiet (or
// in a write to one whose reader does not read) never comes to its next
// block, where it would see its cancel. abort() breaks off the call in
// progress and fails every later one.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <vector>

namespace cli {

class HandleStream final : public IStream {
public:
    // A stream over handle, which stays the caller's (it is not closed);
    // null when the free-threaded marshaler cannot be had.
    static HandleStream* create(HANDLE handle);

    // IUnknown: IStream and ISequentialStream are this object, IMarshal the
    // aggregated free-threaded marshaler's.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // ISequentialStream. Read gives what one ReadFile gives, S_OK, or 0
    // bytes and S_FALSE at the end (a pipe whose writer has closed it). Write writes all of cb or
    // fails with the handle's error, such as a pipe's whose reader has gone.
    STDMETHODIMP Read(void* buffer, ULONG cb, ULONG* read) override;
    STDMETHODIMP Write(const void* data, ULONG cb, ULONG* written) override;

    // IStream: Seek(0, STREAM_SEEK_CUR) on a disk file, else
    // STG_E_INVALIDFUNCTION; Stat on a disk file, else STG_E_INVALIDFUNCTION;
    // the rest E_NOTIMPL.
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG* stat, DWORD flag) override;
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

    // Keeps the first n bytes written (for -v: a compression's gzip header).
    // Before the job.
    void keephead(size_t n) {
        headlimit_ = n;
        head_.reserve(n);
    }
    // After the job: the bytes written, and the first of them kept.
    ULONGLONG written() const { return written_; }
    const std::vector<unsigned char>& head() const { return head_; }

    // From any thread: breaks off a read or write in progress and fails
    // every later one. A call that is about to start when it comes may still
    // block, so the caller repeats it until the job has ended.
    void abort();

private:
    explicit HandleStream(HANDLE handle);
    ~HandleStream();
    // The calling thread is in a call of the handle from enter() to leave();
    // enter() is false once aborted.
    bool enter();
    void leave();

    LONG refs_ = 1;
    HANDLE handle_;
    bool disk_;  // a disk file: it has a size and a position
    IUnknown* marshaler_ = nullptr;
    volatile LONG aborted_ = 0;
    volatile LONG caller_ = 0;  // the id of the thread in a call, 0 when none
    // Written only by the job's calls, read after the job's end.
    ULONGLONG written_ = 0;
    size_t headlimit_ = 0;
    std::vector<unsigned char> head_;
};

} // namespace cli
