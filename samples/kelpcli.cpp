// A console host for the KelpGzip control: compresses or decompresses one
// file through the registered control, created by its ProgID, with a live
// progress bar fed by the Progress event.
//
//   kelpcli [-d] [-l LEVEL] INPUT [OUTPUT]     compress (or -d: decompress)
//   kelpcli --roundtrip [-l LEVEL] INPUT       compress, decompress, compare
//
// Ctrl+C cancels the running job. The exit status is the number the control
// reported through ErrorCode (0 for success), or 100 when the round trip gave
// different bytes, or 200 when the control cannot be created.
#include <windows.h>
#include <ocidl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "event_sink.h"
#include "kelpgzip_iface.h"
#include "raii.h"

using kelp::ComPtr;

namespace {

DWORD mainthread;
constexpr UINT WM_CANCELJOB = WM_APP + 1;

// Receives the control's events: Progress draws the bar, ErrorCode keeps the
// outcome, Finished ends the wait.
class Events : public kelp::KelpEvents {
public:
    bool finished = false;
    LONG number = -1;
    std::wstring message;

    void Progress(LONG value) override { showbar(value); }
    void ErrorCode(LONG* n, BSTR* text) override {
        number = *n;
        message.assign(*text ? *text : L"", *text ? SysStringLen(*text) : 0);
    }
    void Finished() override { finished = true; }

    static void showbar(LONG percent) {
        char bar[41];
        LONG filled = percent * 40 / 100;
        for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
        bar[40] = 0;
        std::printf("\r[%s] %3ld%%", bar, static_cast<long>(percent));
        std::fflush(stdout);
    }
};

BOOL WINAPI onctrl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    // The control belongs to the main thread's apartment: ask that thread.
    PostThreadMessageW(mainthread, WM_CANCELJOB, 0, 0);
    return TRUE;
}

std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], n);
    return w;
}

std::string narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
    return s;
}

// Runs one job on the control and pumps messages until Finished. Returns
// the reported number, or -1 when the call itself failed.
LONG runjob(kelp::_KelpGzip* ctl, Events& events, bool compress, const std::string& in, const std::string& out,
            LONG level) {
    events.finished = false;
    kelp::UniqueBstr a(SysAllocString(widen(in).c_str())), b(SysAllocString(widen(out).c_str()));
    VARIANT result;
    std::printf("%s %s -> %s\n", compress ? "compress" : "uncompress", in.c_str(), out.c_str());
    HRESULT hr = compress ? ctl->Compress(a.get(), b.get(), level, &result) : ctl->Uncompress(a.get(), b.get(), &result);
    if (FAILED(hr)) {
        ComPtr<IErrorInfo> info;
        BSTR text = nullptr;
        if (GetErrorInfo(0, info.out()) == S_OK) info->GetDescription(&text);
        std::fprintf(stderr, "error %lu: %s\n", static_cast<unsigned long>(HRESULT_CODE(hr)),
                     text ? narrow(text).c_str() : "the control failed");
        SysFreeString(text);
        return -1;
    }
    bool cancelling = false;
    while (!events.finished) {
        MSG msg;
        if (!GetMessageW(&msg, nullptr, 0, 0)) break;
        if (msg.message == WM_CANCELJOB && !msg.hwnd) {
            if (!cancelling) std::printf("\ncancelling...\n");
            cancelling = true;
            ctl->CancelExecution(&result);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    std::printf("\n%ld %s\n", static_cast<long>(events.number), narrow(events.message).c_str());
    return events.number;
}

std::string readall(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int usage() {
    std::fprintf(stderr,
                 "usage: kelpcli [-d] [-l LEVEL] INPUT [OUTPUT]\n"
                 "       kelpcli --roundtrip [-l LEVEL] INPUT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool decompress = false, roundtrip = false;
    LONG level = 6;
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-d")) decompress = true;
        else if (!std::strcmp(argv[i], "--roundtrip")) roundtrip = true;
        else if (!std::strcmp(argv[i], "-l") && i + 1 < argc) level = std::atol(argv[++i]);
        else if (input.empty()) input = argv[i];
        else if (output.empty()) output = argv[i];
        else return usage();
    }
    if (input.empty()) return usage();
    if (output.empty()) {
        if (roundtrip || !decompress) output = input + ".gz";
        else if (input.size() > 3 && input.compare(input.size() - 3, 3, ".gz") == 0)
            output = input.substr(0, input.size() - 3);
        else output = input + ".out";
    }

    mainthread = GetCurrentThreadId();
    CoInitialize(nullptr);
    int status = 0;
    {
        CLSID clsid;
        ComPtr<kelp::_KelpGzip> ctl;
        if (FAILED(CLSIDFromProgID(kelp::kProgId, &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kelp::IID__KelpGzip, ctl.outv()))) {
            std::fprintf(stderr, "cannot create %ls: is kelpgzips150.ocx registered (regsvr32)?\n", kelp::kProgId);
            CoUninitialize();
            return 200;
        }
        Events events;
        ComPtr<IConnectionPointContainer> cpc;
        ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        ctl->QueryInterface(IID_IConnectionPointContainer, cpc.outv());
        if (cpc) cpc->FindConnectionPoint(kelp::DIID___KelpGzip, point.out());
        if (point) point->Advise(&events, &cookie);
        SetConsoleCtrlHandler(onctrl, TRUE);

        LONG n = runjob(ctl.get(), events, !decompress, input, output, level);
        if (n == 0 && roundtrip) {
            std::string back = output + ".back";
            n = runjob(ctl.get(), events, false, output, back, level);
            if (n == 0) {
                bool same = readall(input) == readall(back);
                std::printf("round trip: %s\n", same ? "identical" : "DIFFERENT");
                if (!same) n = 100;
            }
            DeleteFileA(back.c_str());
        }
        status = n < 0 ? 255 : static_cast<int>(n);
        if (point) point->Unadvise(cookie);
    }
    CoUninitialize();
    return status;
}
