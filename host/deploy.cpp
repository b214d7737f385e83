// Deployment and loading of the engine module: the temporary folder, the
// folder and file operations Init uses, Init itself and Deinit.
//
// The deployed file is <temporary folder>KelpSoftware\ + kModuleFileName.
// The module checksum is the quick first test of a file found there: any
// difference deletes and rewrites it. What is loaded is decided byte for
// byte: the file is opened against writers and deletion, compared whole with
// the embedded engine, and held so until the loader has mapped it and
// interface1 has been found. A file that cannot be made the engine (held by
// another process, protected) is left alone, and the engine goes aside under
// a name of its own release and checksum in the same folder. A folder that
// others could change is never used (userfolder.cpp). Nothing here ever
// deletes a good file: it stays behind for the next process.
#include "zipclass.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine_protocol.h"
#include "internal.h"
#include "raii.h"
#include "settings.h"

namespace kelp {

namespace {

constexpr wchar_t kModuleFolder[] = L"KelpSoftware\\";
constexpr int32_t kFolderError = 70;

// True when a listing of exactly this path finds an ordinary file. Folders,
// and files marked hidden or system, are not counted, so that such a file is
// treated as absent and written over in place.
bool listedasfile(const std::wstring& path) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileW(path.c_str(), &fd));
    if (!find) return false;
    const DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    return (fd.dwFileAttributes & skipped) == 0;
}

// True when a listing inside the folder finds an entry, i.e. the folder
// exists. A file of that name has nothing inside it and gives false.
bool folderlisted(std::wstring folder) {
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileW((folder + L"*").c_str(), &fd));
    return static_cast<bool>(find);
}

// The handle of the file at path, open for reading with only readers let
// in, when its bytes are exactly the engine's; an empty owner for a file
// that differs in length or in any byte, for a folder, a device or a
// reparse point, and for a file that cannot be opened so.
UniqueHandle openverified(const std::wstring& path, const uint8_t* engine, size_t size) {
    if (isreparsepoint(path)) return UniqueHandle();
    UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info))
        return UniqueHandle();
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return UniqueHandle();
    if ((static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) != size) return UniqueHandle();
    std::vector<uint8_t> block(64 * 1024);
    for (size_t at = 0; at < size;) {
        const DWORD want = static_cast<DWORD>(size - at < block.size() ? size - at : block.size());
        DWORD got = 0;
        if (!ReadFile(file.get(), block.data(), want, &got, nullptr) || got != want ||
            std::memcmp(block.data(), engine + at, want) != 0)
            return UniqueHandle();
        at += want;
    }
    return file;
}

// The second name of this engine, beside the first in the same folder:
// kelpgzip150-<release>-<checksum>.kelp (the 64-bit stem likewise), so that
// engines of other releases or builds, which share the first name, never
// meet this one under the second.
std::wstring asidename(int32_t checksum) {
    std::wstring stem = kModuleFileName;
    const size_t dot = stem.rfind(L'.');
    const std::wstring extension = stem.substr(dot);
    stem.resize(dot);
    wchar_t hex[9];
    swprintf(hex, 9, L"%08X", static_cast<unsigned>(checksum));
    return stem + L"-" L"" KELPGZIP_VERSION L"-" + hex + extension;
}

} // namespace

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

// The temporary folder with a trailing backslash, in UTF-16 as the system
// keeps it, so that a folder whose name the ANSI code page cannot carry is
// reached like any other. When GetTempPathW fails the answer is 300 blanks and
// a backslash, and the deployment then fails to create its folder.
std::wstring ZipClass::GetTempPathString() {
    std::wstring path;
    DWORD n = GetTempPathW(0, nullptr);
    if (n > 0) {
        path.assign(n, L'\0');
        DWORD got = GetTempPathW(n, &path[0]);
        path.resize(got < n ? got : 0);
    }
    if (path.empty()) path.assign(300, L' ');
    if (path.back() != L'\\') path += L'\\';
    return path;
}

// Creates every level of the folder, one backslash-terminated prefix at a time
// (levels that exist already, and the drive root, just fail), and answers
// whether the folder exists afterwards.
VBool ZipClass::CreateNewDirectory(const std::wstring& NewDirectory) {
    std::wstring d = NewDirectory;
    if (d.empty() || d.back() != L'\\') d += L'\\';
    for (size_t p = 0; p < d.size(); ++p)
        if (d[p] == L'\\') CreateDirectoryW(d.substr(0, p + 1).c_str(), nullptr);
    return vb(folderlisted(NewDirectory));
}

