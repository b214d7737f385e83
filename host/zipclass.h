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

// The module checksum's two moduli: s1 is kept at most kChecksumM1, s2 at most
// kChecksumM2, so that s2 * 65536 + s1 stays a positive 32-bit number.
constexpr int32_t kChecksumM1 = 65521;
constexpr int32_t kChecksumM2 = 32749;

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

    // Path checks.
    VBool CheckForEquality(const std::wstring& Inputfile, const std::wstring& OutPutFile);
    VBool CheckForEmpty(const std::wstring& Inputfile);
    VBool CheckInputFile(const std::wstring& Inputfile);
    VBool CheckOuPutFile(const std::wstring& Inputfile);
    VBool SameFile(const std::wstring& Inputfile, const std::wstring& OutPutFile);

    const std::wstring& modulePath() const { return ModulePath; }

private:
    friend struct ZipClassProbe;  // the host's tests reach the entry fields

    VBool LoadedFlag = VB_FALSE;
    HMODULE ModuleHandle = nullptr;
    FARPROC EntryPoint = nullptr;
    std::wstring ModulePath;
};

// Conversions between the control's wide text and 8-bit text in the system's
// default ANSI code page.
std::string toansi(const std::wstring& s);
std::wstring fromansi(const char* s, size_t n);

} // namespace kelp
