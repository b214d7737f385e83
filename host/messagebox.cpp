// The host's message box and the seam that the host's tests replace it by.
#include "internal.h"

#include "settings.h"

#include <utility>

namespace kelp {

namespace {

void messagebox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) {
    MessageBoxW(owner, text, caption, style);
}

MessageShower shower = messagebox;

} // namespace

// Every host box goes through the current shower: OK only, the application
// title as caption, and modal for the application whose call shows it. The
// host has no window of its own; an ownerless MB_APPLMODAL box would disable
// nothing, and a click on the host's form would re-enter the control behind
// it. So the box is owned by the calling thread's active window, which it
// disables while it shows; without one, MB_TASKMODAL disables every top-level
// window of the thread instead.
void showmessage(const wchar_t* text) {
    HWND owner = GetActiveWindow();
    shower(owner, text, kApplicationTitle, MB_OK | (owner ? MB_APPLMODAL : MB_TASKMODAL));
}

// Puts a shower in place (nullptr restores the real box) and returns the one
// it replaced.
MessageShower setmessageshower(MessageShower replacement) {
    return std::exchange(shower, replacement ? replacement : messagebox);
}

} // namespace kelp
