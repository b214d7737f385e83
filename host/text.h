// Conversions between the control's wide text and the 8-bit text in the
// system's default ANSI code page that the engine's 8-bit commands read and
// write (paths go to the engine's wide commands and pass through neither).
#pragma once

#include <cstddef>
#include <string>

namespace kelp {

// Wide text to ANSI; characters the code page lacks become its substitute
// character. Embedded zeros are kept.
std::string toansi(const std::wstring& s);

// n bytes of ANSI text to wide text, zeros included.
std::wstring fromansi(const char* s, size_t n);

} // namespace kelp
