// The command line (arguments.h).
#include "arguments.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "naming.h"
#include "raii.h"

namespace cli {

// Turns the raw command line into arguments and replaces wildcard arguments with the file names
// they match. The splitter skips the program's name, then builds each text without its grouping
// quotes. As those quotes are gone afterwards, it records in the pattern flag whether wildcards
// are left to expand. The expansion relies on that flag, searches the folder and filters the
// results through its own recursive matcher.
std::vector<Arg> splitcommandline(const wchar_t* p) {
    std::vector<Arg> args;
    bool quoted = false;
    for (; *p && (quoted || (*p != L' ' && *p != L'\t')); ++p)
        if (*p == L'"') quoted = !quoted;
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (!*p) break;
        Arg a;
        bool openwild = false, quotedwild = false;
        quoted = false;
        for (;;) {
            size_t slashes = 0;
            while (*p == L'\\') ++slashes, ++p;
            if (*p == L'"') {
                // Three backslashes before a quote give 3 / 2 = 1 backslash, and the odd one makes
                // the quote literal.
                a.text.append(slashes / 2, L'\\');
                if (slashes % 2) {
                    a.text += L'"';
                } else if (quoted && p[1] == L'"') {
                    a.text += L'"';
                    ++p;
                } else {
                    quoted = !quoted;
                }
                ++p;
                continue;
            }
            a.text.append(slashes, L'\\');
            // The end of the string ends the argument even inside an open quote. A bare "" still
            // yields an argument, with empty text.
            if (!*p || (!quoted && (*p == L' ' || *p == L'\t'))) break;
            if (*p == L'*' || *p == L'?') (quoted ? quotedwild : openwild) = true;
            a.text += *p++;
        }
        // One quoted wildcard turns off expansion for the whole argument, since the text no longer
        // shows which one was quoted.
        a.pattern = openwild && !quotedwild;
        args.push_back(a);
    }
    return args;
}

namespace {

// * and ? against a whole name, ignoring case. The search also matches short
// 8.3 names, which the user never typed: each long name is checked again.
bool matches(const wchar_t* pattern, const wchar_t* name) {
    if (!*pattern) return !*name;
    if (*pattern == L'*') {
        // The star tries each tail of the name, down to the empty one, so it can also stand for
        // nothing.
        for (const wchar_t* n = name;; ++n) {
            if (matches(pattern + 1, n)) return true;
            if (!*n) return false;
        }
    }
    return *name && (*pattern == L'?' || samechar(*pattern, *name)) && matches(pattern + 1, name + 1);
}

} // namespace

std::vector<std::wstring> expand(const Arg& arg) {
    if (!arg.pattern) return {arg.text};
    std::wstring folder = folderpart(arg.text);
    std::wstring last = arg.text.substr(folder.size());
    if (folder.find_first_of(L"*?") != std::wstring::npos) return {arg.text};
    // For "a*.*" this is "a*", which lets "abc" through; a bare ".*" is too short and leaves it
    // empty.
    std::wstring plain = last.size() > 2 && last.compare(last.size() - 2, 2, L".*") == 0
                             ? last.substr(0, last.size() - 2)
                             : L"";
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW d;
    kelp::UniqueFind find(FindFirstFileExW(arg.text.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0));
    if (find) {
        do {
            if (!wcscmp(d.cFileName, L".") || !wcscmp(d.cFileName, L"..")) continue;
            if (matches(last.c_str(), d.cFileName) ||
                (!plain.empty() && !wcschr(d.cFileName, L'.') && matches(plain.c_str(), d.cFileName)))
                names.push_back(d.cFileName);
        } while (FindNextFileW(find.get(), &d));
    }
    // A search that failed to open ends here too, so the caller gets the typed name back.
    if (names.empty()) return {arg.text};
    std::sort(names.begin(), names.end(), lessname);
    for (std::wstring& n : names) n = folder + n;
    return names;
}

} // namespace cli
