// The control placed on a window by a real ActiveX container: ATL's host
// window class AtlAxWin, created by the control's ProgID.
#include <gtest/gtest.h>
#include <windows.h>
#include <ocidl.h>

#include "control_client.h"
#include "files.h"

namespace {

typedef BOOL(WINAPI* AxWinInit)();
typedef HRESULT(WINAPI* AxGetControl)(HWND, IUnknown**);

TEST(Container, AtlHostsAndDrivesTheControl) {
    CoInitialize(nullptr);
    HMODULE atl = LoadLibraryA("atl.dll");
    ASSERT_TRUE(atl);
    auto init = reinterpret_cast<AxWinInit>(GetProcAddress(atl, "AtlAxWinInit"));
    auto getcontrol = reinterpret_cast<AxGetControl>(GetProcAddress(atl, "AtlAxGetControl"));
    ASSERT_TRUE(init && getcontrol);
    ASSERT_TRUE(init());

    HWND form = CreateWindowExW(0, L"STATIC", L"form", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300,
                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(form);
    HWND host = CreateWindowExW(0, L"AtlAxWin", kelp::kProgId, WS_CHILD | WS_VISIBLE, 10, 10, 200, 150, form,
                                nullptr, nullptr, nullptr);
    ASSERT_TRUE(host);
    pumpuntil([] { return false; }, 200);

    ComPtr<IUnknown> unknown;
    ASSERT_EQ(getcontrol(host, unknown.out()), S_OK);
    ComPtr<kelp::_KelpGzip> ctl;
    ASSERT_EQ(unknown->QueryInterface(kelp::IID__KelpGzip, ctl.outv()), S_OK);

    // In-place active, in a face window of its own fixed size inside the host.
    ComPtr<IOleWindow> window;
    ASSERT_EQ(unknown->QueryInterface(IID_IOleWindow, window.outv()), S_OK);
    HWND face = nullptr;
    ASSERT_EQ(window->GetWindow(&face), S_OK);
    EXPECT_EQ(GetParent(face), host);
    RECT r;
    GetWindowRect(face, &r);
    HDC screen = GetDC(nullptr);
    int expected = MulDiv(550, GetDeviceCaps(screen, LOGPIXELSX), 1440);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(r.right - r.left, expected);
    EXPECT_EQ(r.bottom - r.top, expected);

    ScratchDir dir("container");
    std::string data = makedata(300000, 1);
    writefile(dir / "in.txt", data);
    VARIANT_BOOL on = VARIANT_TRUE;
    ASSERT_EQ(ctl->put_WaitExecution(&on), S_OK);
    kelp::UniqueBstr in(Control::bstr(dir / "in.txt")), out(Control::bstr(dir / "in.gz"));
    VARIANT result;
    ASSERT_EQ(ctl->Compress(in.get(), out.get(), 6, &result), S_OK);
    LONG last = -1;
    ctl->GetLastError(&last);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(gunzip(dir / "in.gz").data, data);

    ctl.reset();
    window.reset();
    unknown.reset();
    DestroyWindow(form);
    pumpuntil([] { return false; }, 100);
    CoUninitialize();
}

} // namespace
