// Names of files (naming.h).
#include "naming.h"

#include "options.h"

namespace cli {

bool lessname(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
}

bool samechar(wchar_t a, wchar_t b) { return CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL; }

std::vector<Suffix> knownsuffixes(const Options& o) {
    std::vector<Suffix> all{{o.suffix, L""}};
    for (const Suffix& s : {Suffix{L".gz", L""}, Suffix{L".z", L""}, Suffix{L".taz", L".tar"},
                            Suffix{L".tgz", L".tar"}, Suffix{L"-gz", L""}, Suffix{L"-z", L""}, Suffix{L"_z", L""}})
        if (CompareStringOrdinal(s.text.c_str(), -1, o.suffix.c_str(), -1, TRUE) != CSTR_EQUAL) all.push_back(s);
    return all;
}

namespace {

bool endswith(const std::wstring& s, const std::wstring& suffix) {
    size_t n = suffix.size();
    return s.size() > n && CompareStringOrdinal(s.c_str() + s.size() - n, static_cast<int>(n), suffix.c_str(),
                                                static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

} // namespace

const Suffix* suffixof(const std::vector<Suffix>& known, const std::wstring& name) {
    for (const Suffix& s : known) {
        if (!endswith(name, s.text)) continue;
        wchar_t before = name[name.size() - s.text.size() - 1];
        if (before != L'\\' && before != L'/' && before != L':') return &s;
    }
    return nullptr;
}

std::wstring withoutsuffix(const std::wstring& name, const Suffix& s) {
    return name.substr(0, name.size() - s.text.size()) + s.replacement;
}

std::wstring restoredname(const std::wstring& stored) {
    size_t slash = stored.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? stored : stored.substr(slash + 1);
    std::string bytes;
    bool wide = false;
    for (wchar_t ch : name) {
        bytes += static_cast<char>(ch);
        wide = wide || ch >= 0x80;
    }
    if (wide) {
        int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, 0);
        if (n > 0) {
            std::wstring utf8(n, L'\0');
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), &utf8[0], n);
            name = utf8;
        }
    }
    if (name.empty() || name == L"." || name == L".." || name.back() == L'.' || name.back() == L' ' ||
        name.find_first_of(L"<>:\"|?*") != std::wstring::npos)
        return L"";
    for (wchar_t ch : name)
        if (ch < 0x20) return L"";
    // CON, NUL, COM1 and the like name devices with any extension.
    std::wstring stem = name.substr(0, name.find(L'.'));
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"COM1", L"COM2", L"COM3", L"COM4", L"COM5",
                                  L"COM6", L"COM7", L"COM8", L"COM9", L"LPT1", L"LPT2", L"LPT3", L"LPT4", L"LPT5",
                                  L"LPT6", L"LPT7", L"LPT8", L"LPT9", L"CONIN$", L"CONOUT$"})
        if (CompareStringOrdinal(stem.c_str(), -1, device, -1, TRUE) == CSTR_EQUAL) return L"";
    return name;
}

std::wstring folderpart(const std::wstring& name) {
    size_t cut = name.find_last_of(L"\\/:");
    return cut == std::wstring::npos ? L"" : name.substr(0, cut + 1);
}

std::wstring fullpath(const std::wstring& name) {
    DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (!n) return name;
    std::wstring s(n, L'\0');
    n = GetFullPathNameW(name.c_str(), n, &s[0], nullptr);
    s.resize(n);
    return s;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool isdirectory(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

LONGLONG filesize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d)) return -1;
    return (static_cast<LONGLONG>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

} // namespace cli
