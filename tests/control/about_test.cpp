// The About dialog as a host meets it: About called on the registered
// control, the real dialog found from a watcher thread while the test thread
// waits inside the call, inspected and photographed there, and unloaded the
// way a user unloads it, with the Exit button or the close box.
//
// The links are never clicked: that would hand a real address to the shell.
#include <gtest/gtest.h>
#include <windows.h>
#include <ocidl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "control_client.h"
#include "engine_client.h"
#include "files.h"
#include "resource.h"
#include "settings.h"

namespace {

const wchar_t kDescription[] =
    L"ActiveX OCX to compress files in the standard gzip format , the code is optimized for new processors , "
    L"running very fast in the win32 environment , the compression engine is loaded dinamically in the control , "
    L"with the ability to pause , resume and cancel the execution\r\n";

std::wstring textof(HWND w) {
    wchar_t buf[1024] = {};
    GetWindowTextW(w, buf, 1024);
    return buf;
}

std::wstring classof(HWND w) {
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    return cls;
}

DWORD styleof(HWND w) { return static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)); }

// Twips to pixels at the screen's resolution: 1440 twips make an inch.
struct Resolution {
    int x, y;
};

Resolution screenresolution() {
    HDC screen = GetDC(nullptr);
    Resolution r{GetDeviceCaps(screen, LOGPIXELSX), GetDeviceCaps(screen, LOGPIXELSY)};
    ReleaseDC(nullptr, screen);
    return r;
}

int px(int twips, int perinch) { return MulDiv(twips, perinch, 1440); }

// --- Finding, driving and closing the dialog --------------------------------

BOOL CALLBACK matchabout(HWND w, LPARAM out) {
    // The host's message boxes share the class and the caption; only the
    // About dialog holds an edit control.
    if (IsWindowVisible(w) && classof(w) == L"#32770" && textof(w) == kelp::kApplicationTitle &&
        FindWindowExW(w, nullptr, L"Edit", nullptr)) {
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
    }
    return TRUE;
}

// The About dialog showing on thread, waited for up to ten seconds or until
// the call that should show it has returned.
HWND waitforabout(DWORD thread, const std::atomic<bool>& returned) {
    for (DWORD start = GetTickCount(); !returned && GetTickCount() - start < 10000; Sleep(10)) {
        HWND found = nullptr;
        EnumThreadWindows(thread, matchabout, reinterpret_cast<LPARAM>(&found));
        if (found) return found;
    }
    return nullptr;
}

BOOL CALLBACK closedialog(HWND w, LPARAM) {
    if (IsWindowVisible(w) && classof(w) == L"#32770") PostMessageW(w, WM_CLOSE, 0, 0);
    return TRUE;
}

enum class Unload { ExitButton, CloseBox };

