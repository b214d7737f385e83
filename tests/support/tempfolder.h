// Points this process's temporary folder (GetTempPath, and so the control's
// and the host's deployment of the engine) at another folder while it lives.
#pragma once

#include <windows.h>

#include <string>

#include "text.h"

class TempFolderAt {
public:
    // The wide form reaches a folder whose name the ANSI code page cannot
    // carry; the 8-bit form is read in the ANSI code page.
    explicit TempFolderAt(const std::wstring& value) {
        DWORD n = GetEnvironmentVariableW(L"TMP", nullptr, 0);
        if (n > 0) {
            std::wstring old(n, L'\0');
            DWORD got = GetEnvironmentVariableW(L"TMP", &old[0], n);
            had_ = got > 0 && got < n;
            if (had_) saved_.assign(old.c_str(), got);
        }
        SetEnvironmentVariableW(L"TMP", value.c_str());
    }
    explicit TempFolderAt(const std::string& value) : TempFolderAt(widen(value)) {}
    explicit TempFolderAt(const char* value) : TempFolderAt(std::string(value)) {}
    ~TempFolderAt() { SetEnvironmentVariableW(L"TMP", had_ ? saved_.c_str() : nullptr); }
    TempFolderAt(const TempFolderAt&) = delete;
    TempFolderAt& operator=(const TempFolderAt&) = delete;

private:
    bool had_ = false;
    std::wstring saved_;
};
