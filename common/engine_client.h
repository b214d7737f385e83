// Drives the engine DLL the way the control does: LoadLibraryA, the entry
// looked up by name, every command through the protocol's one call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "engine_protocol.h"
#include "raii.h"

class EngineClient {
public:
    explicit EngineClient(const std::string& path) : module_(LoadLibraryA(path.c_str())) {
        if (module_) entry_ = GetProcAddress(module_.get(), kelp::kEntryName);
    }

    // A job that has ended may still have its thread leaving the engine; a
    // process that exits right after would race it, so let it go first. A
    // job still running is left to itself: the wait answers at once then.
    ~EngineClient() {
        if (entry_) call(kelp::cmd::waitjobthread, kelp::kThreadLeaveMs);
    }
    EngineClient(const EngineClient&) = delete;
    EngineClient& operator=(const EngineClient&) = delete;

    bool ok() const { return entry_ != nullptr; }
    HMODULE module() const { return module_.get(); }

    int32_t call(const char* word, UINT_PTR a = 0, UINT_PTR b = 0, LONG_PTR c = 0) const {
        return kelp::callengine(entry_, word, a, b, c);
    }
    int32_t call(const char* word, const std::string& a, const std::string& b, const char* c = "file3") const {
        return call(word, reinterpret_cast<UINT_PTR>(a.c_str()), reinterpret_cast<UINT_PTR>(b.c_str()),
                    reinterpret_cast<LONG_PTR>(c));
    }
    // The wide start words take their paths as UTF-16.
    int32_t call(const char* word, const std::wstring& a, const std::wstring& b) const {
        return call(word, reinterpret_cast<UINT_PTR>(a.c_str()), reinterpret_cast<UINT_PTR>(b.c_str()), 0);
    }

private:
    kelp::UniqueModule module_;
    FARPROC entry_ = nullptr;
};

// Folder of the running program, with a trailing backslash.
inline std::string programfolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\') + 1);
}