void unload(HWND dialog, Unload how) {
    if (how == Unload::ExitButton)
        SendMessageW(GetDlgItem(dialog, IDC_COMMAND1), BM_CLICK, 0, 0);
    else
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Makes one About call on this thread while a watcher thread waits for the
// dialog, runs inside(dialog) as long as it shows, and then unloads it as
// told. Returns the call's result, and in shown the dialog the watcher
// found. Whatever dialog this thread still shows after that (a check that
// stopped early, a dialog the watcher did not recognise) is closed anyway,
// so a fault fails the test instead of hanging it.
HRESULT showabout(const std::function<HRESULT(VARIANT*)>& call, const std::function<void(HWND)>& inside,
                  Unload how, HWND* shown = nullptr) {
    DWORD thread = GetCurrentThreadId();
    std::atomic<bool> returned{false};
    HWND dialog = nullptr;
    std::thread watcher([&] {
        dialog = waitforabout(thread, returned);
        if (dialog) {
            inside(dialog);
            unload(dialog, how);
            // Hiding a window can take Wine two seconds when there is no
            // window manager.
            bool gone = false;
            for (DWORD start = GetTickCount(); !gone && GetTickCount() - start < 8000; Sleep(10))
                gone = !IsWindow(dialog);
            EXPECT_TRUE(gone) << "the dialog was not unloaded";
        }
        for (DWORD start = GetTickCount(); !returned && GetTickCount() - start < 30000; Sleep(50))
            EnumThreadWindows(thread, closedialog, 0);
    });
    VARIANT result;
    VariantInit(&result);
    V_VT(&result) = VT_ERROR;  // About must replace it
    HRESULT hr = call(&result);
    returned = true;
    watcher.join();
    EXPECT_TRUE(dialog) << "no About dialog appeared";
    if (SUCCEEDED(hr)) {
        EXPECT_EQ(V_VT(&result), VT_EMPTY);
    }
    EXPECT_FALSE(dialog && IsWindow(dialog)) << "the dialog must be gone once About has returned";
    if (shown) *shown = dialog;
    return hr;
}

HRESULT showabout(kelp::_KelpGzip* ctl, const std::function<void(HWND)>& inside, Unload how,
                  HWND* shown = nullptr) {
    return showabout([ctl](VARIANT* r) { return ctl->About(r); }, inside, how, shown);
}

// --- Pictures -----------------------------------------------------------------

// What the screen shows inside a rectangle, as 0xRRGGBB values, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    // How many pixels inside r (in the picture's own coordinates) have colour.
    int count(const RECT& r, COLORREF colour) const {
        uint32_t want = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
        int n = 0;
        for (int y = std::max(0L, r.top); y < std::min<LONG>(height, r.bottom); ++y)
            for (int x = std::max(0L, r.left); x < std::min<LONG>(width, r.right); ++x)
                n += (pixels[y * width + x] & 0xFFFFFF) == want;
        return n;
    }
};

Picture screenshot(const RECT& r) {
    Picture p;
    p.width = r.right - r.left;
    p.height = r.bottom - r.top;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = p.width;
    bi.bmiHeader.biHeight = -p.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, p.width, p.height, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const uint32_t* data = static_cast<const uint32_t*>(bits);
    p.pixels.assign(data, data + p.width * p.height);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return p;
}

void savebmp(const Picture& p, const std::string& path) {
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = p.width;
    info.biHeight = -p.height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    info.biSizeImage = static_cast<DWORD>(p.pixels.size() * 4);
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + info.biSizeImage;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(reinterpret_cast<const char*>(p.pixels.data()), info.biSizeImage);
}

// The build tree's artifacts folder: next to the folder of the test programs.
std::string artifactsfolder() {
    char full[MAX_PATH];
    GetFullPathNameA((programfolder() + "..\\artifacts\\").c_str(), MAX_PATH, full, nullptr);
    CreateDirectoryA(full, nullptr);
    return full;
}

// An icon drawn on black, pixel by pixel, at size by size.
std::vector<uint32_t> iconpixels(HICON icon, int size) {
    BITMAPINFO bi = {};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC memory = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    DrawIconEx(memory, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    GdiFlush();
    std::vector<uint32_t> out(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + size * size);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    return out;
}

SIZE iconsize(HICON icon) {
    ICONINFO ii = {};
    SIZE s = {0, 0};
    if (!icon || !GetIconInfo(icon, &ii)) return s;
    BITMAP bm = {};
    GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm);
    s = {bm.bmWidth, ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2};
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    return s;
}

LOGFONTW fontof(HWND w) {
    LOGFONTW lf = {};
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0));
    if (font) GetObjectW(font, sizeof lf, &lf);
    return lf;
}

// How wide a control's text is, in pixels, drawn in the control's font.
int textwidth(HWND control) {
    std::wstring text = textof(control);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE s = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return s.cx;
}

// A control's window rectangle in its dialog's client coordinates.
RECT placeof(HWND control, HWND dialog) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// --- The dialog's controls --------------------------------------------------------

enum class Font { Dialog, Heading, Link };

