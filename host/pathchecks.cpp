// The path checks the control runs before it starts a job. Each answers a
// 16-bit boolean, shows nothing and raises nothing; every failure is false.
// None of them changes a file that exists: the output path may name the job's
// input through a differently written path.
#include "zipclass.h"

#include "internal.h"
#include "raii.h"
#include "text.h"

#include <algorithm>

namespace kelp {

namespace {

// The string in upper case by the system's rules (not only A to Z).
std::wstring upper(std::wstring s) {
    if (!s.empty()) CharUpperBuffW(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An existing file passes when it can be opened for writing; it is opened
// without truncation and closed without a byte written, so neither its
// contents nor its time stamps change. A folder, or a file another process
// holds exclusively, fails. A read-only file fails on its attribute, before
// any open: a privileged account (root under Wine) could open it anyway.
bool writableexisting(const std::wstring& path, DWORD attributes) {
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return false;
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
}

// Where no file exists: create it, write one blank, close and delete it.
// CREATE_NEW makes sure the file written and deleted is the one created here;
// a file that appeared meanwhile is tested as an existing one instead.
bool creatable(const std::wstring& path) {
    {
        UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
        if (!file) {
            if (GetLastError() != ERROR_FILE_EXISTS) return false;
            DWORD attributes = GetFileAttributesW(path.c_str());
            return attributes != INVALID_FILE_ATTRIBUTES && writableexisting(path, attributes);
        }
        DWORD written = 0;
        if (!WriteFile(file.get(), " ", 1, &written, nullptr) || written != 1) return false;
        if (!CloseHandle(file.release())) return false;
    }
    return DeleteFileW(path.c_str()) != 0;
}

} // namespace

// True when the two paths are the same text once both are in upper case by
// the system's case rules. Only the strings are compared: "." parts, short
// names and separators are not resolved.
VBool ZipClass::CheckForEquality(const std::wstring& Inputfile, const std::wstring& OutPutFile) {
    return vb(upper(Inputfile) == upper(OutPutFile));
}

// True for the empty string only; blanks are characters.
VBool ZipClass::CheckForEmpty(const std::wstring& Inputfile) { return vb(Inputfile.empty()); }

// True when the path names a file whose length can be taken and whose first
// min(length, 255) bytes can be read; an empty file reads nothing and passes.
// Nothing beyond those bytes is touched, so a multi-megabyte input costs no
// more than a small one. A path the ANSI code page cannot carry exactly is
// false: the engine would be handed another name.
VBool ZipClass::CheckInputFile(const std::wstring& Inputfile) {
    if (!ansiexact(Inputfile)) return VB_FALSE;
    UniqueHandle file(CreateFileW(Inputfile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return VB_FALSE;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file.get(), &length)) return VB_FALSE;
    char head[255];
    DWORD want = static_cast<DWORD>(std::min<LONGLONG>(length.QuadPart, sizeof head)), got = 0;
    if (want > 0 && !ReadFile(file.get(), head, want, &got, nullptr)) return VB_FALSE;
    return VB_TRUE;
}

// True when both paths name one existing file, however differently they are
// written ("." parts, short names, another case, links): a job would then
// overwrite its own input.
VBool ZipClass::SameFile(const std::wstring& Inputfile, const std::wstring& OutPutFile) {
    auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
        UniqueHandle file(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return file && GetFileInformationByHandle(file.get(), &info);
    };
    BY_HANDLE_FILE_INFORMATION a, b;
    if (Inputfile.empty() || OutPutFile.empty() || !identity(Inputfile, a) || !identity(OutPutFile, b)) return VB_FALSE;
    return vb(a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
              a.nFileIndexLow == b.nFileIndexLow);
}

// True when a job could write its output at the path. A path with no file is
// tried for real (create, one blank, close, delete) and, after true, holds no
// file again; an existing file is only opened for writing and left exactly as
// it was, since it may be the job's input. A path the ANSI code page cannot
// carry exactly is false, so nothing is written under a substituted name.
VBool ZipClass::CheckOuPutFile(const std::wstring& Inputfile) {
    if (!ansiexact(Inputfile)) return VB_FALSE;
    DWORD attributes = GetFileAttributesW(Inputfile.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return vb(writableexisting(Inputfile, attributes));
    return vb(creatable(Inputfile));
}

} // namespace kelp
