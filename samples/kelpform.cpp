// A window host for the KelpGzip control, the shape a desktop program takes:
// a form with the control placed on it through ATL's ActiveX container
// window, fields for the two paths and the level, the job buttons, a
// progress bar fed by Progress and a status line showing the last ErrorCode.
//
//   kelpform [INPUT [OUTPUT]]
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <ocidl.h>

#include <string>

#include "event_sink.h"
#include "kelpgzip_iface.h"
#include "raii.h"

using kelp::ComPtr;

namespace {

enum {
    // An enumerator without a value is one more than the one before, so ID_CANCEL is 205. All stay
    // clear of 1 and 2, the IDOK and IDCANCEL that IsDialogMessageW sends for Enter and Esc.
    ID_INPUT = 101, ID_OUTPUT, ID_LEVEL,
    ID_COMPRESS = 201, ID_UNCOMPRESS, ID_PAUSE, ID_RESUME, ID_CANCEL, ID_ABOUT,
    ID_PROGRESS = 301, ID_STATUS, ID_HOST = 400,
};

const wchar_t kFormClass[] = L"KelpGzipForm";
const wchar_t kFormTitle[] = L"KelpGzip Form";

// One global form serves the window procedure, the event sink and the helpers. Its two COM
// pointers must be released before CoUninitialize, which WM_DESTROY sees to.
struct Form {
    HWND window = nullptr, progress = nullptr, status = nullptr;
    ComPtr<kelp::_KelpGzip> control;
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    std::wstring last;
};
Form form;

// The control's events, shown on the form.
class Events : public kelp::KelpEvents {
public:
    void Progress(LONG value) override { SendMessageW(form.progress, PBM_SETPOS, value, 0); }
    void ErrorCode(LONG* number, BSTR* text) override {
        // A null BSTR means an empty string, so it is replaced before the append. The line is kept
        // in last because Finished carries no arguments and adds its suffix to it: "0 text"
        // becomes "0 text - finished".
        form.last = std::to_wstring(*number) + L" " + (*text ? *text : L"");
        SetWindowTextW(form.status, form.last.c_str());
    }
    void Finished() override { SetWindowTextW(form.status, (form.last + L" - finished").c_str()); }
};
Events events;

std::wstring fieldtext(int id) {
    HWND h = GetDlgItem(form.window, id);
    // GetWindowTextW counts the terminator in its buffer size but not in its result, hence the
    // extra character here and the trim below. An empty field gives a one-character buffer and
    // then an empty string.
    std::wstring s(GetWindowTextLengthW(h) + 1, L'\0');
    s.resize(GetWindowTextW(h, &s[0], static_cast<int>(s.size())));
    return s;
}

// Calls the control, showing an error it raises (5001 when its engine
// cannot be prepared) in the status line.
void oncommand(int id) {
    if (!form.control) return;
    VARIANT result;
    HRESULT hr = S_OK;
    kelp::UniqueBstr in(SysAllocString(fieldtext(ID_INPUT).c_str()));
    kelp::UniqueBstr out(SysAllocString(fieldtext(ID_OUTPUT).c_str()));
    // The list is filled with 0 to 9 in order, so the selected index is the level itself.
    LONG level = static_cast<LONG>(SendDlgItemMessageW(form.window, ID_LEVEL, CB_GETCURSEL, 0, 0));
    switch (id) {
    case ID_COMPRESS: hr = form.control->Compress(in.get(), out.get(), level, &result); break;
    case ID_UNCOMPRESS: hr = form.control->Uncompress(in.get(), out.get(), &result); break;
    case ID_PAUSE: hr = form.control->PauseExecution(&result); break;
    case ID_RESUME: hr = form.control->ResumeExecution(&result); break;
    case ID_CANCEL: hr = form.control->CancelExecution(&result); break;
    case ID_ABOUT: hr = form.control->About(&result); break;
    // Enter and Esc can arrive here as IDOK and IDCANCEL with a notification code of 0, which
    // passes for a click, so unknown ids must be ignored.
    default: return;
    }
    if (FAILED(hr)) {
        ComPtr<IErrorInfo> info;
        BSTR text = nullptr;
        // Only S_OK means that an error object was there; otherwise text stays null, which both
        // the message and SysFreeString accept.
        if (GetErrorInfo(0, info.out()) == S_OK) info->GetDescription(&text);
        // HRESULT_CODE keeps the low 16 bits, so 0x800A1389 is shown as 5001.
        std::wstring s = L"error " + std::to_wstring(HRESULT_CODE(hr)) + L" " + (text ? text : L"");
        SysFreeString(text);
        SetWindowTextW(form.status, s.c_str());
    }
}

// Needs form.window to be set already, as it is the parent. For a child window the menu argument
// carries the control id, which WM_COMMAND later brings back in its low word.
HWND child(const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
    HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, form.window,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    return c;
}

void buildform(const std::wstring& input, const std::wstring& output) {
    child(L"STATIC", L"Input file:", 0, 10, 14, 80, 20, 0);
    child(L"EDIT", input.c_str(), WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 95, 10, 330, 22, ID_INPUT);
    child(L"STATIC", L"Output file:", 0, 10, 44, 80, 20, 0);
    child(L"EDIT", output.c_str(), WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 95, 40, 330, 22, ID_OUTPUT);
    child(L"STATIC", L"Level:", 0, 10, 74, 80, 20, 0);
    // A combo box's height includes its dropped list, so 200 leaves room for the levels below the
    // field.
    HWND level = child(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, 95, 70, 60, 200, ID_LEVEL);
    for (int i = 0; i <= 9; ++i) SendMessageW(level, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_wstring(i).c_str()));
    SendMessageW(level, CB_SETCURSEL, 6, 0);
    const struct {
        const wchar_t* text;
        int id;
    } buttons[] = {{L"Compress", ID_COMPRESS}, {L"Uncompress", ID_UNCOMPRESS}, {L"Pause", ID_PAUSE},
                   {L"Resume", ID_RESUME},     {L"Cancel", ID_CANCEL},         {L"About", ID_ABOUT}};
    // Buttons are 70 wide at a step of 76: the six start at 10, 86, 162, 238, 314 and 390, and the
    // last ends at 460, level with the progress bar.
    int x = 10;
    for (auto& b : buttons) {
        child(L"BUTTON", b.text, BS_PUSHBUTTON | WS_TABSTOP, x, 105, 70, 26, b.id);
        x += 76;
    }
    form.progress = child(PROGRESS_CLASSW, L"", 0, 10, 142, 450, 18, ID_PROGRESS);
    // Progress passes its value on unscaled, so this range makes the bar read it as a percentage.
    SendMessageW(form.progress, PBM_SETRANGE32, 0, 100);
    form.status = child(L"STATIC", L"Ready", SS_LEFTNOWORDWRAP, 10, 170, 450, 20, ID_STATUS);