struct Expected {
    const char* name;
    int id;
    const wchar_t* cls;
    std::wstring text;
    int left, top, width, height;  // twips
    Font font;
    DWORD required;                // style bits it must have
    DWORD typemask, type;          // its kind within the class
};

const Expected kControls[] = {
    {"Label1", IDC_LABEL1, L"Static", kelp::MakerName, 480, 240, 3855, 375, Font::Heading, 0, SS_TYPEMASK, SS_CENTER},
    {"Label2", IDC_LABEL2, L"Static", kelp::MakerWebAddress, 1440, 720, 2535, 255, Font::Link, SS_NOTIFY,
     SS_TYPEMASK, SS_LEFT},
    {"Label4", IDC_LABEL4, L"Static", kelp::SupportContactAddress, 1440, 960, 2295, 255, Font::Link, SS_NOTIFY,
     SS_TYPEMASK, SS_LEFT},
    {"Text1", IDC_TEXT1, L"Edit", kDescription, 480, 1680, 3855, 1335, Font::Dialog,
     ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY | WS_VSCROLL | WS_TABSTOP, 0, 0},
    {"Label6", IDC_LABEL6, L"Static", kelp::AboutFootLine, 480, 3640, 2295, 255, Font::Dialog, 0, SS_TYPEMASK,
     SS_LEFT},
    {"Command1", IDC_COMMAND1, L"Button", L"Exit", 3000, 3480, 1335, 375, Font::Dialog, WS_TABSTOP, BS_TYPEMASK & ~1u,
     BS_PUSHBUTTON},
};

// The six controls: kind, text, place and size, font, and styles.
void checkcontrols(HWND dialog) {
    Resolution dpi = screenresolution();
    HFONT dialogfont = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    LOGFONTW base = fontof(dialog);
    EXPECT_STREQ(base.lfFaceName, L"MS Sans Serif");
    EXPECT_FALSE(base.lfUnderline);
    for (const Expected& e : kControls) {
        SCOPED_TRACE(e.name);
        HWND c = GetDlgItem(dialog, e.id);
        ASSERT_TRUE(c);
        EXPECT_EQ(classof(c), e.cls);
        EXPECT_EQ(textof(c), e.text);
        RECT r = placeof(c, dialog);
        EXPECT_EQ(r.left, px(e.left, dpi.x));
        EXPECT_EQ(r.top, px(e.top, dpi.y));
        EXPECT_EQ(r.right - r.left, px(e.width, dpi.x));
        EXPECT_EQ(r.bottom - r.top, px(e.height, dpi.y));
        EXPECT_TRUE(IsWindowVisible(c));

        LOGFONTW lf = fontof(c);
        switch (e.font) {
        case Font::Dialog:
            EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)), dialogfont);
            break;
        case Font::Heading:
        case Font::Link: {
            bool link = e.font == Font::Link;
            EXPECT_STREQ(lf.lfFaceName, L"MS Sans Serif");
            // 13.5 and 8.25 points; a point is 1/72 inch.
            EXPECT_EQ(lf.lfHeight, -MulDiv(link ? 825 : 1350, dpi.y, 7200));
            EXPECT_EQ(lf.lfUnderline != 0, link);
            EXPECT_FALSE(lf.lfItalic);
            EXPECT_LE(lf.lfWeight, FW_NORMAL);
            break;
        }
        }

        if (e.cls == std::wstring(L"Static")) {
            // A label cannot scroll: its text must fit on its one line.
            EXPECT_LE(textwidth(c), r.right - r.left) << "the text does not fit its label";
        }

        DWORD style = styleof(c);
        EXPECT_EQ(style & e.required, e.required);
        EXPECT_EQ(style & e.typemask, e.type);
        if (classof(c) == L"Static") {
            EXPECT_FALSE(style & WS_TABSTOP) << "a label takes no focus";
        }
    }
}

