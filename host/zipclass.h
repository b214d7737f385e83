// ZipClass, the engine host: deploys the embedded engine module to the
// temporary folder, verifies it with the module checksum, loads and releases
// it, carries every command into its entry interface1, and checks paths
// before a job. One object per control; all operations run on the control's
// thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_protocol.h"
#include "raii.h"

namespace kelp {

// 16-bit booleans as the control uses them: true is -1, false 0; any non-zero
// value read counts as true.
typedef int16_t VBool;
constexpr VBool VB_TRUE = -1;
constexpr VBool VB_FALSE = 0;
inline VBool vb(bool b) { return b ? VB_TRUE : VB_FALSE; }

// An error raised to the caller of the host, with number and description
// (5001 when the engine file cannot be prepared).
struct HostError {
    int32_t number;
    std::wstring description;
};

constexpr int32_t kEngineResourceId = 1;
constexpr int32_t kUnexpectedError = 5001;

class ZipClass {
public:
    ZipClass() = default;
    ZipClass(const ZipClass&) = delete;
    ZipClass& operator=(const ZipClass&) = delete;

    // Deployment and loading.
    void Init(VBool fOrceinit);  // throws HostError 5001
    VBool IsLoaded() const { return LoadedFlag; }
    void Deinit();
    std::wstring GetTempPathString();
    VBool CreateNewDirectory(const std::wstring& NewDirectory);
    void ExtractRes(const std::wstring& OutFile, int32_t ResNumber);
    void KelpKill(const std::wstring& filename);
    std::wstring DeploymentFolder();  // throws HostError
    UniqueHandle DeployAt(const std::wstring& path, const uint8_t* engine, size_t size);

    // Module checksum.
    static int32_t Adler32(const uint8_t* gData, size_t count);
    static int32_t Adler32(const std::vector<uint8_t>& gData) { return Adler32(gData.data(), gData.size()); }
    int32_t Adler32file(const std::wstring& Inputfile);  // throws HostError on a read failure
    int32_t ExtractResAdler32(int32_t ResNumber);
    static int32_t SetHILOword(int32_t Loword, int32_t Hiword);

    // Call bridge.
    int32_t CallWindow(const std::wstring& string11, const std::wstring& string22, const std::wstring& string33,
                       const std::wstring& string44);
    int32_t CallWindowLONG(const std::wstring& string11, intptr_t string22, intptr_t string33, intptr_t string44);
    int32_t CallWindow2(std::wstring& string11, std::wstring& string22, std::wstring& string33, intptr_t string44);
    int32_t CallWindowW(const std::wstring& string11, const std::wstring& string22, const std::wstring& string33);
    // CallWindowLONG for one of the protocol's words, which goes to the
    // engine as the protocol spells it, with no conversion on the way.
    int32_t CallWindowLONG(const CommandWord& word, intptr_t string22, intptr_t string33, intptr_t string44);

    // Path checks.
    VBool CheckForEquality(const std::wstring& Inputfile, const std::wstring& OutPutFile);
    VBool CheckForEmpty(const std::wstring& Inputfile);
    VBool CheckInputFile(const std::wstring& Inputfile);
    VBool CheckOuPutFile(const std::wstring& Inputfile);
    VBool SameFile(const std::wstring& Inputfile, const std::wstring& OutPutFile);

    const std::wstring& modulePath() const { return ModulePath; }
    // The loaded module; null before Init has loaded it.
    HMODULE moduleHandle() const { return LoadedFlag != VB_FALSE ? ModuleHandle : nullptr; }

protected:
    // The two fields the bridge calls through, set as a load leaves them but
    // without marking the object loaded. Init fills them this way; a derived
    // class (the host's tests) can put its own procedure in interface1's
    // place, or a module without an entry.
    void attach(HMODULE module, FARPROC entry) {
        ModuleHandle = module;
        EntryPoint = entry;
    }

private:
    VBool LoadedFlag = VB_FALSE;
    // A raw handle, not an owner: the module must outlive this object while
    // a job thread still runs inside it (the control's teardown leaves a
    // running job loaded), so only Deinit, told that no job runs, frees it.
    HMODULE ModuleHandle = nullptr;
    FARPROC EntryPoint = nullptr;
    std::wstring ModulePath;
};

// The path as the wide file functions need it at any length: as given while
// its full form is shorter than MAX_PATH, otherwise full and in the "\\?\"
// (or "\\?\UNC\") form. In longpath.cpp.
std::wstring LongPathForm(const std::wstring& path);

} // namespace kelp
