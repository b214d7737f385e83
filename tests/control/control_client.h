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

#include "kelpgzip_iface.h"
#include "raii.h"

using kelp::ComPtr;

// Records every event as a line of text, and runs optional handlers.
class Sink : public IDispatch {
public:
    std::vector<std::wstring> events;
    std::function<void()> onFinished;
    std::function<void(LONG)> onProgress;
    std::function<void(LONG*, BSTR*)> onErrorCode;
    int finishedcount = 0;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kelp::DIID___KelpGzip) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        switch (id) {
        case kelp::DISPID_Finished:
            events.push_back(L"Finished");
            ++finishedcount;
            if (onFinished) onFinished();
            break;
        case kelp::DISPID_Progress: {
            EXPECT_EQ(p->cArgs, 1u);
            EXPECT_EQ(V_VT(&p->rgvarg[0]), VT_I4);
            LONG v = V_I4(&p->rgvarg[0]);
            events.push_back(L"Progress " + std::to_wstring(v));
            if (onProgress) onProgress(v);
            break;
        }
        case kelp::DISPID_ErrorCode: {
            EXPECT_EQ(p->cArgs, 2u);
            // Arguments come last first.
            EXPECT_EQ(V_VT(&p->rgvarg[1]), VT_I4 | VT_BYREF);
            EXPECT_EQ(V_VT(&p->rgvarg[0]), VT_BSTR | VT_BYREF);
            LONG* n = V_I4REF(&p->rgvarg[1]);
            BSTR* d = V_BSTRREF(&p->rgvarg[0]);
            events.push_back(L"ErrorCode " + std::to_wstring(*n) + L" " + std::wstring(*d, SysStringLen(*d)));
            if (onErrorCode) onErrorCode(n, d);
            break;
        }
        default:
            events.push_back(L"unknown " + std::to_wstring(id));
        }
        return S_OK;
    }

private:
    ULONG refs_ = 1;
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
    LONG lasterror() {
        LONG n = -1;
        ctl->GetLastError(&n);
        return n;
    }
    bool waitfinished(int count = 1) {
        return pumpuntil([&] { return sink.finishedcount >= count; });
    }
    static BSTR bstr(const std::string& s) {
        std::wstring w(s.begin(), s.end());
        return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    }
};
