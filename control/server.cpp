// The in-process server: its entry points, the class factory, the type
// library it carries, and self-registration.
#include <comcat.h>

#include <mutex>
#include <string>

#include "control.h"
#include "resource.h"

namespace kelp {

namespace server {

HINSTANCE module = nullptr;
LONG locks = 0;

void lock() { InterlockedIncrement(&locks); }
void unlock() { InterlockedDecrement(&locks); }

std::wstring modulepath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The type library embedded in this file, loaded once and kept. Objects in
// several apartments may ask at once, so the first load happens under a lock;
// a load that fails is tried again by the next call.
HRESULT library(ITypeLib** out) {
    static std::mutex guard;
    static ITypeLib* lib = nullptr;
    std::lock_guard<std::mutex> lock(guard);
    if (!lib) {
        HRESULT hr = LoadTypeLibEx(modulepath().c_str(), REGKIND_NONE, &lib);
        if (FAILED(hr)) return hr;
    }
    *out = lib;
    lib->AddRef();
    return S_OK;
}

// The type information for guid; for a dual interface, its virtual-table
// half, which is what Invoke calls through.
HRESULT typeinfo(REFGUID guid, ITypeInfo** out) {
    ComPtr<ITypeLib> lib;
    HRESULT hr = library(lib.out());
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> info;
    hr = lib->GetTypeInfoOfGuid(guid, info.out());
    if (FAILED(hr)) return hr;
    if (guid == IID__KelpGzip || guid == IID__KelpGzip2 || guid == IID__KelpGzip3 || guid == IID__KelpGzip4 ||
        guid == IID__KelpGzip5) {
        HREFTYPE ref;
        if (SUCCEEDED(info->GetRefTypeOfImplType(-1, &ref))) return info->GetRefTypeInfo(ref, out);
    }
    *out = info.detach();
    return S_OK;
}

} // namespace server

namespace {

class Factory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return KelpGzip::create(riid, out);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        lock ? server::lock() : server::unlock();
        return S_OK;
    }
};

Factory factory;

std::wstring guidtext(REFGUID g) {
    wchar_t s[40];
    StringFromGUID2(g, s, 40);
    return s;
}

} // namespace

} // namespace kelp

using namespace kelp;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        server::module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_KelpGzip) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, out);
}

STDAPI DllCanUnloadNow() { return server::locks == 0 ? S_OK : S_FALSE; }

// The per-user type library calls, which the SDK headers of some toolchains
// do not declare.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* lib, OLECHAR* path, OLECHAR* helpdir);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);

namespace {

const SYSKIND kPlatform = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

// Where one registration goes: the machine's classes (HKEY_CLASSES_ROOT,
// which writes to HKLM\Software\Classes and needs an administrator) or the
// current user's (HKCU\Software\Classes, which COM reads first for an
// unelevated process). A 32-bit control's class keys land, in either,
// where registry redirection puts a 32-bit process's classes on 64-bit
// Windows: each width's clients find their own.
class Scope {
public:
    static Scope machine() { return Scope(HKEY_CLASSES_ROOT, false); }
    static Scope user() {
        Scope s(nullptr, true);
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            s.own_.out(), nullptr) == ERROR_SUCCESS)
            s.root_ = s.own_.get();
        return s;
    }
    HKEY root() const { return root_; }

    HRESULT registerlibrary(ITypeLib* lib, const std::wstring& path) const {
        LPOLESTR p = const_cast<LPOLESTR>(path.c_str());
        if (!user_) return RegisterTypeLib(lib, p, nullptr);
        Mapped mapped(root_);
        return RegisterTypeLibForUser(lib, p, nullptr);
    }
    // This width's entry of the library's version minor; absent is fine.
    void unregisterlibrary(WORD minor) const {
        if (!user_) {
            UnRegisterTypeLib(LIBID_KelpGZip150a, kLibMajor, minor, 0x409, kPlatform);
            return;
        }
        Mapped mapped(root_);
        UnRegisterTypeLibForUser(LIBID_KelpGZip150a, kLibMajor, minor, 0x409, kPlatform);
    }

private:
    Scope(HKEY root, bool user) : root_(root), user_(user) {}

    // The per-user type library calls write under the user's classes. Some
    // implementations write through HKEY_CLASSES_ROOT instead, that is, for
    // the whole machine; with HKEY_CLASSES_ROOT mapped onto the user's
    // classes for the length of the call, the library lands beside the class
    // either way, and nothing reaches the machine's classes.
    struct Mapped {
        explicit Mapped(HKEY classes) { RegOverridePredefKey(HKEY_CLASSES_ROOT, classes); }
        ~Mapped() { RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr); }
    };

    HKEY root_;
    bool user_;
    UniqueKey own_;
};

