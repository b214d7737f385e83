// Form1, the About dialog, and the form object that About shares on a thread.
//
// A thread's form object is created by its first About and lives until the
// dialog's Exit button drops it. Each About loads the dialog anew from the
// template in about.rc and runs it modally; loading runs Load, which sets the
// caption, so the caption is the application title after every load, whether
// the last one ended through Exit (object dropped) or the close box (object
// kept). The dialog has no owner: none of the host's windows is disabled
// while it shows, so the host can ask for About again from inside it. The
// busy form refuses that with error 400, the number hosts already handle for
// a modal form that is showing, instead of loading a second window for the
// same object.
//
// Places and sizes are written in twips and turned into pixels at the
// screen's resolution when the dialog loads, so the layout is the same
// physical size at any resolution (15 twips per pixel at 96 dots per inch).
#include "control.h"
#include "resource.h"
#include "settings.h"
#include "text.h"

#include <shellapi.h>

#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kelp {

namespace {

constexpr int kTwipsPerInch = 1440;
constexpr int kClientWidthTwips = 4905;
constexpr int kClientHeightTwips = 4290;

// Error 400, what the form toolkit raises for a modal form already on screen.
constexpr int32_t kAlreadyShown = 400;

// What DialogBoxParam hands back for each way the dialog was unloaded; both
// differ from the 0 and -1 it returns when it cannot show the dialog at all.
constexpr INT_PTR kUnloadedByExit = 1;
constexpr INT_PTR kUnloadedByCloseBox = 2;

constexpr wchar_t kDescription[] =
    L"ActiveX OCX to compress files in the standard gzip format , the code is optimized for new processors , "
    L"running very fast in the win32 environment , the compression engine is loaded dinamically in the control , "
    L"with the ability to pause , resume and cancel the execution\r\n";

// One control of the dialog: its place and size in twips from the client
// area's top left corner, and its text.
struct Item {
    int id;
    int left, top, width, height;
    const wchar_t* text;
};

const Item kItems[] = {
    {IDC_LABEL1, 480, 240, 3855, 375, MakerName},
    {IDC_LABEL2, 1440, 720, 2535, 255, MakerWebAddress},
    {IDC_LABEL4, 1440, 960, 2295, 255, SupportContactAddress},
    {IDC_TEXT1, 480, 1680, 3855, 1335, kDescription},
    {IDC_LABEL6, 480, 3640, 2295, 255, AboutFootLine},
    {IDC_COMMAND1, 3000, 3480, 1335, 375, L"Exit"},
};

// Pixels per inch of the screen, across and down.
struct Resolution {
    int x, y;
};

Resolution screenresolution() {
    ScreenDC screen;
    return {GetDeviceCaps(screen.get(), LOGPIXELSX), GetDeviceCaps(screen.get(), LOGPIXELSY)};
}

// Twips to pixels at perinch pixels per inch, to the nearest pixel.
int pixels(int twips, int perinch) { return MulDiv(twips, perinch, kTwipsPerInch); }

// An "MS Sans Serif" font of the given size in hundredths of a point (13.5 pt
// is 1350), its height in pixels at perinch pixels per inch.
UniqueFont sansserif(int hundredths, bool underline, int perinch) {
    LOGFONTW lf = {};
    lf.lfHeight = -MulDiv(hundredths, perinch, 72 * 100);
    lf.lfWeight = FW_NORMAL;
    lf.lfUnderline = underline ? TRUE : FALSE;
    lf.lfCharSet = DEFAULT_CHARSET;
    wcscpy(lf.lfFaceName, L"MS Sans Serif");
    return UniqueFont(CreateFontIndirectW(&lf));
}

// The text of a system error, without its line end; empty when there is none.
std::wstring systemmessage(DWORD error) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    UniqueLocal buffer(text);
    std::wstring s(text ? text : L"", n);
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L' ')) s.pop_back();
    return s;
}

class Form1 {
public:
    Form1() = default;
    Form1(const Form1&) = delete;
    Form1& operator=(const Form1&) = delete;

    // Loads the dialog and runs it modally, with no owner, until it is
    // unloaded. Returns true when Exit unloaded it, so that the caller drops
    // this object, and false for the close box. Throws ControlFailure 400
    // when this object's dialog is already showing, and ControlFailure with
    // the system's error when the dialog cannot be shown; neither leaves a
    // window behind.
    bool Show();

private:
    static INT_PTR CALLBACK dialogproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    INT_PTR handle(UINT msg, WPARAM wp, LPARAM lp);
    void Load();
    void openlink(const std::wstring& target) const;

    bool showing_ = false;
    HWND window_ = nullptr;
    // Made by each load and freed only after the window is gone, since the
    // window and its controls use them until then: Show resets them once
    // the dialog has returned.
    UniqueFont heading_;
    UniqueFont link_;
    UniqueIcon bigicon_;
    UniqueIcon smallicon_;
};

bool Form1::Show() {
    if (showing_) throw ControlFailure{kAlreadyShown, L"Form already displayed; can't show modally"};
    showing_ = true;
    SetLastError(ERROR_SUCCESS);
    INT_PTR how = DialogBoxParamW(server::module, MAKEINTRESOURCEW(IDD_ABOUT), nullptr, dialogproc,
                                  reinterpret_cast<LPARAM>(this));
    DWORD error = GetLastError();
    showing_ = false;
    window_ = nullptr;
    heading_.reset();
    link_.reset();
    bigicon_.reset();
    smallicon_.reset();
    if (how == kUnloadedByExit) return true;
    if (how == kUnloadedByCloseBox) return false;
    // The dialog never ran: no display to create it on, or no resources. A
    // failure that left no system error is still one of creating the window.
    if (error == ERROR_SUCCESS) error = ERROR_INVALID_WINDOW_HANDLE;
    throw ControlFailure{static_cast<int32_t>(error),
                         L"Unable to show the About dialog: " + systemmessage(error)};
}

