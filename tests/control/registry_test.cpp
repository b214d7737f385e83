// What registration leaves in the registry and what the type library says.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <map>
#include <string>
#include <vector>

#include "kelpgzip_iface.h"
#include "kelpgzip_version.h"
#include "raii.h"

using kelp::ComPtr;

#ifdef _WIN64
const wchar_t kTypeLibPlatform[] = L"\\1.4\\409\\win64";
#else
const wchar_t kTypeLibPlatform[] = L"\\1.4\\409\\win32";
#endif

namespace {

std::wstring guidtext(REFGUID g) {
    wchar_t s[40];
    StringFromGUID2(g, s, 40);
    return s;
}

// The default value (or the named one) of a key, or "<absent>".
std::wstring regvalue(const std::wstring& key, const wchar_t* name = nullptr) {
    wchar_t buf[1024];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return L"<absent>";
    return buf;
}

std::wstring ocxpath() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s = path;
    return s.substr(0, s.find_last_of(L'\\') + 1) + L"kelpgzips150.ocx";
}

void expect_registered(const std::wstring& ocx) {
    std::wstring key = L"CLSID\\" + guidtext(kelp::CLSID_KelpGzip);
    EXPECT_EQ(_wcsicmp(regvalue(key + L"\\InprocServer32").c_str(), ocx.c_str()), 0);
    EXPECT_EQ(regvalue(key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(regvalue(key + L"\\ProgID"), kelp::kProgId);
    EXPECT_EQ(regvalue(key + L"\\Control"), L"");
    EXPECT_EQ(regvalue(key + L"\\MiscStatus\\1"), L"132497");
    EXPECT_EQ(regvalue(key + L"\\TypeLib"), guidtext(kelp::LIBID_KelpGZip150a));
    EXPECT_EQ(regvalue(key + L"\\Version"), L"1.4");
    EXPECT_NE(regvalue(key + L"\\ToolboxBitmap32"), L"<absent>");
    EXPECT_EQ(regvalue(key + L"\\Implemented Categories\\{40FC6ED4-2438-11CF-A3DB-080036F12502}"), L"");
    // No safe-for-scripting or safe-for-initialising category.
    EXPECT_EQ(regvalue(key + L"\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"), L"<absent>");
    EXPECT_EQ(regvalue(key + L"\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"), L"<absent>");
    EXPECT_EQ(regvalue(std::wstring(kelp::kProgId) + L"\\CLSID"), guidtext(kelp::CLSID_KelpGzip));
    // A client that asks for 1.0 to 1.3 is given 1.4, which has everything they had.
    for (WORD minor : {0, 1, 2, 3, 4}) {
        ITypeLib* lib = nullptr;
        EXPECT_EQ(LoadRegTypeLib(kelp::LIBID_KelpGZip150a, 1, minor, 0x409, &lib), S_OK) << minor;
        if (!lib) continue;
        TLIBATTR* la;
        lib->GetLibAttr(&la);
        EXPECT_EQ(la->wMajorVerNum, 1);
        EXPECT_EQ(la->wMinorVerNum, 4);
        lib->ReleaseTLibAttr(la);
        lib->Release();
    }
    for (const wchar_t* old : {L"\\1.0", L"\\1.1", L"\\1.2", L"\\1.3"})
        EXPECT_EQ(regvalue(L"TypeLib\\" + guidtext(kelp::LIBID_KelpGZip150a) + old), L"<absent>");
    // Every dual interface is marshalled as an automation interface.
    for (REFIID iid : {kelp::IID__KelpGzip, kelp::IID__KelpGzip2, kelp::IID__KelpGzip3, kelp::IID__KelpGzip4,
                        kelp::IID__KelpGzip5})
        EXPECT_EQ(regvalue(L"Interface\\" + guidtext(iid) + L"\\TypeLib"), guidtext(kelp::LIBID_KelpGZip150a));
    EXPECT_EQ(_wcsicmp(regvalue(L"TypeLib\\" + guidtext(kelp::LIBID_KelpGZip150a) + kTypeLibPlatform).c_str(),
                       ocx.c_str()),
              0);
}

// The build's control and its registration entry points.
struct Server {
    kelp::UniqueModule ocx{LoadLibraryW(ocxpath().c_str())};
    HRESULT(STDAPICALLTYPE* reg)() = reinterpret_cast<decltype(reg)>(entry("DllRegisterServer"));
    HRESULT(STDAPICALLTYPE* unreg)() = reinterpret_cast<decltype(unreg)>(entry("DllUnregisterServer"));
    HRESULT(STDAPICALLTYPE* install)(BOOL, LPCWSTR) = reinterpret_cast<decltype(install)>(entry("DllInstall"));

    FARPROC entry(const char* name) const { return ocx ? GetProcAddress(ocx.get(), name) : nullptr; }
};

// Unregistering removes every key; registering again restores them.
TEST(Registration, UnregisterThenRegisterAgain) {
    CoInitialize(nullptr);
    Server server;
    ASSERT_TRUE(server.reg && server.unreg);
    auto reg = server.reg, unreg = server.unreg;
    expect_registered(ocxpath());  // as regsvr32 left it
    ASSERT_EQ(unreg(), S_OK);
    EXPECT_EQ(regvalue(L"CLSID\\" + guidtext(kelp::CLSID_KelpGzip)), L"<absent>");
    // The other width's build may stay registered beside this one: the
    // ProgID both widths share stays exactly while its class does, and only
    // this width's type library entry must be gone.
    const REGSAM otherview = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    HKEY other;
    bool otherwidth = RegOpenKeyExW(HKEY_CLASSES_ROOT,
                                    (L"CLSID\\" + guidtext(kelp::CLSID_KelpGzip) + L"\\InprocServer32").c_str(), 0,
                                    KEY_READ | otherview, &other) == ERROR_SUCCESS;
    if (otherwidth) RegCloseKey(other);
    if (otherwidth) EXPECT_NE(regvalue(kelp::kProgId), L"<absent>");
    else EXPECT_EQ(regvalue(kelp::kProgId), L"<absent>");
    EXPECT_EQ(regvalue(L"TypeLib\\" + guidtext(kelp::LIBID_KelpGZip150a) + kTypeLibPlatform), L"<absent>");
    ASSERT_EQ(reg(), S_OK);
    expect_registered(ocxpath());
    CoUninitialize();
}

// A registry tree as text: each key (its path in lower case, since the
// registry ignores case) with "\" and each of its values as "path:name"
// with its data. Under a type library's version key only this width's
// platform is read: the other width registers its own beside it.
typedef std::map<std::wstring, std::wstring> Tree;

void readtree(HKEY root, const std::wstring& path, Tree& out) {
    HKEY k;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return;
    std::wstring lower = path;
    for (wchar_t& c : lower) c = towlower(c);
    out[lower + L"\\"] = L"";
    wchar_t name[256];
    BYTE data[2048];
    for (DWORD i = 0;; ++i) {
        DWORD n = 256, size = sizeof data, type;
        if (RegEnumValueW(k, i, name, &n, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        std::wstring text = type == REG_SZ ? std::wstring(reinterpret_cast<wchar_t*>(data))
                                           : L"<type " + std::to_wstring(type) + L">";
        // The library's version key is one for both widths, and its HELPDIR
        // stays the folder of the width that registered first.
        if (lower.size() > 8 && lower.compare(lower.size() - 8, 8, L"\\helpdir") == 0) text = L"<a control's folder>";
        out[lower + L":" + name] = text;
    }
    const wchar_t* other = sizeof(void*) == 8 ? L"win32" : L"win64";
    for (DWORD i = 0;; ++i) {
        DWORD n = 256;
        if (RegEnumKeyExW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (_wcsicmp(name, other) == 0) continue;
        readtree(root, path + L"\\" + name, out);
    }
    RegCloseKey(k);
}

// Everything registration writes, as read under root (HKLM or HKCU's
// Software\Classes, in this width's registry view): the class, the ProgID,
// this width's type library and every interface the library holds.
Tree registration(HKEY base) {
    std::wstring root = L"Software\\Classes\\";
    Tree t;
    readtree(base, root + L"CLSID\\" + guidtext(kelp::CLSID_KelpGzip), t);
    readtree(base, root + kelp::kProgId, t);
    ITypeLib* lib;
    if (LoadTypeLibEx(ocxpath().c_str(), REGKIND_NONE, &lib) != S_OK) return t;
    TLIBATTR* la;
    lib->GetLibAttr(&la);
    wchar_t version[16];
    wsprintfW(version, L"%x.%x", la->wMajorVerNum, la->wMinorVerNum);
    lib->ReleaseTLibAttr(la);
    readtree(base, root + L"TypeLib\\" + guidtext(kelp::LIBID_KelpGZip150a) + L"\\" + version, t);
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        TYPEKIND kind;
        ITypeInfo* ti;
        if (lib->GetTypeInfoType(i, &kind) != S_OK || kind == TKIND_COCLASS || lib->GetTypeInfo(i, &ti) != S_OK)
            continue;
        TYPEATTR* ta;
        ti->GetTypeAttr(&ta);
        readtree(base, root + L"Interface\\" + guidtext(ta->guid), t);
        ti->ReleaseTypeAttr(ta);
        ti->Release();
    }
    lib->Release();
    return t;
}

// What differs between two trees, a line for each key or value.
std::wstring differences(const Tree& a, const Tree& b) {
    std::wstring d;
    for (auto& kv : a) {
        auto it = b.find(kv.first);
        if (it == b.end()) d += L"only in the first: " + kv.first + L" = " + kv.second + L"\n";
        else if (it->second != kv.second) d += L"differs: " + kv.first + L": " + kv.second + L" / " + it->second + L"\n";
    }
    for (auto& kv : b)
        if (!a.count(kv.first)) d += L"only in the second: " + kv.first + L" = " + kv.second + L"\n";
    return d;
}

std::string narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
    return s;
}

// "regsvr32 /n /i:user" writes, under the user's classes, exactly what
// DllRegisterServer writes under the machine's, value for value, and
// nothing under the machine's; "/u /n /i:user" removes all of it. Any other
// command line is refused and changes nothing.
TEST(Registration, PerUserMirrorsPerMachine) {
    CoInitialize(nullptr);
    Server server;
    ASSERT_TRUE(server.reg && server.unreg && server.install);
    auto reg = server.reg, unreg = server.unreg;
    auto install = server.install;

    // A run stopped half-way may have left its per-user registration.
    install(FALSE, L"user");
    const Tree machine = registration(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registration(HKEY_CURRENT_USER).empty()) << narrow(differences(registration(HKEY_CURRENT_USER), {}));
    // The class, the ProgID and an interface are there to compare.
    for (std::wstring key : {L"CLSID\\" + guidtext(kelp::CLSID_KelpGzip) + L"\\InprocServer32\\",
                             std::wstring(kelp::kProgId) + L"\\CLSID\\",
                             L"Interface\\" + guidtext(kelp::IID__KelpGzip3) + L"\\"}) {
        for (wchar_t& c : key) c = towlower(c);
        EXPECT_TRUE(machine.count(L"software\\classes\\" + key)) << narrow(key);
    }
    ASSERT_EQ(unreg(), S_OK);
    const Tree without = registration(HKEY_LOCAL_MACHINE);

    ASSERT_EQ(install(TRUE, L"user"), S_OK);
    Tree user = registration(HKEY_CURRENT_USER), usermachine = registration(HKEY_LOCAL_MACHINE);
    std::wstring d = differences(machine, user);
    EXPECT_TRUE(d.empty()) << "per machine / per user:\n" << narrow(d);
    d = differences(without, usermachine);
    EXPECT_TRUE(d.empty()) << "the machine's classes changed:\n" << narrow(d);

    // Refused, whether installing or removing, and nothing changes.
    for (const wchar_t* line : {static_cast<const wchar_t*>(nullptr), L"", L"machine", L"user ", L"/user", L"users"}) {
        for (BOOL how : {TRUE, FALSE}) {
            EXPECT_EQ(install(how, line), E_INVALIDARG) << (line ? narrow(line) : "(null)") << " " << how;
            EXPECT_TRUE(differences(user, registration(HKEY_CURRENT_USER)).empty()) << (line ? narrow(line) : "(null)");
            EXPECT_TRUE(differences(without, registration(HKEY_LOCAL_MACHINE)).empty()) << (line ? narrow(line) : "(null)");
        }
    }
    // The case of the word does not matter, as for regsvr32's switches.
    EXPECT_EQ(install(FALSE, L"User"), S_OK);
    d = differences(registration(HKEY_CURRENT_USER), {});
    EXPECT_TRUE(d.empty()) << "left under the user's classes:\n" << narrow(d);
    EXPECT_TRUE(differences(without, registration(HKEY_LOCAL_MACHINE)).empty());

    ASSERT_EQ(reg(), S_OK);
    EXPECT_TRUE(differences(machine, registration(HKEY_LOCAL_MACHINE)).empty());
    expect_registered(ocxpath());
    CoUninitialize();
}

struct MemberShape {
    const wchar_t* name;
    INVOKEKIND kind;
    std::vector<const wchar_t*> params;  // names, then one type code per parameter below
    std::vector<VARTYPE> types;          // VT_BYREF marks a pointer
    VARTYPE result;                      // of the retval, VT_EMPTY for none
};

TEST(TypeLibrary, TypesMembersAndEvents) {
    ITypeLib* lib;
    ASSERT_EQ(LoadTypeLibEx(ocxpath().c_str(), REGKIND_NONE, &lib), S_OK);
    ComPtr<ITypeLib> owner;
    *owner.out() = lib;
    BSTR name;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::wstring(name), L"KelpGZip150a");
    SysFreeString(name);
    TLIBATTR* la;
    lib->GetLibAttr(&la);
    EXPECT_EQ(la->lcid, 0x409u);
    EXPECT_EQ(la->guid, kelp::LIBID_KelpGZip150a);
    lib->ReleaseTLibAttr(la);

    ASSERT_EQ(lib->GetTypeInfoCount(), 7u);
    struct TypeShape {
        const wchar_t* name;
        GUID guid;
        TYPEKIND kind;
        WORD flags;
    } types[] = {
        {L"_KelpGzip", kelp::IID__KelpGzip, TKIND_DISPATCH,
         TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE},
        {L"_KelpGzip2", kelp::IID__KelpGzip2, TKIND_DISPATCH,
         TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE},
        {L"_KelpGzip3", kelp::IID__KelpGzip3, TKIND_DISPATCH,
         TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE},
        {L"_KelpGzip4", kelp::IID__KelpGzip4, TKIND_DISPATCH,
         TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE},
        {L"_KelpGzip5", kelp::IID__KelpGzip5, TKIND_DISPATCH,
         TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE},
        {L"KelpGzip", kelp::CLSID_KelpGzip, TKIND_COCLASS, TYPEFLAG_FCONTROL | TYPEFLAG_FCANCREATE},
        {L"__KelpGzip", kelp::DIID___KelpGzip, TKIND_DISPATCH, TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE},
    };
    for (UINT i = 0; i < 7; ++i) {
        ComPtr<ITypeInfo> ti;
        ASSERT_EQ(lib->GetTypeInfo(i, ti.out()), S_OK);
        ti->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
        EXPECT_EQ(std::wstring(name), types[i].name);
        SysFreeString(name);
        TYPEATTR* ta;
        ti->GetTypeAttr(&ta);
        EXPECT_EQ(ta->guid, types[i].guid) << i;
        EXPECT_EQ(ta->typekind, types[i].kind) << i;
        EXPECT_EQ(ta->wTypeFlags & types[i].flags, types[i].flags) << i;
        if (i == 5) {
            EXPECT_EQ(ta->cImplTypes, 2);
            // The default interface is the newer one.
            HREFTYPE ref;
            ComPtr<ITypeInfo> def;
            ASSERT_EQ(ti->GetRefTypeOfImplType(0, &ref), S_OK);
            ASSERT_EQ(ti->GetRefTypeInfo(ref, def.out()), S_OK);
            TYPEATTR* da;
            def->GetTypeAttr(&da);
            EXPECT_EQ(da->guid, kelp::IID__KelpGzip5);
            def->ReleaseTypeAttr(da);
            INT f0, f1;
            ti->GetImplTypeFlags(0, &f0);
            ti->GetImplTypeFlags(1, &f1);
            EXPECT_EQ(f0, IMPLTYPEFLAG_FDEFAULT);
            EXPECT_EQ(f1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
        }
        ti->ReleaseTypeAttr(ta);
    }

    // The virtual-table half of the dual interface, member by member.
    const VARTYPE S = VT_BSTR, L = VT_I4, B = VT_BOOL | VT_BYREF;
    const MemberShape members[] = {
        {L"Compress", INVOKE_FUNC, {L"Inputfile", L"OutPutFile", L"CompressionLevel"}, {S, S, L}, VT_VARIANT},
        {L"Uncompress", INVOKE_FUNC, {L"Inputfile", L"OutPutFile"}, {S, S}, VT_VARIANT},
        {L"PauseExecution", INVOKE_FUNC, {}, {}, VT_VARIANT},
        {L"ResumeExecution", INVOKE_FUNC, {}, {}, VT_VARIANT},
        {L"CancelExecution", INVOKE_FUNC, {}, {}, VT_VARIANT},
        {L"About", INVOKE_FUNC, {}, {}, VT_VARIANT},
        {L"ControlName", INVOKE_FUNC, {}, {}, VT_BSTR},
        {L"GetCPUSpeed", INVOKE_FUNC, {}, {}, VT_BSTR},
        {L"GetCPUVendor", INVOKE_FUNC, {}, {}, VT_BSTR},
        {L"GetCPUBrandString", INVOKE_FUNC, {}, {}, VT_BSTR},
        {L"WaitExecution", INVOKE_PROPERTYPUT, {}, {B}, VT_EMPTY},
        {L"GetLastError", INVOKE_FUNC, {}, {}, VT_I4},
        {L"ZlibVersion", INVOKE_FUNC, {}, {}, VT_BSTR},
    };
    ComPtr<ITypeInfo> dispatch, vtable;
    ASSERT_EQ(lib->GetTypeInfo(0, dispatch.out()), S_OK);
    HREFTYPE ref;
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(-1, &ref), S_OK);
    ASSERT_EQ(dispatch->GetRefTypeInfo(ref, vtable.out()), S_OK);
    TYPEATTR* ta;
    vtable->GetTypeAttr(&ta);
    ASSERT_EQ(ta->cFuncs, 13);
    EXPECT_EQ(ta->typekind, TKIND_INTERFACE);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FDUAL);
    vtable->ReleaseTypeAttr(ta);
    for (UINT i = 0; i < 13; ++i) {
        const MemberShape& m = members[i];
        FUNCDESC* fd;
        ASSERT_EQ(vtable->GetFuncDesc(i, &fd), S_OK);
        BSTR names[8];
        UINT count = 0;
        vtable->GetNames(fd->memid, names, 8, &count);
        EXPECT_EQ(std::wstring(names[0]), m.name);
        EXPECT_EQ(fd->memid, static_cast<MEMBERID>(i + 1));
        EXPECT_EQ(fd->invkind, m.kind) << i;
        EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
        EXPECT_EQ(count - 1, m.params.size()) << m.name;
        for (UINT k = 1; k < count && k - 1 < m.params.size(); ++k) EXPECT_EQ(std::wstring(names[k]), m.params[k - 1]);
        for (UINT k = 0; k < count; ++k) SysFreeString(names[k]);
        SHORT expected = static_cast<SHORT>(m.types.size() + (m.result != VT_EMPTY ? 1 : 0));
        ASSERT_EQ(fd->cParams, expected) << m.name;
        for (size_t k = 0; k < m.types.size(); ++k) {
            const TYPEDESC& t = fd->lprgelemdescParam[k].tdesc;
            VARTYPE got = t.vt == VT_PTR ? (t.lptdesc->vt | VT_BYREF) : t.vt;
            EXPECT_EQ(got, m.types[k]) << m.name << " parameter " << k;
        }
        if (m.result != VT_EMPTY) {
            const ELEMDESC& r = fd->lprgelemdescParam[fd->cParams - 1];
            EXPECT_TRUE(r.paramdesc.wParamFlags & PARAMFLAG_FRETVAL);
            EXPECT_EQ(r.tdesc.vt, VT_PTR);
            EXPECT_EQ(r.tdesc.lptdesc->vt, m.result) << m.name;
        }
        vtable->ReleaseFuncDesc(fd);
    }

    // _KelpGzip2's virtual table: _KelpGzip's members at their places, then
    // Threads to get and to put.
    ComPtr<ITypeInfo> dispatch2, vtable2;
    ASSERT_EQ(lib->GetTypeInfo(1, dispatch2.out()), S_OK);
    ASSERT_EQ(dispatch2->GetRefTypeOfImplType(-1, &ref), S_OK);
    ASSERT_EQ(dispatch2->GetRefTypeInfo(ref, vtable2.out()), S_OK);
    vtable2->GetTypeAttr(&ta);
    EXPECT_EQ(ta->cFuncs, 13 + 2);
    EXPECT_EQ(ta->cbSizeVft, (7 + 13 + 2) * sizeof(void*));
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    vtable2->ReleaseTypeAttr(ta);
    for (UINT i = 0; i < 13 + 2; ++i) {
        FUNCDESC *fd, *old = nullptr;
        ASSERT_EQ(vtable2->GetFuncDesc(i, &fd), S_OK);
        BSTR fname;
        vtable2->GetDocumentation(fd->memid, &fname, nullptr, nullptr, nullptr);
        EXPECT_EQ(std::wstring(fname), i < 13 ? members[i].name : L"Threads");
        SysFreeString(fname);
        EXPECT_EQ(fd->oVft, static_cast<SHORT>((7 + i) * sizeof(void*))) << i;
        if (i < 13) {
            ASSERT_EQ(vtable->GetFuncDesc(i, &old), S_OK);
            EXPECT_EQ(fd->memid, old->memid);
            EXPECT_EQ(fd->invkind, old->invkind);
            EXPECT_EQ(fd->cParams, old->cParams);
            EXPECT_EQ(fd->oVft, old->oVft);
            vtable->ReleaseFuncDesc(old);
        } else {
            EXPECT_EQ(fd->memid, kelp::DISPID_Threads);
            EXPECT_EQ(fd->invkind, i == 13 ? INVOKE_PROPERTYGET : INVOKE_PROPERTYPUT);
            ASSERT_EQ(fd->cParams, 1);
            const TYPEDESC& t = fd->lprgelemdescParam[0].tdesc;
            EXPECT_EQ(i == 13 ? t.lptdesc->vt : t.vt, VT_I4);
        }
        vtable2->ReleaseFuncDesc(fd);
    }
    // Its dispatch half answers every old name and the new one.
    for (const MemberShape& m : members) {
        LPOLESTR n = const_cast<LPOLESTR>(m.name);
        MEMBERID id = 0;
        EXPECT_EQ(dispatch2->GetIDsOfNames(&n, 1, &id), S_OK) << m.name;
    }
    LPOLESTR threadsname = const_cast<LPOLESTR>(L"Threads");
    MEMBERID threadsid = 0;
    EXPECT_EQ(dispatch2->GetIDsOfNames(&threadsname, 1, &threadsid), S_OK);
    EXPECT_EQ(threadsid, kelp::DISPID_Threads);

    // _KelpGzip3's virtual table: _KelpGzip2's at their places, then the
    // three read-only properties, the three data methods, whose arguments
    // after Data are Variants a caller may leave out, and the header
    // members.
    ComPtr<ITypeInfo> dispatch3, vtable3;
    ASSERT_EQ(lib->GetTypeInfo(2, dispatch3.out()), S_OK);
    ASSERT_EQ(dispatch3->GetRefTypeOfImplType(-1, &ref), S_OK);
    ASSERT_EQ(dispatch3->GetRefTypeInfo(ref, vtable3.out()), S_OK);
    vtable3->GetTypeAttr(&ta);
    EXPECT_EQ(ta->cFuncs, 13 + 2 + 3 + 3 + 10);
    EXPECT_EQ(ta->cbSizeVft, (7 + 13 + 2 + 3 + 3 + 10) * sizeof(void*));
    vtable3->ReleaseTypeAttr(ta);
    const USHORT OPT = PARAMFLAG_FIN | PARAMFLAG_FOPT;
    struct Added {
        const wchar_t* name;
        MEMBERID id;
        VARTYPE type;  // of the result
        INVOKEKIND kind;
        std::vector<const wchar_t*> params;
        std::vector<USHORT> flags;
        std::vector<VARTYPE> types;  // of the parameters; none given: Variants
    } added[] = {{L"Busy", kelp::DISPID_Busy, VT_BOOL, INVOKE_PROPERTYGET, {}, {}, {}},
                 {L"Percent", kelp::DISPID_Percent, VT_I4, INVOKE_PROPERTYGET, {}, {}, {}},
                 {L"Cancelled", kelp::DISPID_Cancelled, VT_BOOL, INVOKE_PROPERTYGET, {}, {}, {}},
                 {L"CompressData", kelp::DISPID_CompressData, VT_VARIANT, INVOKE_FUNC,
                  {L"Data", L"Level", L"Format"}, {PARAMFLAG_FIN, OPT, OPT}, {}},
                 {L"UncompressData", kelp::DISPID_UncompressData, VT_VARIANT, INVOKE_FUNC,
                  {L"Data", L"Format", L"MaxSize"}, {PARAMFLAG_FIN, OPT, OPT}, {}},
                 {L"UncompressText", kelp::DISPID_UncompressText, VT_BSTR, INVOKE_FUNC,
                  {L"Data", L"Format", L"Charset"}, {PARAMFLAG_FIN, OPT, OPT}, {}},
                 {L"StoreName", kelp::DISPID_StoreName, VT_BOOL, INVOKE_PROPERTYGET, {}, {}, {}},
                 {L"StoreName", kelp::DISPID_StoreName, VT_HRESULT, INVOKE_PROPERTYPUT, {L"value"},
                  {PARAMFLAG_FIN}, {VT_BOOL}},
                 {L"ReadGzipHeader", kelp::DISPID_ReadGzipHeader, VT_VARIANT, INVOKE_FUNC, {L"FileName"},
                  {PARAMFLAG_FIN}, {VT_BSTR}},
                 {L"GzipName", kelp::DISPID_GzipName, VT_BSTR, INVOKE_PROPERTYGET, {}, {}, {}},
                 {L"GzipTime", kelp::DISPID_GzipTime, VT_R8, INVOKE_PROPERTYGET, {}, {}, {}},
                 {L"GzipOS", kelp::DISPID_GzipOS, VT_I4, INVOKE_PROPERTYGET, {}, {}, {}},
                 {L"GzipComment", kelp::DISPID_GzipComment, VT_BSTR, INVOKE_PROPERTYGET, {}, {}, {}},
                 {L"GzipCRC", kelp::DISPID_GzipCRC, VT_I4, INVOKE_PROPERTYGET, {}, {}, {}},
                 {L"GzipSize", kelp::DISPID_GzipSize, VT_R8, INVOKE_PROPERTYGET, {}, {}, {}},
                 {L"GzipLength", kelp::DISPID_GzipLength, VT_R8, INVOKE_PROPERTYGET, {}, {}, {}}};
    for (UINT i = 0; i < 13 + 2 + 3 + 3 + 10; ++i) {
        FUNCDESC *fd, *old = nullptr;
        ASSERT_EQ(vtable3->GetFuncDesc(i, &fd), S_OK);
        EXPECT_EQ(fd->oVft, static_cast<SHORT>((7 + i) * sizeof(void*))) << i;
        if (i < 15) {
            ASSERT_EQ(vtable2->GetFuncDesc(i, &old), S_OK);
            EXPECT_EQ(fd->memid, old->memid);
            EXPECT_EQ(fd->invkind, old->invkind);
            vtable2->ReleaseFuncDesc(old);
        } else {
            const Added& a = added[i - 15];
            BSTR fname;
            vtable3->GetDocumentation(fd->memid, &fname, nullptr, nullptr, nullptr);
            EXPECT_EQ(std::wstring(fname), a.name);
            SysFreeString(fname);
            EXPECT_EQ(fd->memid, a.id);
            EXPECT_EQ(fd->invkind, a.kind);
            // A property put returns nothing; every other member its value.
            const size_t retval = a.kind == INVOKE_PROPERTYPUT ? 0 : 1;
            ASSERT_EQ(fd->cParams, static_cast<SHORT>(a.params.size() + retval)) << i;
            BSTR pnames[8];
            UINT named = 0;
            vtable3->GetNames(fd->memid, pnames, 8, &named);
            // The function's name and its parameters' (a put's value is not named).
            EXPECT_EQ(named, a.params.size() + retval) << i;
            for (UINT k = 0; k < named; ++k) {
                if (k > 0 && k <= a.params.size()) {
                    EXPECT_EQ(std::wstring(pnames[k]), a.params[k - 1]);
                }
                SysFreeString(pnames[k]);
            }
            for (size_t k = 0; k < a.params.size(); ++k) {
                EXPECT_EQ(fd->lprgelemdescParam[k].tdesc.vt, a.types.empty() ? VARTYPE(VT_VARIANT) : a.types[k]) << i;
                EXPECT_EQ(fd->lprgelemdescParam[k].paramdesc.wParamFlags, a.flags[k]) << i << " " << k;
            }
            if (retval) {
                EXPECT_EQ(fd->lprgelemdescParam[a.params.size()].tdesc.lptdesc->vt, a.type);
            }
        }
        vtable3->ReleaseFuncDesc(fd);
    }

    // _KelpGzip4's virtual table: _KelpGzip3's at their places, then
    // MaxDataSize to get and to put, a Double.
    ComPtr<ITypeInfo> dispatch4, vtable4;
    ASSERT_EQ(lib->GetTypeInfo(3, dispatch4.out()), S_OK);
    ASSERT_EQ(dispatch4->GetRefTypeOfImplType(-1, &ref), S_OK);
    ASSERT_EQ(dispatch4->GetRefTypeInfo(ref, vtable4.out()), S_OK);
    const UINT before4 = 13 + 2 + 3 + 3 + 10;
    vtable4->GetTypeAttr(&ta);
    EXPECT_EQ(ta->cFuncs, before4 + 2);
    EXPECT_EQ(ta->cbSizeVft, (7 + before4 + 2) * sizeof(void*));
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    vtable4->ReleaseTypeAttr(ta);
    for (UINT i = 0; i < before4 + 2; ++i) {
        FUNCDESC *fd, *old = nullptr;
        ASSERT_EQ(vtable4->GetFuncDesc(i, &fd), S_OK);
        EXPECT_EQ(fd->oVft, static_cast<SHORT>((7 + i) * sizeof(void*))) << i;
        if (i < before4) {
            ASSERT_EQ(vtable3->GetFuncDesc(i, &old), S_OK);
            EXPECT_EQ(fd->memid, old->memid);
            EXPECT_EQ(fd->invkind, old->invkind);
            EXPECT_EQ(fd->cParams, old->cParams);
            vtable3->ReleaseFuncDesc(old);
        } else {
            EXPECT_EQ(fd->memid, kelp::DISPID_MaxDataSize);
            EXPECT_EQ(kelp::DISPID_MaxDataSize, 30);
            EXPECT_EQ(fd->invkind, i == before4 ? INVOKE_PROPERTYGET : INVOKE_PROPERTYPUT);
            ASSERT_EQ(fd->cParams, 1);
            const TYPEDESC& t = fd->lprgelemdescParam[0].tdesc;
            EXPECT_EQ(i == before4 ? t.lptdesc->vt : t.vt, VT_R8);
        }
        vtable4->ReleaseFuncDesc(fd);
    }

    // _KelpGzip5's virtual table: _KelpGzip4's at their places, then the two
    // stream methods, whose sides are Variants and whose Level may be left
    // out, BytesDone, a read-only Double, and EngineModule.
    ComPtr<ITypeInfo> dispatch5, vtable5;
    ASSERT_EQ(lib->GetTypeInfo(4, dispatch5.out()), S_OK);
    ASSERT_EQ(dispatch5->GetRefTypeOfImplType(-1, &ref), S_OK);
    ASSERT_EQ(dispatch5->GetRefTypeInfo(ref, vtable5.out()), S_OK);
    const UINT before5 = before4 + 2;
    vtable5->GetTypeAttr(&ta);
    EXPECT_EQ(ta->cFuncs, before5 + 4);
    EXPECT_EQ(ta->cbSizeVft, (7 + before5 + 4) * sizeof(void*));
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    vtable5->ReleaseTypeAttr(ta);
    const Added added5[] = {
        {L"CompressStream", kelp::DISPID_CompressStream, VT_VARIANT, INVOKE_FUNC,
         {L"Source", L"Destination", L"Level"}, {PARAMFLAG_FIN, PARAMFLAG_FIN, OPT}, {}},
        {L"UncompressStream", kelp::DISPID_UncompressStream, VT_VARIANT, INVOKE_FUNC,
         {L"Source", L"Destination"}, {PARAMFLAG_FIN, PARAMFLAG_FIN}, {}},
        {L"BytesDone", kelp::DISPID_BytesDone, VT_R8, INVOKE_PROPERTYGET, {}, {}, {}},
        {L"EngineModule", kelp::DISPID_EngineModule, VT_VARIANT, INVOKE_PROPERTYGET, {}, {}, {}}};
    EXPECT_EQ(kelp::DISPID_CompressStream, 31);
    for (UINT i = 0; i < before5 + 4; ++i) {
        FUNCDESC *fd, *old = nullptr;
        ASSERT_EQ(vtable5->GetFuncDesc(i, &fd), S_OK);
        EXPECT_EQ(fd->oVft, static_cast<SHORT>((7 + i) * sizeof(void*))) << i;
        if (i < before5) {
            ASSERT_EQ(vtable4->GetFuncDesc(i, &old), S_OK);
            EXPECT_EQ(fd->memid, old->memid);
            EXPECT_EQ(fd->invkind, old->invkind);
            EXPECT_EQ(fd->cParams, old->cParams);
            vtable4->ReleaseFuncDesc(old);
        } else {
            const Added& a = added5[i - before5];
            BSTR fname;
            vtable5->GetDocumentation(fd->memid, &fname, nullptr, nullptr, nullptr);
            EXPECT_EQ(std::wstring(fname), a.name);
            SysFreeString(fname);
            EXPECT_EQ(fd->memid, a.id);
            EXPECT_EQ(fd->invkind, a.kind);
            ASSERT_EQ(fd->cParams, static_cast<SHORT>(a.params.size() + 1)) << i;
            for (size_t k = 0; k < a.params.size(); ++k) {
                EXPECT_EQ(fd->lprgelemdescParam[k].tdesc.vt, VARTYPE(VT_VARIANT)) << i;
                EXPECT_EQ(fd->lprgelemdescParam[k].paramdesc.wParamFlags, a.flags[k]) << i << " " << k;
            }
            EXPECT_EQ(fd->lprgelemdescParam[a.params.size()].tdesc.lptdesc->vt, a.type);
        }
        vtable5->ReleaseFuncDesc(fd);
    }

    // The events, by member id.
    ComPtr<ITypeInfo> events;
    ASSERT_EQ(lib->GetTypeInfo(6, events.out()), S_OK);
    struct EventShape {
        MEMBERID id;
        const wchar_t* name;
        std::vector<const wchar_t*> params;
        std::vector<VARTYPE> types;
    } shapes[] = {{1, L"Finished", {}, {}},
                  {2, L"Progress", {L"ProgressValue"}, {VT_I4}},
                  {3, L"ErrorCode", {L"ErrorNumber", L"ErrorDescription"}, {VT_I4 | VT_BYREF, VT_BSTR | VT_BYREF}}};
    for (auto& e : shapes) {
        BSTR names[4];
        UINT count = 0;
        ASSERT_EQ(events->GetNames(e.id, names, 4, &count), S_OK);
        EXPECT_EQ(std::wstring(names[0]), e.name);
        ASSERT_EQ(count - 1, e.params.size());
        for (UINT k = 1; k < count; ++k) EXPECT_EQ(std::wstring(names[k]), e.params[k - 1]);
        for (UINT k = 0; k < count; ++k) SysFreeString(names[k]);
    }
    TYPEATTR* ea;
    events->GetTypeAttr(&ea);
    UINT count = ea->cFuncs, seen = 0;
    events->ReleaseTypeAttr(ea);
    for (UINT i = 0; i < count; ++i) {
        FUNCDESC* fd;
        ASSERT_EQ(events->GetFuncDesc(i, &fd), S_OK);
        if (fd->memid < 1 || fd->memid > 3) {  // IDispatch's own members
            events->ReleaseFuncDesc(fd);
            continue;
        }
        ++seen;
        EXPECT_EQ(fd->funckind, FUNC_DISPATCH);
        auto& e = shapes[fd->memid - 1];
        ASSERT_EQ(static_cast<size_t>(fd->cParams), e.types.size());
        for (size_t k = 0; k < e.types.size(); ++k) {
            const TYPEDESC& t = fd->lprgelemdescParam[k].tdesc;
            VARTYPE got = t.vt == VT_PTR ? (t.lptdesc->vt | VT_BYREF) : t.vt;
            EXPECT_EQ(got, e.types[k]) << e.name;
        }
        events->ReleaseFuncDesc(fd);
    }
    EXPECT_EQ(seen, 3u);
}

TEST(ControlFile, VersionBlock) {
    std::wstring path = ocxpath();
    DWORD handle = 0, size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed;
    UINT len;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    // The release's version (the file VERSION), under the file name of 1.5.
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(KELPGZIP_VERSION_MAJOR << 16 | KELPGZIP_VERSION_MINOR));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(KELPGZIP_VERSION_PATCH << 16));
    for (auto kv : {std::make_pair(L"FileDescription", L"GZip based compression control"),
                    std::make_pair(L"OriginalFilename", L"kelpgzips150.ocx"),
                    std::make_pair(L"FileVersion", L"" KELPGZIP_FILEVERSION_TEXT),
                    std::make_pair(L"ProductName", L"Kelp GZip Compressor OCX " KELPGZIP_VERSION)}) {
        wchar_t* value;
        std::wstring q = std::wstring(L"\\StringFileInfo\\040904b0\\") + kv.first;
        ASSERT_TRUE(VerQueryValueW(block.data(), q.c_str(), reinterpret_cast<void**>(&value), &len));
        EXPECT_EQ(std::wstring(value), kv.second);
    }
}

} // namespace