// The window itself: caption, kind, frame, size, place and icons.
void checkwindow(HWND dialog) {
    EXPECT_EQ(textof(dialog), kelp::kApplicationTitle);
    EXPECT_EQ(classof(dialog), L"#32770");
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr) << "the dialog has no owner";
    DWORD style = styleof(dialog);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_POPUP), static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_POPUP));
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CHILD), 0u);

    Resolution dpi = screenresolution();
    RECT client;
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, px(4905, dpi.x));
    EXPECT_EQ(client.bottom, px(4290, dpi.y));

    RECT frame, work;
    GetWindowRect(dialog, &frame);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_NEAR(frame.left + frame.right, work.left + work.right, 2) << "centred across";
    EXPECT_NEAR(frame.top + frame.bottom, work.top + work.bottom, 2) << "centred down";

    // Its own icon, both sizes, from the control's file.
    HMODULE ocx = GetModuleHandleA("kelpgzips150.ocx");
    ASSERT_TRUE(ocx);
    const std::pair<WPARAM, int> icons[] = {{ICON_BIG, 32}, {ICON_SMALL, 16}};
    for (auto [kind, size] : icons) {
        SCOPED_TRACE(size);
        HICON shown = reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, kind, 0));
        ASSERT_TRUE(shown);
        SIZE s = iconsize(shown);
        EXPECT_EQ(s.cx, size);
        EXPECT_EQ(s.cy, size);
        HICON own = static_cast<HICON>(LoadImageW(ocx, MAKEINTRESOURCEW(IDI_ABOUT), IMAGE_ICON, size, size, 0));
        ASSERT_TRUE(own);
        EXPECT_EQ(iconpixels(shown, size), iconpixels(own, size));
        DestroyIcon(own);
    }
}

// Text1 holds the focus; Tab goes from it to Exit and back, past the labels.
void checkfocus(HWND dialog, DWORD thread) {
    HWND text = GetDlgItem(dialog, IDC_TEXT1), exit = GetDlgItem(dialog, IDC_COMMAND1);
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    ASSERT_TRUE(GetGUIThreadInfo(thread, &gui));
    EXPECT_EQ(gui.hwndFocus, text);
    EXPECT_EQ(gui.hwndActive, dialog);
    EXPECT_EQ(GetNextDlgTabItem(dialog, nullptr, FALSE), text);
    EXPECT_EQ(GetNextDlgTabItem(dialog, text, FALSE), exit);
    EXPECT_EQ(GetNextDlgTabItem(dialog, exit, FALSE), text);
}

