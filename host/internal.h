// Helpers shared by the host's source files; not part of ZipClass's interface.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelp {

// The bytes of resource type 10 (RCDATA) with the given id in the module that
// holds the host's code (the control, or a program that links the host), or
// false when that module carries no such resource. The bytes stay mapped for
// the module's lifetime. In deploy.cpp.
bool ownresource(int32_t id, const uint8_t*& data, size_t& size);

// True when folder is a real folder (no junction or symbolic link) that the
// user of the calling thread, SYSTEM or the administrators own, and in which
// no one else may add, delete or re-secure anything. In userfolder.cpp, as
// are the three below.
bool userfolder(const std::wstring& folder);

// True when the path names a junction, a symbolic link or another reparse
// point.
bool isreparsepoint(const std::wstring& path);

// The SID of the calling thread's user as text ("S-1-5-21-..."), or empty.
std::wstring usersidtext();

// Creates folder with rights for that user, SYSTEM and the administrators
// only, inherited by everything made inside; false when it cannot.
bool makeuserfolder(const std::wstring& folder);

// Shows the host's modal message box (OK only, the application title as
// caption) and returns once it has been dismissed.
void showmessage(const wchar_t* text);

// What showmessage hands its box to: MessageBoxW's arguments. The host's
// tests put their own in place to read every box without a display;
// setmessageshower returns the one it replaced.
typedef void (*MessageShower)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style);
MessageShower setmessageshower(MessageShower shower);

// The texts of the two load failures, shown by Init and by the bridge alike.
constexpr wchar_t kLoadFailedText[] = L"error loading the dll";
constexpr wchar_t kEntryMissingText[] = L"error locating the interface1 function ";

} // namespace kelp
