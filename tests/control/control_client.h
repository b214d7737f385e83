// Hosting the registered control the way a C++ host does: created through
// COM by its class id, its events received by a sink connected through the
// connection point, messages pumped on this apartment thread.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <ocidl.h>

#include <functional>
#include <string>
#include <vector>

#include "event_sink.h"
#include "kelpgzip_iface.h"
#include "raii.h"
#include "text.h"

using kelp::ComPtr;

// Records every event as a line of text, and runs optional handlers.
class Sink : public kelp::KelpEvents {
public:
    std::vector<std::wstring> events;
    std::function<void()> onFinished;
    std::function<void(LONG)> onProgress;
    std::function<void(LONG*, BSTR*)> onErrorCode;
    int finishedcount = 0;

    void Finished() override {
        events.push_back(L"Finished");
        ++finishedcount;
        if (onFinished) onFinished();
    }
    void Progress(LONG v) override {
        events.push_back(L"Progress " + std::to_wstring(v));
        if (onProgress) onProgress(v);
    }
    void ErrorCode(LONG* n, BSTR* d) override {
        events.push_back(L"ErrorCode " + std::to_wstring(*n) + L" " + std::wstring(*d, SysStringLen(*d)));
        if (onErrorCode) onErrorCode(n, d);
    }
    // An event of another shape is recorded too, so that a test sees it.
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e,
                        UINT* a) override {
        HRESULT hr = KelpEvents::Invoke(id, riid, lcid, flags, p, r, e, a);
        if (FAILED(hr)) events.push_back(L"malformed event " + std::to_wstring(id));
        return hr;
    }
};

// Pumps this thread's messages until done() holds or the time runs out.
inline bool pumpuntil(const std::function<bool()>& done, DWORD ms = 60000) {
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

// One control instance with a connected sink.
struct Control {
    ComPtr<kelp::_KelpGzip> ctl;
    Sink sink;
    DWORD cookie = 0;
    ComPtr<IConnectionPoint> point;

    Control() {
        HRESULT hr = CoCreateInstance(kelp::CLSID_KelpGzip, nullptr, CLSCTX_INPROC_SERVER, kelp::IID__KelpGzip,
                                      ctl.outv());
        EXPECT_EQ(hr, S_OK);
        if (FAILED(hr)) return;
        ComPtr<IConnectionPointContainer> cpc;
        EXPECT_EQ(ctl->QueryInterface(IID_IConnectionPointContainer, cpc.outv()), S_OK);
        EXPECT_EQ(cpc->FindConnectionPoint(kelp::DIID___KelpGzip, point.out()), S_OK);
        EXPECT_EQ(point->Advise(&sink, &cookie), S_OK);
    }
    ~Control() { release(); }
    void release() {
        if (point) point->Unadvise(cookie);
        point.reset();
        ctl.reset();
    }
    void wait(bool on) {
        VARIANT_BOOL b = on ? VARIANT_TRUE : VARIANT_FALSE;
        ASSERT_EQ(ctl->put_WaitExecution(&b), S_OK);
    }
    HRESULT compress(const std::string& in, const std::string& out, LONG level = 6) {
        kelp::UniqueBstr a(bstr(in)), b(bstr(out));
        VARIANT r;
        HRESULT hr = ctl->Compress(a.get(), b.get(), level, &r);
        EXPECT_EQ(V_VT(&r), VT_EMPTY);
        return hr;
    }
    HRESULT uncompress(const std::string& in, const std::string& out) {
        kelp::UniqueBstr a(bstr(in)), b(bstr(out));
        VARIANT r;
        HRESULT hr = ctl->Uncompress(a.get(), b.get(), &r);
        EXPECT_EQ(V_VT(&r), VT_EMPTY);
        return hr;
    }
    // The same with wide paths, as they come from a host's BSTRs.
    HRESULT compress(const std::wstring& in, const std::wstring& out, LONG level = 6) {
        kelp::UniqueBstr a(SysAllocStringLen(in.data(), static_cast<UINT>(in.size()))),
            b(SysAllocStringLen(out.data(), static_cast<UINT>(out.size())));
        VARIANT r;
        return ctl->Compress(a.get(), b.get(), level, &r);
    }
    HRESULT uncompress(const std::wstring& in, const std::wstring& out) {
        kelp::UniqueBstr a(SysAllocStringLen(in.data(), static_cast<UINT>(in.size()))),
            b(SysAllocStringLen(out.data(), static_cast<UINT>(out.size())));
        VARIANT r;
        return ctl->Uncompress(a.get(), b.get(), &r);
    }
    LONG lasterror() {
        LONG n = -1;
        ctl->GetLastError(&n);
        return n;
    }
    bool waitfinished(int count = 1) {
        return pumpuntil([&] { return sink.finishedcount >= count; });
    }
    static BSTR bstr(const std::string& s) {
        std::wstring w = widen(s);
        return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    }
};