// Text1 holds more lines than its box shows: its scroll bar is there and
// brings the last line into view, and neither typing nor the clipboard
// commands change the text.
void checkdescription(HWND dialog) {
    HWND text = GetDlgItem(dialog, IDC_TEXT1);
    HDC dc = GetDC(text);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(text, dc);
    RECT area;
    SendMessageW(text, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    LRESULT shown = (area.bottom - area.top) / tm.tmHeight;
    LRESULT lines = SendMessageW(text, EM_GETLINECOUNT, 0, 0);
    ASSERT_GT(shown, 0);
    EXPECT_GT(lines, shown) << "the description fits without scrolling; this check shows nothing";

    SCROLLBARINFO bar = {};
    bar.cbSize = sizeof bar;
    ASSERT_TRUE(GetScrollBarInfo(text, OBJID_VSCROLL, &bar));
    EXPECT_FALSE(bar.rgstate[0] & STATE_SYSTEM_INVISIBLE) << "no vertical scroll bar";
    EXPECT_EQ(SendMessageW(text, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    SendMessageW(text, WM_VSCROLL, SB_BOTTOM, 0);
    LRESULT first = SendMessageW(text, EM_GETFIRSTVISIBLELINE, 0, 0);
    EXPECT_GT(first, 0);
    EXPECT_GE(first + shown, lines) << "the last line cannot be brought into view";
    EXPECT_GT(GetScrollPos(text, SB_VERT), 0) << "the scroll bar does not follow";
    SendMessageW(text, WM_VSCROLL, SB_TOP, 0);

    SendMessageW(text, EM_SETSEL, 0, -1);
    for (UINT m : {WM_CUT, WM_CLEAR, WM_PASTE}) SendMessageW(text, m, 0, 0);
    for (wchar_t c : {L'x', L'\b', L'\r'}) SendMessageW(text, WM_CHAR, c, 0);
    SendMessageW(text, WM_KEYDOWN, VK_DELETE, 0);
    SendMessageW(text, EM_SETSEL, 0, 0);
    EXPECT_EQ(textof(text), kDescription) << "the description can be changed";
    EXPECT_FALSE(SendMessageW(text, EM_GETMODIFY, 0, 0));
}

// A picture of the dialog as the screen shows it, kept in the build tree:
// it must show Label1 in the desktop colour, and only Label1.
void checkpicture(HWND dialog) {
    COLORREF desktop = GetSysColor(COLOR_DESKTOP);
    ASSERT_NE(desktop, GetSysColor(COLOR_3DFACE)) << "the desktop colour must differ from the dialog's face";
    ASSERT_NE(desktop, GetSysColor(COLOR_BTNTEXT)) << "the desktop colour must differ from the usual text";
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(300);
    RECT frame;
    GetWindowRect(dialog, &frame);
    Picture shot = screenshot(frame);
    std::string path = artifactsfolder() + "about.bmp";
    savebmp(shot, path);
    EXPECT_TRUE(exists(path));

    auto inpicture = [&](int id) {
        RECT r;
        GetWindowRect(GetDlgItem(dialog, id), &r);
        OffsetRect(&r, -frame.left, -frame.top);
        return r;
    };
    EXPECT_GT(shot.count(inpicture(IDC_LABEL1), desktop), 20) << "Label1's text in the desktop colour";
    EXPECT_EQ(shot.count(inpicture(IDC_LABEL6), desktop), 0);
    EXPECT_GT(shot.count(inpicture(IDC_COMMAND1), GetSysColor(COLOR_BTNTEXT)), 10) << "Exit drawn";
}

class AboutDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
};

TEST_F(AboutDialog, ShowsTheFormUntilExit) {
    Control c;
    DWORD thread = GetCurrentThreadId();
    HRESULT hr = showabout(
        c.ctl.get(),
        [&](HWND dialog) {
            checkwindow(dialog);
            checkcontrols(dialog);
            checkfocus(dialog, thread);
            checkdescription(dialog);
            checkpicture(dialog);
        },
        Unload::ExitButton);
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(c.sink.events.empty());
}

// However the dialog was unloaded, by the close box (the form object kept)
// or by Exit (dropped), the next About loads it again, and the load gives it
// its caption again; late-bound hosts meet the same.
TEST_F(AboutDialog, EveryAboutLoadsTheDialogAgain) {
    Control c;
    ComPtr<IDispatch> late;
    ASSERT_EQ(c.ctl->QueryInterface(IID_IDispatch, late.outv()), S_OK);
    auto invoke = [&](VARIANT* result) {
        LPOLESTR name = const_cast<LPOLESTR>(L"About");
        DISPID id;
        HRESULT hr = late->GetIDsOfNames(IID_NULL, &name, 1, 0x409, &id);
        if (FAILED(hr)) return hr;
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        return late->Invoke(id, IID_NULL, 0x409, DISPATCH_METHOD, &none, result, nullptr, nullptr);
    };
    auto early = [&](VARIANT* result) { return c.ctl->About(result); };
    auto rename = [](HWND dialog) { SetWindowTextW(dialog, L"renamed while it shows"); };
    const struct {
        const char* name;
        std::function<HRESULT(VARIANT*)> call;
        Unload how;
    } steps[] = {
        {"first, unloaded by the close box", early, Unload::CloseBox},
        {"after the close box, unloaded by Exit", invoke, Unload::ExitButton},
        {"after Exit", early, Unload::CloseBox},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Each is found only by the application title, which the last one
        // had lost by the time it was unloaded.
        HWND shown = nullptr;
        EXPECT_EQ(showabout(step.call, rename, step.how, &shown), S_OK);
        EXPECT_TRUE(shown);
    }
}

// A window of the host's on the test thread that runs a handler when sent
// WM_APP: the host's own button, still live beside the ownerless dialog.
class HostWindow {
public:
    HostWindow(bool visible, std::function<void()> onapp) : onapp_(std::move(onapp)) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KelpAboutTestHost";
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, wc.lpszClassName, L"host", WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 0,
                                  0, 200, 100, nullptr, nullptr, wc.hInstance, this);
    }
    ~HostWindow() { DestroyWindow(window_); }
    HWND get() const { return window_; }

private:
    static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE)
            SetWindowLongPtrW(w, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA));
        if (msg == WM_APP && self) {
            self->onapp_();
            return 1;
        }
        return DefWindowProcW(w, msg, wp, lp);
    }
    std::function<void()> onapp_;
    HWND window_;
};

