// The host's message box and the seam that the host's tests replace it by.
#include "internal.h"

#include "settings.h"

#include <utility>

namespace kelp {

namespace {

// No owner window: the host has none of its own, and an ownerless box with
// MB_APPLMODAL still blocks the calling thread until OK is pressed.
void messagebox(const wchar_t* text, const wchar_t* caption, UINT style) { MessageBoxW(nullptr, text, caption, style); }

MessageShower shower = messagebox;

} // namespace

// Every host box goes through the current shower: OK only, application-modal,
// the application title as caption.
void showmessage(const wchar_t* text) { shower(text, kApplicationTitle, MB_OK | MB_APPLMODAL); }

// Puts a shower in place (nullptr restores the real box) and returns the one
// it replaced.
MessageShower setmessageshower(MessageShower replacement) {
    return std::exchange(shower, replacement ? replacement : messagebox);
}

} // namespace kelp
