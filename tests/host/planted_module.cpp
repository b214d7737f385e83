// A module that is not the engine, for the host's deployment tests to plant
// where the engine is deployed. Loaded anywhere, it leaves a marker file
// beside itself (its own path + ".loaded"), so a test sees whether its code
// ever ran. It exports interface1, answering 0 to every word, as a module
// made to pass for the engine would.
#include <windows.h>

extern "C" __declspec(dllexport) LRESULT CALLBACK interface1(const char*, UINT_PTR, UINT_PTR, LONG_PTR);
extern "C" __declspec(dllexport) LRESULT CALLBACK interface1(const char*, UINT_PTR, UINT_PTR, LONG_PTR) { return 0; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        static wchar_t marker[32768 + 8];
        DWORD n = GetModuleFileNameW(self, marker, 32768);
        if (n > 0 && n < 32768) {
            lstrcpyW(marker + n, L".loaded");
            HANDLE h = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    }
    return TRUE;
}
