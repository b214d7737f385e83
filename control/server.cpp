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
    if (guid == IID__KelpGzip || guid == IID__KelpGzip2 || guid == IID__KelpGzip3 || guid == IID__KelpGzip4) {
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

bool setvalue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    UniqueKey k;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, k.out(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(k.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// True when the class key exists in the registry view of the other width. On
// 32-bit Windows there is one view, in which the key was just removed.
bool otherwidthregistered(const std::wstring& key) {
    const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    UniqueKey k;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | other, k.out()) == ERROR_SUCCESS;
}

const wchar_t kClassName[] = L"KelpGzip Control";
const wchar_t CATID_ControlText[] = L"{40FC6ED4-2438-11CF-A3DB-080036F12502}";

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

// Writes the class, its ProgID, the control's keys and the type library.
STDAPI DllUnregisterServer();

namespace {

const SYSKIND kPlatform = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

// Earlier minor versions of this library, as a previous build registered
// them: a newer file registered over it replaces them instead of leaving
// their entries behind.
void unregisteroldlibraries() {
    for (WORD minor = 0; minor < kLibMinor; ++minor)
        UnRegisterTypeLib(LIBID_KelpGZip150a, kLibMajor, minor, 0x409, kPlatform);
}

} // namespace

STDAPI DllRegisterServer() {
    std::wstring path = server::modulepath();
    std::wstring clsid = guidtext(CLSID_KelpGzip), key = L"CLSID\\" + clsid;
    wchar_t status[16];
    wsprintfW(status, L"%lu", static_cast<unsigned long>(kMiscStatus));
    wchar_t version[16];
    wsprintfW(version, L"%u.%u", kLibMajor, kLibMinor);
    bool ok = setvalue(HKEY_CLASSES_ROOT, key, nullptr, kClassName) &&
              setvalue(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr, path) &&
              setvalue(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
              setvalue(HKEY_CLASSES_ROOT, key + L"\\ProgID", nullptr, kProgId) &&
              setvalue(HKEY_CLASSES_ROOT, key + L"\\VersionIndependentProgID", nullptr, kProgId) &&
              setvalue(HKEY_CLASSES_ROOT, key + L"\\Control", nullptr, L"") &&
              setvalue(HKEY_CLASSES_ROOT, key + L"\\ToolboxBitmap32", nullptr,
                       path + L", " + std::to_wstring(IDB_TOOLBOX)) &&
              setvalue(HKEY_CLASSES_ROOT, key + L"\\MiscStatus", nullptr, L"0") &&
              setvalue(HKEY_CLASSES_ROOT, key + L"\\MiscStatus\\1", nullptr, status) &&
              setvalue(HKEY_CLASSES_ROOT, key + L"\\TypeLib", nullptr, guidtext(LIBID_KelpGZip150a)) &&
              setvalue(HKEY_CLASSES_ROOT, key + L"\\Version", nullptr, version) &&
              setvalue(HKEY_CLASSES_ROOT, key + L"\\Implemented Categories\\" + CATID_ControlText, nullptr, L"") &&
              setvalue(HKEY_CLASSES_ROOT, kProgId, nullptr, kClassName) &&
              setvalue(HKEY_CLASSES_ROOT, std::wstring(kProgId) + L"\\CLSID", nullptr, clsid);
    if (!ok) {
        DllUnregisterServer();
        return SELFREG_E_CLASS;
    }
    unregisteroldlibraries();
    ComPtr<ITypeLib> lib;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.out());
    if (SUCCEEDED(hr)) hr = RegisterTypeLib(lib.get(), const_cast<LPOLESTR>(path.c_str()), nullptr);
    if (FAILED(hr)) {
        DllUnregisterServer();
        return SELFREG_E_TYPELIB;
    }
    return S_OK;
}

// Removes what registration wrote; keys that are already gone are fine. On
// 64-bit Windows each width has its own CLSID key but both share the ProgID,
// so the ProgID goes only when the other width's class is not registered.
STDAPI DllUnregisterServer() {
    std::wstring key = L"CLSID\\" + guidtext(CLSID_KelpGzip);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    if (!otherwidthregistered(key + L"\\InprocServer32")) RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
    UnRegisterTypeLib(LIBID_KelpGZip150a, kLibMajor, kLibMinor, 0x409, kPlatform);
    unregisteroldlibraries();
    return S_OK;
}
