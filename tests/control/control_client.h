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

#include "engine_protocol.h"
#include "event_sink.h"
#include "kelpgzip_iface.h"
#include "raii.h"
#include "settings.h"
#include "files.h"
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
    // The compression thread count, through the newer interface. Tests whose
    // job must outlast a tick of the timer take one: several threads finish
    // their inputs before the first tick.
    void threads(LONG n) {
        ComPtr<kelp::_KelpGzip2> two;
        ASSERT_EQ(ctl->QueryInterface(kelp::IID__KelpGzip2, two.outv()), S_OK);
        ASSERT_EQ(two->put_Threads(n), S_OK);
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

// The engine file the control deploys into this process's temporary folder.
inline std::string deployedmodule() {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    return std::string(tmp) + "KelpSoftware\\" KELP_MODULE_FILE;
}

// A command sent to the engine the control has loaded, through its entry as
// the control sends it, as any other caller in the process could; 0 when no
// engine is loaded.
inline int32_t enginecall(const char* word, UINT_PTR slot2 = 0, UINT_PTR slot3 = 0) {
    HMODULE engine = GetModuleHandleA(deployedmodule().c_str());
    if (!engine) return 0;
    return kelp::callengine(GetProcAddress(engine, kelp::kEntryName), word, slot2, slot3, 0);
}

// Waits, without dispatching a message (so no tick runs), until a job has
// put its output at path and left nothing aside. The file appears under its
// name while the rename's own handle, opened for deletion, is still open; a
// reader that does not share deletion (the runtime's fopen, zlib's gzopen)
// cannot open it in that moment, so the wait lasts until one can.
inline bool untilwritten(const std::string& path) {
    std::string folder = path.substr(0, path.find_last_of('\\') + 1);
    for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(5)) {
        if (!exists(path) || !asidefiles(folder).empty()) continue;
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        CloseHandle(h);
        return true;
    }
    return false;
}

// While one lives, no tick of Timer1 reaches a control on this thread, as
// if its interval were an hour: a job can then only end through its end
// message (or a read of Busy). A hook on the thread's message retrieval
// turns each of the control's timer messages into WM_NULL before anything
// dispatches it, the control's own wait loop included.
struct HourTimer {
    static LRESULT CALLBACK hook(int code, WPARAM removed, LPARAM lp) {
        MSG* m = reinterpret_cast<MSG*>(lp);
        wchar_t cls[32] = {};
        if (code == HC_ACTION && m->message == WM_TIMER && m->hwnd && GetClassNameW(m->hwnd, cls, 32) &&
            std::wstring(cls) == L"KelpGzipTimer")
            m->message = WM_NULL;
        return CallNextHookEx(nullptr, code, removed, lp);
    }
    HourTimer() : handle(SetWindowsHookExW(WH_GETMESSAGE, hook, nullptr, GetCurrentThreadId())) {
        EXPECT_TRUE(handle);
    }
    ~HourTimer() { UnhookWindowsHookEx(handle); }
    HourTimer(const HourTimer&) = delete;
    HourTimer& operator=(const HourTimer&) = delete;
    HHOOK handle;
};

// True when this process can create windows (there is a display): the
// control then has its message-only window to be told a job's end.
inline bool windowsavailable() {
    HWND h = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (h) DestroyWindow(h);
    return h != nullptr;
}
