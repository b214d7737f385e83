// The path checks the control runs before it starts a job. Each answers a
// 16-bit boolean, shows nothing and raises nothing; every failure is false.
// None of them changes a file that exists: the output path may name the job's
// input through a differently written path. The file checks take the path in
// its long form (LongPathForm), as the job will be given it, so that they test
// the file the job will open at any length.
#include "zipclass.h"

#include "internal.h"
#include "outputfile.h"
#include "raii.h"

#include <algorithm>

namespace kelp {

namespace {

// The string in upper case by the system's rules (not only A to Z).
std::wstring upper(std::wstring s) {
    if (!s.empty()) CharUpperBuffW(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What kind of thing an existing path opens: FILE_TYPE_DISK for files and
// folders, FILE_TYPE_CHAR or FILE_TYPE_PIPE for devices (COM1, AUX, CON, NUL,
// pipes), FILE_TYPE_UNKNOWN when nothing opens. No access is asked for, so
// neither a device nor a file held by another party is read or disturbed.
// When nothing opens and missing is given, it tells whether the reason was
// that no such file exists.
DWORD filetype(const std::wstring& path, bool* missing = nullptr) {
    UniqueHandle h(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr));
    if (missing) *missing = !h && GetLastError() == ERROR_FILE_NOT_FOUND;
    return h ? GetFileType(h.get()) : FILE_TYPE_UNKNOWN;
}

// True when the path names the null device, however it is written ("NUL",
// "nul", "C:\folder\NUL", "\\.\NUL"): GetFullPathNameW turns every
// spelling of a reserved device name into its "\\.\" form.
bool nulldevice(const std::wstring& path) {
    wchar_t full[16];
    DWORD n = GetFullPathNameW(path.c_str(), 16, full, nullptr);
    return n > 0 && n < 16 && CompareStringOrdinal(full, static_cast<int>(n), L"\\\\.\\NUL", -1, TRUE) == CSTR_EQUAL;
}

// An existing file passes when it can be opened for writing; it is opened
// without truncation and closed without a byte written, so neither its
// contents nor its time stamps change. A folder, or a file another process
// holds exclusively, fails. A read-only file fails on its attribute, before
// any open: a privileged account (root under Wine) could open it anyway. A
// hidden or system file fails too: the job recreates its output, and Windows
// refuses to create over such a file unless the same attributes are asked for.
bool writableexisting(const std::wstring& path, DWORD attributes) {
    if (attributes & (kelp::kRefusedOutputAttributes | FILE_ATTRIBUTE_DIRECTORY)) return false;
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
}

// Where no file exists: create it, write one blank, close and delete it.
// CREATE_NEW makes sure the file written and deleted is the one created here;
// a file that appeared meanwhile is tested as an existing one instead. The
// file is opened to be deleted on close, so that the system deletes it even
// when this process is ended before the close: no start leaves a file under
// the output's name. Opening it so needs the right to delete, which the job
// needs as well (it renames its file into place).
bool creatable(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file) {
        if (GetLastError() != ERROR_FILE_EXISTS) return false;
        DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && writableexisting(path, attributes);
    }
    DWORD written = 0;
    bool ok = WriteFile(file.get(), " ", 1, &written, nullptr) && written == 1;
    return CloseHandle(file.release()) && ok;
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

// True when the path names a disk file whose length can be taken and whose
// first min(length, 255) bytes can be read; an empty file reads nothing and
// passes. Nothing beyond those bytes is touched, so a multi-megabyte input
// costs no more than a small one. A device (COM1, AUX, CON, NUL, a pipe) is
// false before anything is read from it: a job's first read there could wait
// for ever, out of reach of cancel.
VBool ZipClass::CheckInputFile(const std::wstring& Inputfile) {
    const std::wstring path = LongPathForm(Inputfile);
    if (path.empty() || filetype(path) != FILE_TYPE_DISK) return VB_FALSE;
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return VB_FALSE;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file.get(), &length)) return VB_FALSE;
    char head[255];
    DWORD want = static_cast<DWORD>(std::min<LONGLONG>(length.QuadPart, sizeof head)), got = 0;
    if (want > 0 && !ReadFile(file.get(), head, want, &got, nullptr)) return VB_FALSE;
    return VB_TRUE;
}

// True when both paths name one existing file, however differently they are
// written ("." parts, short names, another case, links): a job would then
// overwrite its own input. The output is looked at first: usually it does not
// exist yet, and then the input need not be opened at all.
VBool ZipClass::SameFile(const std::wstring& Inputfile, const std::wstring& OutPutFile) {
    auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
        UniqueHandle file(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return file && GetFileInformationByHandle(file.get(), &info);
    };
    BY_HANDLE_FILE_INFORMATION a, b;
    if (Inputfile.empty() || OutPutFile.empty() || !identity(LongPathForm(OutPutFile), b) ||
        !identity(LongPathForm(Inputfile), a))
        return VB_FALSE;
    return vb(a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
              a.nFileIndexLow == b.nFileIndexLow);
}

// True when a job could write its output at the path and finish. A path with
// no file is tried for real (create, one blank, close, delete) and, after
// true, holds no file again; an existing file is only opened for writing and
// left exactly as it was, since it may be the job's input. The null device is
// true without a byte written (decompressing to it tests a file); every other
// device is false, before anything is written to it.
VBool ZipClass::CheckOuPutFile(const std::wstring& Inputfile) {
    if (Inputfile.empty()) return VB_FALSE;
    if (nulldevice(Inputfile)) return VB_TRUE;
    const std::wstring path = LongPathForm(Inputfile);
    bool missing = false;
    DWORD type = filetype(path, &missing);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_UNKNOWN) return VB_FALSE;
    // A name the open has just found missing needs no second look-up; should
    // it appear meanwhile, creatable's CREATE_NEW sees it and tests it as an
    // existing file.
    if (missing) return vb(creatable(path));
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return vb(writableexisting(path, attributes));
    return vb(creatable(path));
}

} // namespace kelp