bool setvalue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    UniqueKey k;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, k.out(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(k.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// One value that registration writes: its key under the classes root, its
// name (null for the key's default value) and its data.
struct Entry {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
};

std::wstring classkey() { return L"CLSID\\" + guidtext(CLSID_KelpGzip); }

// Every value of the class and its ProgID, for the control at path; the
// type library and its interfaces are registered by the system's calls.
std::vector<Entry> classentries(const std::wstring& path) {
    const std::wstring key = classkey(), clsid = guidtext(CLSID_KelpGzip);
    wchar_t status[16];
    wsprintfW(status, L"%lu", static_cast<unsigned long>(kMiscStatus));
    wchar_t version[16];
    wsprintfW(version, L"%u.%u", kLibMajor, kLibMinor);
    return {
        {key, nullptr, kClassName},
        {key + L"\\InprocServer32", nullptr, path},
        {key + L"\\InprocServer32", L"ThreadingModel", kThreadingModel},
        {key + L"\\ProgID", nullptr, kProgId},
        {key + L"\\VersionIndependentProgID", nullptr, kProgId},
        {key + L"\\Control", nullptr, L""},
        {key + L"\\ToolboxBitmap32", nullptr, path + L", " + std::to_wstring(IDB_TOOLBOX)},
        {key + L"\\MiscStatus", nullptr, L"0"},
        {key + L"\\MiscStatus\\1", nullptr, status},
        {key + L"\\TypeLib", nullptr, guidtext(LIBID_KelpGZip150a)},
        {key + L"\\Version", nullptr, version},
        {key + L"\\Implemented Categories\\" + kCatidControl, nullptr, L""},
        {kProgId, nullptr, kClassName},
        {std::wstring(kProgId) + L"\\CLSID", nullptr, clsid},
    };
}

// True when the class key exists in the registry view of the other width,
// under the same root. On 32-bit Windows there is one view, in which the
// key was just removed.
bool otherwidthregistered(HKEY root) {
    const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    UniqueKey k;
    return RegOpenKeyExW(root, (classkey() + L"\\InprocServer32").c_str(), 0, KEY_READ | other, k.out()) ==
           ERROR_SUCCESS;
}

// Removes what registerin wrote; keys that are already gone are fine. On
// 64-bit Windows each width has its own CLSID key but both share the ProgID,
// so the ProgID goes only when the other width's class is not registered.
// Earlier minor versions of the library, as a previous build registered
// them, go too.
HRESULT unregisterin(const Scope& scope) {
    if (!scope.root()) return SELFREG_E_CLASS;
    RegDeleteTreeW(scope.root(), classkey().c_str());
    if (!otherwidthregistered(scope.root())) RegDeleteTreeW(scope.root(), kProgId);
    for (WORD minor = 0; minor <= kLibMinor; ++minor) scope.unregisterlibrary(minor);
    return S_OK;
}

// Writes the class, its ProgID, the control's keys and the type library
// under the scope's root; on any failure it removes what it wrote.
HRESULT registerin(const Scope& scope) {
    if (!scope.root()) return SELFREG_E_CLASS;
    const std::wstring path = server::modulepath();
    for (const Entry& e : classentries(path)) {
        if (!setvalue(scope.root(), e.key, e.name, e.value)) {
            unregisterin(scope);
            return SELFREG_E_CLASS;
        }
    }
    // A newer file registered over an older one replaces its library's
    // entries instead of leaving them behind.
    for (WORD minor = 0; minor < kLibMinor; ++minor) scope.unregisterlibrary(minor);
    ComPtr<ITypeLib> lib;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.out());
    if (SUCCEEDED(hr)) hr = scope.registerlibrary(lib.get(), path);
    if (FAILED(hr)) {
        unregisterin(scope);
        return SELFREG_E_TYPELIB;
    }
    return S_OK;
}

} // namespace

// For all users: the machine's classes.
STDAPI DllRegisterServer() { return registerin(Scope::machine()); }
STDAPI DllUnregisterServer() { return unregisterin(Scope::machine()); }

// For the current user alone, without administrator rights: what
// "regsvr32 /n /i:user" calls, and "regsvr32 /u /n /i:user" to remove it.
// The same keys as DllRegisterServer, under HKCU\Software\Classes, and
// nothing under HKLM. Any command line but "user" changes nothing.
STDAPI DllInstall(BOOL install, LPCWSTR cmdline) {
    if (!cmdline || _wcsicmp(cmdline, L"user") != 0) return E_INVALIDARG;
    Scope scope = Scope::user();
    return install ? registerin(scope) : unregisterin(scope);
}
