// Conversions between the control's wide text and the 8-bit text in the
// system's default ANSI code page that the engine reads and writes.
#pragma once

#include <cstddef>
#include <string>

namespace kelp {

// Wide text to ANSI; characters the code page lacks become its substitute
// character. Embedded zeros are kept.
std::string toansi(const std::wstring& s);

// n bytes of ANSI text to wide text, zeros included.
std::wstring fromansi(const char* s, size_t n);

// True when the path survives the trip to the default ANSI code page and
// back unchanged: the engine opens the 8-bit form, and a character that the
// code page lacks (or maps to a look-alike) would make it open another file.
bool ansiexact(const std::wstring& path);

} // namespace kelp
