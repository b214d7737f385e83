// The call bridge: every command reaches the engine's interface1 through one
// call with four word-sized values, the protocol's callengine (through
// CallWindowProcA on 32-bit Windows, directly with pointer-wide slots on
// 64-bit builds).
//
// Texts cross as fresh zero-terminated ANSI byte arrays owned by the call, so
// whatever the engine writes into them is the caller's to read back; the wide
// commands take their texts as zero-terminated UTF-16 instead, so that any
// path reaches the engine as it was written.
#include "zipclass.h"

#include "engine_protocol.h"
#include "internal.h"
#include "text.h"

namespace kelp {

namespace {

// One text argument: its ANSI bytes and a terminating zero. An empty text is
// the single zero byte.
std::vector<char> textarg(const std::wstring& s) {
    std::string a = toansi(s);
    std::vector<char> bytes(a.begin(), a.end());
    bytes.push_back('\0');
    return bytes;
}

// The value a text argument is passed as: the address of its first byte.
UINT_PTR address(std::vector<char>& bytes) { return reinterpret_cast<UINT_PTR>(bytes.data()); }

// A whole array read back, up to (not including) its first zero character.
// The conversion comes first and the cut second, over the array's full length,
// so text the engine wrote past its own terminator is never taken.
std::wstring readback(const std::vector<char>& bytes) {
    std::wstring s = fromansi(bytes.data(), bytes.size());
    size_t zero = s.find(L'\0');
    if (zero != std::wstring::npos) s.resize(zero);
    return s;
}

// Each form first checks the two fields Init fills, not LoadedFlag, and never
// loads anything itself: without a module, or without its entry, it shows the
// matching message box and answers 0 without calling the engine.
bool ready(HMODULE module, FARPROC entry) {
    if (!module) {
        showmessage(kLoadFailedText);
        return false;
    }
    if (!entry) {
        showmessage(kEntryMissingText);
        return false;
    }
    return true;
}

} // namespace

// Command and three texts; nothing is read back.
int32_t ZipClass::CallWindow(const std::wstring& string11, const std::wstring& string22,
                             const std::wstring& string33, const std::wstring& string44) {
    if (!ready(ModuleHandle, EntryPoint)) return 0;
    std::vector<char> word = textarg(string11), a = textarg(string22), b = textarg(string33), c = textarg(string44);
    return callengine(EntryPoint, word.data(), address(a), address(b), static_cast<LONG_PTR>(address(c)));
}

// Command and three numbers, passed unchanged.
int32_t ZipClass::CallWindowLONG(const std::wstring& string11, intptr_t string22, intptr_t string33,
                                 intptr_t string44) {
    if (!ready(ModuleHandle, EntryPoint)) return 0;
    std::vector<char> word = textarg(string11);
    return callengine(EntryPoint, word.data(), static_cast<UINT_PTR>(string22), static_cast<UINT_PTR>(string33),
                      static_cast<LONG_PTR>(string44));
}

int32_t ZipClass::CallWindowLONG(const CommandWord& word, intptr_t string22, intptr_t string33, intptr_t string44) {
    if (!ready(ModuleHandle, EntryPoint)) return 0;
    return callengine(EntryPoint, word.narrow, static_cast<UINT_PTR>(string22), static_cast<UINT_PTR>(string33),
                      static_cast<LONG_PTR>(string44));
}

// Command and two texts as buffers, and a number; afterwards all three texts
// are replaced by what their arrays hold, cut at the first zero. A buffer the
// engine writes into must be long enough already (300 blanks for the
// information commands).
int32_t ZipClass::CallWindow2(std::wstring& string11, std::wstring& string22, std::wstring& string33,
                              intptr_t string44) {
    if (!ready(ModuleHandle, EntryPoint)) return 0;
    std::vector<char> word = textarg(string11), a = textarg(string22), b = textarg(string33);
    int32_t result = callengine(EntryPoint, word.data(), address(a), address(b), static_cast<LONG_PTR>(string44));
    string11 = readback(word);
    string22 = readback(a);
    string33 = readback(b);
    return result;
}

// Command and two wide texts, each passed as the address of a fresh
// zero-terminated UTF-16 copy; nothing is read back. The command word itself
// stays 8-bit, as every word is.
int32_t ZipClass::CallWindowW(const std::wstring& string11, const std::wstring& string22,
                              const std::wstring& string33) {
    if (!ready(ModuleHandle, EntryPoint)) return 0;
    std::vector<char> word = textarg(string11);
    std::wstring a = string22, b = string33;  // each owns its terminating zero
    return callengine(EntryPoint, word.data(), reinterpret_cast<UINT_PTR>(a.c_str()),
                      reinterpret_cast<UINT_PTR>(b.c_str()), 0);
}

} // namespace kelp