// The form is shared per thread: asked again on the same thread while it
// shows, About fails with 400 and loads no second window; another thread
// gets a dialog of its own meanwhile.
TEST_F(AboutDialog, OneFormPerThread) {
    Control c;
    HRESULT inner = S_OK;
    std::wstring innerdescription;
    HostWindow host(false, [&] {
        VARIANT r;
        VariantInit(&r);
        inner = c.ctl->About(&r);
        ComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, info.out()) == S_OK) {
            BSTR d = nullptr;
            info->GetDescription(&d);
            innerdescription = d ? d : L"";
            SysFreeString(d);
        }
    });
    ASSERT_TRUE(host.get());
    HRESULT other = E_FAIL;
    HWND otherdialog = nullptr;
    HRESULT hr = showabout(
        c.ctl.get(),
        [&](HWND dialog) {
            DWORD_PTR done = 0;
            EXPECT_TRUE(SendMessageTimeoutW(host.get(), WM_APP, 0, 0, SMTO_NORMAL, 5000, &done))
                << "About from inside the dialog must return at once";
            EXPECT_TRUE(IsWindowVisible(dialog));
            std::thread second([&] {
                CoInitialize(nullptr);
                {
                    Control mine;
                    other = showabout(
                        mine.ctl.get(), [&](HWND d) { otherdialog = d; }, Unload::ExitButton);
                }
                CoUninitialize();
            });
            second.join();
            EXPECT_NE(otherdialog, dialog);
        },
        Unload::ExitButton);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(inner, MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 400));
    EXPECT_EQ(innerdescription, L"Form already displayed; can't show modally");
    EXPECT_EQ(other, S_OK);
    EXPECT_TRUE(otherdialog);
}

// While the dialog shows, the host's thread goes on: its windows stay
// enabled (the dialog has no owner) and a running job's events still arrive
// from the control's timer; About returns only when the dialog is unloaded.
TEST_F(AboutDialog, HostGoesOnWhileTheDialogShows) {
    ScratchDir dir("about");
    std::string src = dir / "in.txt", gz = dir / "in.gz";
    std::string data = makedata(1 << 20, 1);
    writefile(src, data);
    Control c;
    std::atomic<bool> finished{false};
    c.sink.onFinished = [&] { finished = true; };
    HostWindow host(true, [] {});
    ASSERT_EQ(c.compress(src, gz, 6), S_OK);
    ASSERT_EQ(showabout(
                  c.ctl.get(),
                  [&](HWND dialog) {
                      EXPECT_TRUE(IsWindowEnabled(host.get()));
                      for (int i = 0; i < 1000 && !finished; ++i) Sleep(10);
                      EXPECT_TRUE(finished) << "the job's events must come while the dialog shows";
                      EXPECT_TRUE(IsWindowVisible(dialog));
                  },
                  Unload::ExitButton),
              S_OK);
    ASSERT_FALSE(c.sink.events.empty());
    EXPECT_EQ(c.sink.events.back(), L"Finished");
    EXPECT_EQ(gunzip(gz).data, data);
}

} // namespace
