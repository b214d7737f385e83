// Points this process's temporary folder (GetTempPath, and so the control's
// and the host's deployment of the engine) at another folder while it lives.
#pragma once

#include <windows.h>

#include <string>

class TempFolderAt {
public:
    explicit TempFolderAt(const std::string& value) {
        char old[MAX_PATH];
        DWORD n = GetEnvironmentVariableA("TMP", old, MAX_PATH);
        had_ = n > 0 && n < MAX_PATH;
        if (had_) saved_ = old;
        SetEnvironmentVariableA("TMP", value.c_str());
    }
    ~TempFolderAt() { SetEnvironmentVariableA("TMP", had_ ? saved_.c_str() : nullptr); }
    TempFolderAt(const TempFolderAt&) = delete;
    TempFolderAt& operator=(const TempFolderAt&) = delete;

private:
    bool had_ = false;
    std::string saved_;
};
