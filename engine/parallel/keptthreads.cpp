// The shared steps of the engine's kept threads (keptthreads.h).
#include "parallel/keptthreads.h"

namespace engine {

bool startkept(KeptThread& t, LPTHREAD_START_ROUTINE proc) {
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&startkept),
                            &t.module))
        return false;
    DWORD id;
    t.handle = CreateThread(nullptr, 0, proc, &t, 0, &id);
    if (t.handle) return true;
    FreeLibrary(t.module);  // the caller's own reference keeps the module
    t.module = nullptr;
    return false;
}

void leavekept(KeptThread& t, SRWLOCK& lock, CONDITION_VARIABLE& changed) {
    t.leaving = true;
    WakeAllConditionVariable(&changed);
    // Once leaving is set t may be deleted by anyone who sees the handle
    // signalled: the module is read out of it first.
    HMODULE module = t.module;
    ReleaseSRWLockExclusive(&lock);
    FreeLibraryAndExitThread(module, 0);
}

bool waitkept(std::vector<HANDLE>& handles, const Deadline& deadline) {
    bool all = true;
    for (size_t i = 0; i < handles.size(); i += MAXIMUM_WAIT_OBJECTS) {
        DWORD n = static_cast<DWORD>(std::min<size_t>(MAXIMUM_WAIT_OBJECTS, handles.size() - i));
        // With every handle asked for, any index in range means all of them.
        DWORD r = WaitForMultipleObjects(n, &handles[i], TRUE, deadline.remaining());
        if (r - WAIT_OBJECT_0 >= n) all = false;
    }
    for (HANDLE h : handles) CloseHandle(h);
    return all;
}

} // namespace engine