// Routes the dialog's messages to the form whose Show created it. Messages
// that arrive before WM_INITDIALOG (the template's font, creation) have no
// form yet and get the dialog manager's default handling.
INT_PTR CALLBACK Form1::dialogproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Form1* form;
    if (msg == WM_INITDIALOG) {
        form = reinterpret_cast<Form1*>(lp);
        SetWindowLongPtrW(hwnd, DWLP_USER, lp);
        form->window_ = hwnd;
    } else {
        form = reinterpret_cast<Form1*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    return form ? form->handle(msg, wp, lp) : FALSE;
}

// The form's events. Enter and Escape reach here as IDOK and IDCANCEL, for
// which the form has no button, and are left alone: only Exit and the close
// box unload it.
INT_PTR Form1::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        Load();
        // Text1 gets the focus as it would from the tab order, but without
        // the dialog manager's select-all, so its text opens unselected.
        SetFocus(GetDlgItem(window_, IDC_TEXT1));
        return FALSE;
    case WM_CTLCOLORSTATIC:
        // Label1's text follows the desktop colour of the moment, on the
        // dialog's own face colour.
        if (reinterpret_cast<HWND>(lp) == GetDlgItem(window_, IDC_LABEL1)) {
            HDC dc = reinterpret_cast<HDC>(wp);
            SetTextColor(dc, GetSysColor(COLOR_DESKTOP));
            SetBkColor(dc, GetSysColor(COLOR_3DFACE));
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_3DFACE));
        }
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDC_COMMAND1:
            if (HIWORD(wp) == BN_CLICKED) EndDialog(window_, kUnloadedByExit);
            return TRUE;
        case IDC_LABEL2:
            if (HIWORD(wp) == STN_CLICKED) openlink(MakerWebAddress);
            return TRUE;
        case IDC_LABEL4:
            if (HIWORD(wp) == STN_CLICKED) openlink(std::wstring(L"mailto:") + SupportContactAddress);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(window_, kUnloadedByCloseBox);
        return TRUE;
    }
    return FALSE;
}

// The Load event: the caption, the icon, and every control's text, font,
// place and size; then the window itself gets its client area and is
// centred on the screen's work area, all before it first shows.
void Form1::Load() {
    SetWindowTextW(window_, kApplicationTitle);

    bigicon_.reset(static_cast<HICON>(LoadImageW(server::module, MAKEINTRESOURCEW(IDI_ABOUT), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0)));
    smallicon_.reset(static_cast<HICON>(LoadImageW(server::module, MAKEINTRESOURCEW(IDI_ABOUT), IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                   0)));
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigicon_.get()));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallicon_.get()));

    Resolution dpi = screenresolution();
    heading_ = sansserif(1350, false, dpi.y);
    link_ = sansserif(825, true, dpi.y);
    for (const Item& item : kItems) {
        HWND control = GetDlgItem(window_, item.id);
        SetWindowTextW(control, item.text);
        MoveWindow(control, pixels(item.left, dpi.x), pixels(item.top, dpi.y), pixels(item.width, dpi.x),
                   pixels(item.height, dpi.y), FALSE);
    }
    // The other controls keep the dialog's own font from the template.
    SendDlgItemMessageW(window_, IDC_LABEL1, WM_SETFONT, reinterpret_cast<WPARAM>(heading_.get()), FALSE);
    SendDlgItemMessageW(window_, IDC_LABEL2, WM_SETFONT, reinterpret_cast<WPARAM>(link_.get()), FALSE);
    SendDlgItemMessageW(window_, IDC_LABEL4, WM_SETFONT, reinterpret_cast<WPARAM>(link_.get()), FALSE);

    RECT frame = {0, 0, pixels(kClientWidthTwips, dpi.x), pixels(kClientHeightTwips, dpi.y)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window_, GWL_EXSTYLE)));
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Hands target to the shell to open, with this dialog as the owner of
// whatever the shell shows. A failure shows nothing and changes nothing.
void Form1::openlink(const std::wstring& target) const {
    ShellExecuteA(window_, "open", toansi(target).c_str(), "", "C:\\", SW_SHOWNORMAL);
}

// Each thread's shared form object, by thread id. A map rather than
// thread-local storage, so that the objects go with this module when it is
// unloaded, whichever threads are still alive then.
std::mutex formsguard;

std::map<DWORD, std::unique_ptr<Form1>>& forms() {
    static std::map<DWORD, std::unique_ptr<Form1>> map;
    return map;
}

} // namespace

// Shows the About dialog modally, with the calling thread's shared form
// object, created here when the thread has none. Returns once the dialog has
// been unloaded; the object is dropped when that was by Exit. Throws
// ControlFailure when the dialog cannot be shown (see Form1::Show).
void ShowAbout() {
    DWORD thread = GetCurrentThreadId();
    Form1* form;
    {
        std::lock_guard<std::mutex> lock(formsguard);
        std::unique_ptr<Form1>& slot = forms()[thread];
        if (!slot) slot = std::make_unique<Form1>();
        form = slot.get();
    }
    if (form->Show()) {
        std::lock_guard<std::mutex> lock(formsguard);
        forms().erase(thread);
    }
}

} // namespace kelp
