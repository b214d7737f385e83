// Deployment and loading of the engine module: the temporary folder, the
// folder and file operations Init uses, Init itself and Deinit.
//
// The deployed file is <temporary folder>KelpSoftware\ + kModuleFileName. It is
// trusted only when its module checksum equals the embedded resource's; any
// difference deletes and rewrites it. Nothing here ever deletes a good file:
// it stays behind for the next process.
#include "zipclass.h"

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

// Makes sure the deployed module file equals the embedded engine, loads it and
// finds interface1. Without fOrceinit a loaded object returns at once. Errors
// while preparing the file raise HostError 5001; a failed load or lookup shows
// a message box and returns normally with the object not loaded, so the next
// call retries the whole deployment.
void ZipClass::Init(VBool fOrceinit) {
    if (!fOrceinit && LoadedFlag) return;
    // Controls on several threads may all be first to need the engine: they
    // deploy it one at a time, so that none loads a file another is still
    // writing.
    static std::mutex deploying;
    std::lock_guard<std::mutex> hold(deploying);
    try {
        ModulePath = GetTempPathString() + kModuleFolder + kModuleFileName;
        if (!listedasfile(ModulePath)) {
            std::wstring folder = GetTempPathString() + kModuleFolder;
            if (!CreateNewDirectory(folder))
                throw HostError{kFolderError, L"Unable to create the destination folder " + folder};
            ExtractRes(ModulePath, kEngineResourceId);
        } else if (ExtractResAdler32(kEngineResourceId) != Adler32file(ModulePath)) {
            KelpKill(ModulePath);
            ExtractRes(ModulePath, kEngineResourceId);
        }

        // A forced Init on a loaded object takes one more loader reference,
        // as every successful load does.
        HMODULE module = LoadLibraryW(ModulePath.c_str());
        attach(module, module ? GetProcAddress(module, kEntryName) : nullptr);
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
        // Whatever went wrong (the folder error above, a checksum read,
        // memory), the caller sees one error with the support address.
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
