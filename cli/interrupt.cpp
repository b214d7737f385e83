// Ctrl+C (interrupt.h).
#include "interrupt.h"

namespace cli {

volatile LONG interrupted = 0;

namespace {

DWORD mainthread;
HANDLE mainthreadhandle;

BOOL WINAPI onctrl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&interrupted, 1);
    PostThreadMessageW(mainthread, WM_CANCELJOB, 0, 0);
    if (mainthreadhandle) CancelSynchronousIo(mainthreadhandle);
    return TRUE;
}

} // namespace

void catchinterrupts() {
    mainthread = GetCurrentThreadId();
    mainthreadhandle = OpenThread(THREAD_TERMINATE, FALSE, mainthread);
    // The thread's message queue exists before the handler may post to it.
    MSG peek;
    PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE);
    SetConsoleCtrlHandler(onctrl, TRUE);
}

} // namespace cli
