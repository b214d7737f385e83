// kelpcli's messages (console.h).
#include "console.h"

namespace cli {

// Sends text to the standard streams and folds errors and warnings into one exit status. Messages
// from Report go through writeerr to write, which picks the form of output by asking whether the
// handle is a console.
bool isconsole(HANDLE h) {
    DWORD mode;
    return GetConsoleMode(h, &mode) != 0;
}

void write(DWORD which, const std::wstring& text) {
    HANDLE h = GetStdHandle(which);
    DWORD done;
    if (isconsole(h)) {
        WriteConsoleW(h, text.c_str(), static_cast<DWORD>(text.size()), &done, nullptr);
        return;
    }
    // This call only measures. The length is passed explicitly, so no terminator is counted or
    // written.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], n, nullptr, nullptr);
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

void writeerr(const std::wstring& text) { write(STD_ERROR_HANDLE, text); }
void writeout(const std::wstring& text) { write(STD_OUTPUT_HANDLE, text); }

void Report::error(const std::wstring& text) {
    writeerr(L"kelpcli: " + text + L"\n");
    status = kError;
}

void Report::warning(const std::wstring& text) {
    // Verbosity 0 hides the text, but the status below still changes.
    if (verbosity > 0) writeerr(L"kelpcli: " + text + L"\n");
    // Only kOk gives way: kWarning is the larger number, yet must not replace kError.
    if (status == kOk) status = kWarning;
}

void Report::note(const std::wstring& text) { writeerr(L"kelpcli: " + text + L"\n"); }

std::wstring systemmessage(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast
    // and the LocalFree below.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring s = text ? text : L"";
    LocalFree(text);
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L'.')) s.pop_back();
    if (s.empty()) s = L"system error " + std::to_wstring(code);
    return s;
}

} // namespace cli