    // The control, placed on the form by ATL's container window.
    HWND host = child(L"AtlAxWin", kelp::kProgId, 0, 440, 10, 40, 40, ID_HOST);
    typedef HRESULT(WINAPI * GetControl)(HWND, IUnknown**);
    auto getcontrol = reinterpret_cast<GetControl>(GetProcAddress(GetModuleHandleW(L"atl.dll"), "AtlAxGetControl"));
    ComPtr<IUnknown> unknown;
    if (host && getcontrol && SUCCEEDED(getcontrol(host, unknown.out())))
        unknown->QueryInterface(kelp::IID__KelpGzip, form.control.outv());
    // A failed host window, container lookup or interface query all leave the pointer null and end
    // here. The form still opens, and oncommand then ignores the buttons.
    if (!form.control) {
        SetWindowTextW(form.status, L"The KelpGzip control is not registered (regsvr32 kelpgzips150.ocx)");
        return;
    }
    ComPtr<IConnectionPointContainer> cpc;
    if (SUCCEEDED(form.control->QueryInterface(IID_IConnectionPointContainer, cpc.outv())) &&
        SUCCEEDED(cpc->FindConnectionPoint(kelp::DIID___KelpGzip, form.point.out())))
        form.point->Advise(&events, &form.cookie);
}

LRESULT CALLBACK formproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
        // BN_CLICKED is 0, while the edit fields and the list send nonzero codes such as
        // EN_CHANGE, so their notifications stop here.
        if (HIWORD(wp) == BN_CLICKED) oncommand(LOWORD(wp));
        return 0;
    case WM_DESTROY:
        // The sink is disconnected while the control is still held, and both pointers are dropped
        // before the message loop ends and COM is closed.
        if (form.point) form.point->Unadvise(form.cookie);
        form.point.reset();
        form.control.reset();
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring input = argc > 1 ? argv[1] : L"", output = argc > 2 ? argv[2] : L"";
    // With only an input given, "a.txt" is to become "a.txt.gz"; an output named on the command
    // line is kept.
    if (output.empty() && !input.empty()) output = input + L".gz";
    LocalFree(argv);

    CoInitialize(nullptr);
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    HMODULE atl = LoadLibraryW(L"atl.dll");
    typedef BOOL(WINAPI * AxWinInit)();
    // AtlAxWinInit registers the AtlAxWin window class, so it has to run before buildform creates
    // the host window.
    auto init = atl ? reinterpret_cast<AxWinInit>(GetProcAddress(atl, "AtlAxWinInit")) : nullptr;
    if (init) init();

    WNDCLASSW wc = {};
    wc.lpfnWndProc = formproc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClass;
    RegisterClassW(&wc);
    form.window = CreateWindowExW(0, kFormClass, kFormTitle, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 490, 235, nullptr, nullptr, instance, nullptr);
    buildform(input, output);
    ShowWindow(form.window, show);
    UpdateWindow(form.window);

    MSG msg;
    // Greater than 0 ends the loop on WM_QUIT, which gives 0, and also on an error, which gives
    // -1.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Handles Tab and the other dialog keys for a window that is not a dialog; a message it
        // has used must not be dispatched again.
        if (IsDialogMessageW(form.window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    CoUninitialize();
    return 0;
}
