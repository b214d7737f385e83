// Names of files: how Windows compares them, the suffixes of compressed
// files, the name a header stores, and the paths handed to the control.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace cli {

struct Options;

// Name order ignoring case, as Windows compares names.
bool lessname(const std::wstring& a, const std::wstring& b);
bool samechar(wchar_t a, wchar_t b);

// A suffix a compressed file's name may end in, and what replaces it in the
// decompressed file's name.
struct Suffix {
    std::wstring text, replacement;
};

// The suffixes gzip knows, the one of -S first. Names are compared without
// regard to case, as Windows compares them.
std::vector<Suffix> knownsuffixes(const Options& o);

// The known suffix that name ends in, or null. A name that is only the
// suffix has none, and neither has a folder's separator before it.
const Suffix* suffixof(const std::vector<Suffix>& known, const std::wstring& name);

std::wstring withoutsuffix(const std::wstring& name, const Suffix& s);

// The file name to restore from a stored one, or "" when it names no plain
// file: only its last part is taken (a header may say anything), and a
// name that Windows would read as a device, a stream or another folder is
// refused. gzip on Unix stores the bytes of the system's character set,
// mostly UTF-8: bytes that are valid UTF-8 are read so, others as ISO 8859-1.
std::wstring restoredname(const std::wstring& stored);

// The folder part of a name as it was typed, with its separator ("" when it
// has none).
std::wstring folderpart(const std::wstring& name);

std::wstring fullpath(const std::wstring& name);
bool exists(const std::wstring& path);
bool isdirectory(const std::wstring& path);
// The size of a file, or -1.
LONGLONG filesize(const std::wstring& path);

} // namespace cli
