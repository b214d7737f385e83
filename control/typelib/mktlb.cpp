// Build-time tool, run under Wine: writes the control's type library with
// ICreateTypeLib2.
//
//   mktlb OUTPUT.tlb
//
// The library holds, in this order: the dual interface _KelpGzip (hidden,
// non-extensible, automation) as first published, the dual interface
// _KelpGzip2 that is the default since version 1.1, the control class
// KelpGzip, and the event interface __KelpGzip (dispatch only, hidden,
// non-extensible). The members follow the virtual tables in kelpgzip_iface.h.
//
// _KelpGzip2 extends _KelpGzip in C++; here it is described on IDispatch with
// _KelpGzip's members first, which is the same virtual table. Naming
// _KelpGzip as its base would be the plainer description, but Wine's LayOut,
// which runs this tool, takes a dual base's dispatch half for its size and
// would give the new members the offsets of _KelpGzip's first ones.
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <cstdio>
#include <vector>

#include "kelpgzip_iface.h"

using namespace kelp;

namespace {

struct Param {
    const wchar_t* name;
    VARTYPE type;     // VT_BSTR, VT_I4, VT_VARIANT or VT_BOOL
    bool byref;       // passed by pointer
    USHORT flags;     // PARAMFLAG_*
};

struct Member {
    DISPID id;
    const wchar_t* name;
    INVOKEKIND kind;
    std::vector<Param> params;  // the retval, when there is one, last
};

const USHORT P_IN = PARAMFLAG_FIN, P_INOUT = PARAMFLAG_FIN | PARAMFLAG_FOUT,
             P_RETVAL = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

const Param RetVariant{L"result", VT_VARIANT, true, P_RETVAL};
const Param RetString{L"result", VT_BSTR, true, P_RETVAL};

const std::vector<Member> methods = {
    {DISPID_Compress, L"Compress", INVOKE_FUNC,
     {{L"Inputfile", VT_BSTR, false, P_IN}, {L"OutPutFile", VT_BSTR, false, P_IN},
      {L"CompressionLevel", VT_I4, false, P_IN}, RetVariant}},
    {DISPID_Uncompress, L"Uncompress", INVOKE_FUNC,
     {{L"Inputfile", VT_BSTR, false, P_IN}, {L"OutPutFile", VT_BSTR, false, P_IN}, RetVariant}},
    {DISPID_PauseExecution, L"PauseExecution", INVOKE_FUNC, {RetVariant}},
    {DISPID_ResumeExecution, L"ResumeExecution", INVOKE_FUNC, {RetVariant}},
    {DISPID_CancelExecution, L"CancelExecution", INVOKE_FUNC, {RetVariant}},
    {DISPID_About, L"About", INVOKE_FUNC, {RetVariant}},
    {DISPID_ControlName, L"ControlName", INVOKE_FUNC, {RetString}},
    {DISPID_GetCPUSpeed, L"GetCPUSpeed", INVOKE_FUNC, {RetString}},
    {DISPID_GetCPUVendor, L"GetCPUVendor", INVOKE_FUNC, {RetString}},
    {DISPID_GetCPUBrandString, L"GetCPUBrandString", INVOKE_FUNC, {RetString}},
    {DISPID_WaitExecution, L"WaitExecution", INVOKE_PROPERTYPUT, {{L"value", VT_BOOL, true, P_INOUT}}},
    {DISPID_GetLastError, L"GetLastError", INVOKE_FUNC, {{L"result", VT_I4, true, P_RETVAL}}},
    {DISPID_ZlibVersion, L"ZlibVersion", INVOKE_FUNC, {RetString}},
};

// _KelpGzip's members, then what _KelpGzip2 adds.
std::vector<Member> methods2() {
    std::vector<Member> all = methods;
    all.push_back({DISPID_Threads, L"Threads", INVOKE_PROPERTYGET, {{L"value", VT_I4, true, P_RETVAL}}});
    all.push_back({DISPID_Threads, L"Threads", INVOKE_PROPERTYPUT, {{L"value", VT_I4, false, P_IN}}});
    return all;
}

const std::vector<Member> events = {
    {DISPID_Finished, L"Finished", INVOKE_FUNC, {}},
    {DISPID_Progress, L"Progress", INVOKE_FUNC, {{L"ProgressValue", VT_I4, false, P_IN}}},
    {DISPID_ErrorCode, L"ErrorCode", INVOKE_FUNC,
     {{L"ErrorNumber", VT_I4, true, P_INOUT}, {L"ErrorDescription", VT_BSTR, true, P_INOUT}}},
};

void check(HRESULT hr, const char* what) {
    if (FAILED(hr)) {
        std::fprintf(stderr, "mktlb: %s failed: 0x%08lx\n", what, static_cast<unsigned long>(hr));
        std::exit(1);
    }
}

// Adds the members to a type under construction: dispatch members for a
// dispinterface, pure virtual HRESULT methods for the dual interface.
void addmembers(ICreateTypeInfo* ti, const std::vector<Member>& members, bool dispatch) {
    for (UINT index = 0; index < members.size(); ++index) {
        const Member& m = members[index];
        std::vector<TYPEDESC> pointees(m.params.size());
        std::vector<ELEMDESC> elems(m.params.size());
        for (size_t i = 0; i < m.params.size(); ++i) {
            const Param& p = m.params[i];
            ELEMDESC& e = elems[i];
            ZeroMemory(&e, sizeof e);
            if (p.byref) {
                pointees[i].vt = p.type;
                e.tdesc.vt = VT_PTR;
                e.tdesc.lptdesc = &pointees[i];
            } else {
                e.tdesc.vt = p.type;
            }
            e.paramdesc.wParamFlags = p.flags;
        }
        FUNCDESC fd;
        ZeroMemory(&fd, sizeof fd);
        fd.memid = m.id;
        fd.lprgelemdescParam = elems.empty() ? nullptr : elems.data();
        fd.funckind = dispatch ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
        fd.invkind = m.kind;
        fd.callconv = CC_STDCALL;
        fd.cParams = static_cast<SHORT>(m.params.size());
        fd.elemdescFunc.tdesc.vt = dispatch ? VT_VOID : VT_HRESULT;
        check(ti->AddFuncDesc(index, &fd), "AddFuncDesc");
        std::vector<LPOLESTR> names{const_cast<LPOLESTR>(m.name)};
        // A property put names no parameter; a retval is not named either.
        for (const Param& p : m.params)
            if (m.kind != INVOKE_PROPERTYPUT && !(p.flags & PARAMFLAG_FRETVAL))
                names.push_back(const_cast<LPOLESTR>(p.name));
        check(ti->SetFuncAndParamNames(index, names.data(), static_cast<UINT>(names.size())),
              "SetFuncAndParamNames");
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mktlb OUTPUT.tlb\n");
        return 2;
    }
    CoInitialize(nullptr);
    ICreateTypeLib2* lib;
    check(CreateTypeLib2(sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32, argv[1], &lib), "CreateTypeLib2");
    check(lib->SetName(const_cast<LPOLESTR>(kLibraryName)), "SetName");
    check(lib->SetGuid(LIBID_KelpGZip150a), "SetGuid");
    check(lib->SetLcid(0x409), "SetLcid");
    check(lib->SetVersion(kLibMajor, kLibMinor), "SetVersion");
    check(lib->SetDocString(const_cast<LPOLESTR>(kLibraryDoc)), "SetDocString");

    ITypeLib* stdole;
    check(LoadTypeLib(L"stdole2.tlb", &stdole), "LoadTypeLib(stdole2)");
    ITypeInfo* dispatch;
    check(stdole->GetTypeInfoOfGuid(IID_IDispatch, &dispatch), "IDispatch type");

    ICreateTypeInfo *iface, *iface2, *coclass, *source;
    check(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"_KelpGzip"), TKIND_INTERFACE, &iface), "_KelpGzip");
    check(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"_KelpGzip2"), TKIND_INTERFACE, &iface2), "_KelpGzip2");
    check(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"KelpGzip"), TKIND_COCLASS, &coclass), "KelpGzip");
    check(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"__KelpGzip"), TKIND_DISPATCH, &source), "__KelpGzip");

    HREFTYPE href;
    check(iface->SetGuid(IID__KelpGzip), "interface guid");
    check(iface->SetVersion(1, 0), "interface version");
    check(iface->AddRefTypeInfo(dispatch, &href), "interface base");
    check(iface->AddImplType(0, href), "interface base");
    check(iface->SetTypeFlags(TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                              TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE),
          "interface flags");
    addmembers(iface, methods, false);

    check(iface2->SetGuid(IID__KelpGzip2), "interface2 guid");
    check(iface2->SetVersion(1, 0), "interface2 version");
    check(iface2->AddRefTypeInfo(dispatch, &href), "interface2 base");
    check(iface2->AddImplType(0, href), "interface2 base");
    check(iface2->SetTypeFlags(TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                               TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE),
          "interface2 flags");
    addmembers(iface2, methods2(), false);

    check(source->SetGuid(DIID___KelpGzip), "events guid");
    check(source->SetVersion(1, 0), "events version");
    check(source->AddRefTypeInfo(dispatch, &href), "events base");
    check(source->AddImplType(0, href), "events base");
    check(source->SetTypeFlags(TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE),
          "events flags");
    addmembers(source, events, true);

    check(coclass->SetGuid(CLSID_KelpGzip), "class guid");
    check(coclass->SetVersion(1, 0), "class version");
    check(coclass->SetTypeFlags(TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL), "class flags");
    ITypeInfo *ifaceinfo, *sourceinfo;
    check(iface2->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&ifaceinfo)), "interface2 info");
    check(source->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&sourceinfo)), "events info");
    check(coclass->AddRefTypeInfo(ifaceinfo, &href), "class default");
    check(coclass->AddImplType(0, href), "class default");
    check(coclass->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT), "class default");
    check(coclass->AddRefTypeInfo(sourceinfo, &href), "class source");
    check(coclass->AddImplType(1, href), "class source");
    check(coclass->SetImplTypeFlags(1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE), "class source");

    check(iface->LayOut(), "interface layout");
    check(iface2->LayOut(), "interface2 layout");
    check(source->LayOut(), "events layout");
    check(coclass->LayOut(), "class layout");
    check(lib->SaveAllChanges(), "SaveAllChanges");
    ifaceinfo->Release();
    sourceinfo->Release();
    iface->Release();
    iface2->Release();
    coclass->Release();
    source->Release();
    dispatch->Release();
    stdole->Release();
    lib->Release();
    CoUninitialize();
    return 0;
}
