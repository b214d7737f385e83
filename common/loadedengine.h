// The engine module that a control of this process has deployed and loaded,
// wherever the host had it deployed: for the programs of ours that drive a
// control and then the engine's own job words beside it (kelpcli, the
// benchmark).
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>

#include "engine_protocol.h"
#include "raii.h"
#include "settings.h"

namespace kelp {

// Whether path names an engine file: the control deploys it with the suffix
// .kelp, under its ordinary name or a second one that carries a checksum,
// in whichever folder the host chose.
inline bool isenginefile(const wchar_t* path) {
    size_t n = wcslen(path);
    return n > 5 && CompareStringOrdinal(path + n - 5, 5, L".kelp", 5, TRUE) == CSTR_EQUAL;
}

// Finds the loaded engine: by its ordinary name first, else among the
// modules loaded, the one named like an engine file that exports the
// command entry. *entry receives that entry and *module a reference of the
// caller's own; false when no such module is loaded.
inline bool findloadedengine(FARPROC* entry, UniqueModule* module) {
    auto take = [&](HMODULE m, const wchar_t* path) {
        FARPROC e = m ? GetProcAddress(m, kEntryName) : nullptr;
        HMODULE held = nullptr;
        if (!e || !isenginefile(path) ||
            !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(e), &held))
            return false;
        module->reset(held);
        *entry = e;
        return true;
    };
    if (take(GetModuleHandleW(kModuleFileName), kModuleFileName)) return true;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0));
    if (!snapshot) return false;
    MODULEENTRY32W m = {};
    m.dwSize = sizeof m;
    for (BOOL more = Module32FirstW(snapshot.get(), &m); more; more = Module32NextW(snapshot.get(), &m))
        if (take(m.hModule, m.szExePath)) return true;
    return false;
}

} // namespace kelp
