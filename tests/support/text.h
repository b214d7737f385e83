// 8-bit test text to the wide text the control and the host take. Paths are
// made with the ANSI file functions, so they are widened through the ANSI
// code page (a byte-by-byte copy would turn every non-ASCII character of a
// path into another one); a test that needs another reading says which.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring widen(const std::string& s, UINT codepage = CP_ACP) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(codepage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(codepage, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}
