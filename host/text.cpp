// Text conversions between wide text and the default ANSI code page. Every
// 8-bit text that crosses into the engine goes through here, so a change of
// what the engine is given changes this one file.
#include "text.h"

#include <windows.h>

namespace kelp {

// Wide text to 8-bit text in the default ANSI code page; characters the code
// page lacks become its substitute character. Embedded zeros are kept.
std::string toansi(const std::wstring& s) {
    if (s.empty()) return std::string();
    int wn = static_cast<int>(s.size());
    int n = WideCharToMultiByte(CP_ACP, 0, s.data(), wn, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, s.data(), wn, &out[0], n, nullptr, nullptr);
    return out;
}

// n bytes of ANSI text to wide text, zeros included; the caller cuts where it
// needs to.
std::wstring fromansi(const char* s, size_t n) {
    if (n == 0) return std::wstring();
    int bn = static_cast<int>(n);
    int wn = MultiByteToWideChar(CP_ACP, 0, s, bn, nullptr, 0);
    std::wstring out(static_cast<size_t>(wn), L'\0');
    if (wn > 0) MultiByteToWideChar(CP_ACP, 0, s, bn, &out[0], wn);
    return out;
}

} // namespace kelp
