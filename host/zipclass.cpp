// Text conversions, the host's own resource and its message box.
#include "zipclass.h"

#include "internal.h"
#include "settings.h"

#include <utility>

namespace kelp {

// Wide text to 8-bit text in the default ANSI code page; characters the code
// page lacks become its substitute character. Embedded zeros are kept.
std::string toansi(const std::wstring& s) {
    if (s.empty()) return std::string();
    int wn = static_cast<int>(s.size());
    int n = WideCharToMultiByte(CP_ACP, 0, s.data(), wn, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, s.data(), wn, &out[0], n, nullptr, nullptr);
    return out;
}

bool ansiexact(const std::wstring& path) {
    if (path.empty()) return true;
    int wn = static_cast<int>(path.size());
    BOOL defaulted = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), wn, nullptr, 0, nullptr, &defaulted);
    if (n <= 0 || defaulted) return false;
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), wn, &narrow[0], n, nullptr, &defaulted);
    return !defaulted && fromansi(narrow.data(), narrow.size()) == path;
}

// n bytes of ANSI text to wide text, zeros included; the caller cuts where it
// needs to.
std::wstring fromansi(const char* s, size_t n) {
    if (n == 0) return std::wstring();
    int bn = static_cast<int>(n);
    int wn = MultiByteToWideChar(CP_ACP, 0, s, bn, nullptr, 0);
    std::wstring out(static_cast<size_t>(wn), L'\0');
    if (wn > 0) MultiByteToWideChar(CP_ACP, 0, s, bn, &out[0], wn);
    return out;
}

// The module is found from an address inside this function rather than by
// name, so the same code reads the control's resource inside the control and
// a test program's resource inside the test program. Ids outside 1..65535 are
// refused here: MAKEINTRESOURCE would silently cut them to 16 bits and find
// another resource.
bool ownresource(int32_t id, const uint8_t*& data, size_t& size) {
    if (id < 1 || id > 0xFFFF) return false;
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ownresource), &self))
        return false;
    HRSRC res = FindResourceW(self, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));
    if (!res) return false;
    HGLOBAL loaded = LoadResource(self, res);
    const void* p = loaded ? LockResource(loaded) : nullptr;
    if (!p) return false;
    data = static_cast<const uint8_t*>(p);
    size = SizeofResource(self, res);
    return true;
}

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
