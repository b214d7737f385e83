// The form of a path that the wide file functions accept at any length.
//
// Without the system-wide long-path setting, Windows' file functions stop at
// MAX_PATH characters unless the path is given in its extended form, which
// the system takes literally: no "." or ".." parts, no relative parts, no
// forward slashes. So the path is first made full by GetFullPathNameW, which
// resolves all of those, and only then given the prefix.
#include "zipclass.h"

#include <vector>

namespace kelp {

namespace {

bool startswith(const std::wstring& s, const wchar_t* prefix) { return s.compare(0, wcslen(prefix), prefix) == 0; }

// The full path by GetFullPathNameW, or an empty string when it has none.
std::wstring full(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    for (int tries = 0; n > 0 && tries < 3; ++tries) {
        std::vector<wchar_t> buffer(n);
        DWORD got = GetFullPathNameW(path.c_str(), n, buffer.data(), nullptr);
        if (got > 0 && got < n) return std::wstring(buffer.data(), got);
        n = got;  // the current folder grew meanwhile: try with its new size
    }
    return std::wstring();
}

} // namespace

// A path whose full form has fewer than MAX_PATH characters is returned as it
// was given, so that the file functions see exactly the user's text. A longer
// one is returned full, with "\\?\" in front, or with "\\?\UNC\" in place of
// the two leading backslashes of a network path. Paths in the extended or the
// device namespace ("\\?\", "\\.\") and the empty path are returned unchanged,
// and so is a path that GetFullPathNameW refuses.
std::wstring LongPathForm(const std::wstring& path) {
    if (path.empty() || startswith(path, L"\\\\?\\") || startswith(path, L"\\\\.\\")) return path;
    std::wstring f = full(path);
    if (f.size() < MAX_PATH) return path;
    if (startswith(f, L"\\\\?\\") || startswith(f, L"\\\\.\\")) return f;
    if (startswith(f, L"\\\\")) return L"\\\\?\\UNC\\" + f.substr(2);
    return L"\\\\?\\" + f;
}

} // namespace kelp
