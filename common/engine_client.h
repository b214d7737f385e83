// Drives the engine DLL the way the control does: LoadLibraryA, the entry
// looked up by name, every command through CallWindowProcA with an 8-bit word.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class EngineClient {
public:
    explicit EngineClient(const std::string& path) : module_(LoadLibraryA(path.c_str())) {
        if (module_) entry_ = reinterpret_cast<WNDPROC>(GetProcAddress(module_, "interface1"));
    }
    ~EngineClient() {
        if (module_) FreeLibrary(module_);
    }
    EngineClient(const EngineClient&) = delete;
    EngineClient& operator=(const EngineClient&) = delete;

    bool ok() const { return entry_ != nullptr; }
    HMODULE module() const { return module_; }

    int32_t call(const char* word, UINT_PTR a = 0, UINT_PTR b = 0, LONG_PTR c = 0) const {
#ifdef _WIN64
        typedef LRESULT(CALLBACK * Entry)(const char*, UINT_PTR, UINT_PTR, LONG_PTR);
        return static_cast<int32_t>(reinterpret_cast<Entry>(entry_)(word, a, b, c));
#else
        return static_cast<int32_t>(
            CallWindowProcA(entry_, reinterpret_cast<HWND>(const_cast<char*>(word)), static_cast<UINT>(a), b, c));
#endif
    }
    int32_t call(const char* word, const std::string& a, const std::string& b, const char* c = "file3") const {
        return call(word, reinterpret_cast<UINT_PTR>(a.c_str()), reinterpret_cast<UINT_PTR>(b.c_str()),
                    reinterpret_cast<LONG_PTR>(c));
    }

private:
    HMODULE module_;
    WNDPROC entry_ = nullptr;
};

// Folder of the running program, with a trailing backslash.
inline std::string programfolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\') + 1);
}