// Writes resource ResNumber whole at the start of OutFile, creating the file
// when absent. An existing file is not shortened first: Init deletes a bad
// file before it calls this, and a hidden one of the same length is simply
// written over. Every failure is swallowed; the load that follows reports it.
void ZipClass::ExtractRes(const std::wstring& OutFile, int32_t ResNumber) {
    const uint8_t* data;
    size_t size;
    if (!ownresource(ResNumber, data, size)) return;
    UniqueHandle file(CreateFileW(OutFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written;
    WriteFile(file.get(), data, static_cast<DWORD>(size), &written, nullptr);
}

// One attempt to delete the file; a missing, loaded or protected file is left
// as it is and nothing is reported.
void ZipClass::KelpKill(const std::wstring& filename) { DeleteFileW(filename.c_str()); }

// The folder the engine is deployed to: <temporary folder>KelpSoftware\,
// created when absent, when it belongs to the user; otherwise the user's own
// folder inside it, named by the user's SID and created with rights for the
// user, SYSTEM and the administrators only. A junction or symbolic link in
// KelpSoftware's place, or an own folder that is not the user's either,
// raises HostError: someone else could point or change what is loaded.
std::wstring ZipClass::DeploymentFolder() {
    const std::wstring folder = GetTempPathString() + kModuleFolder;
    if (!CreateNewDirectory(folder))
        throw HostError{kFolderError, L"Unable to create the destination folder " + folder};
    if (userfolder(folder)) return folder;
    const std::wstring sid = usersidtext();
    if (isreparsepoint(folder) || sid.empty())
        throw HostError{kFolderError, L"The destination folder is not the user's own " + folder};
    const std::wstring own = folder + sid + L"\\";
    if (!folderlisted(own)) makeuserfolder(own);
    if (!userfolder(own)) throw HostError{kFolderError, L"The destination folder is not the user's own " + own};
    return own;
}

// Makes the file at path the embedded engine where it can and answers it
// opened verified (see openverified), or an empty owner. An absent file (or
// one the listing does not see) is written; a present one whose checksum
// differs, or that cannot be read for it, is deleted and written again; a
// file that passes the checksum but not the comparison gets the same once
// more. A file that resists all of that is left as it is.
UniqueHandle ZipClass::DeployAt(const std::wstring& path, const uint8_t* engine, size_t size) {
    if (!listedasfile(path)) {
        ExtractRes(path, kEngineResourceId);
    } else {
        bool same = false;
        try {
            same = ExtractResAdler32(kEngineResourceId) == Adler32file(path);
        } catch (const HostError&) {
        }
        if (!same) {
            KelpKill(path);
            ExtractRes(path, kEngineResourceId);
        }
    }
    UniqueHandle verified = openverified(path, engine, size);
    if (verified) return verified;
    KelpKill(path);
    ExtractRes(path, kEngineResourceId);
    return openverified(path, engine, size);
}

// Makes sure a deployed module file is exactly the embedded engine, loads it
// and finds interface1. Without fOrceinit a loaded object returns at once.
// When no file can be made the engine, under either name, or its folder
// cannot be had, HostError 5001 is raised; a failed load or lookup of the
// verified file shows a message box and returns normally with the object not
// loaded, so the next call retries the whole deployment.
void ZipClass::Init(VBool fOrceinit) {
    if (!fOrceinit && LoadedFlag) return;
    // Controls on several threads may all be first to need the engine: they
    // deploy it one at a time, so that none loads a file another is still
    // writing.
    static std::mutex deploying;
    std::lock_guard<std::mutex> hold(deploying);
    try {
        const uint8_t* engine = nullptr;
        size_t size = 0;
        const bool embedded = ownresource(kEngineResourceId, engine, size);
        ModulePath = GetTempPathString() + kModuleFolder + kModuleFileName;
        const std::wstring folder = DeploymentFolder();
        ModulePath = folder + kModuleFileName;
        UniqueHandle verified;
        if (embedded) verified = DeployAt(ModulePath, engine, size);
        if (!verified && embedded) {
            ModulePath = folder + asidename(Adler32(engine, size));
            verified = DeployAt(ModulePath, engine, size);
        }
        if (!verified) throw HostError{kUnexpectedError, L"No verified engine file"};

        // A forced Init on a loaded object takes one more loader reference,
        // as every successful load does. The verified handle stays open
        // until the loader has mapped the file and the entry is found.
        HMODULE module = LoadLibraryW(ModulePath.c_str());
        attach(module, module ? GetProcAddress(module, kEntryName) : nullptr);
        verified.reset();
        if (!ModuleHandle) {
            LoadedFlag = VB_FALSE;
            showmessage(kLoadFailedText);
            return;
        }
        if (!EntryPoint) {
            // The module stays loaded and ModuleHandle keeps it: nothing
            // else may release it while the object is not loaded.
            LoadedFlag = VB_FALSE;
            showmessage(kEntryMissingText);
            return;
        }
        LoadedFlag = VB_TRUE;
    } catch (...) {
        // Whatever went wrong (the folder, no verified file, memory), the
        // caller sees one error with the support address.
        throw HostError{kUnexpectedError,
                        std::wstring(L"Unexpected error , please contact the developer ") + SupportContactAddress};
    }
}

// Releases the one loader reference this object's last load took, and forgets
// the module so that a later call reaches the "not loaded" message instead of
// freed code. The deployed file stays. The caller makes sure no engine job
// runs: a job thread inside an unloaded module would crash.
void ZipClass::Deinit() {
    if (!LoadedFlag) return;
    if (ModuleHandle) FreeLibrary(ModuleHandle);
    attach(nullptr, nullptr);
    LoadedFlag = VB_FALSE;
}

} // namespace kelp
