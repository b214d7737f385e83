// Writes the type library from the table with ICreateTypeLib2.
#include "writers.h"

#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace kelp::surface {

namespace {

void check(HRESULT hr, const char* what, const wchar_t* name = L"") {
    if (FAILED(hr)) {
        std::fprintf(stderr, "mktlb: %s %ls failed: 0x%08lx\n", what, name, static_cast<unsigned long>(hr));
        std::exit(1);
    }
}

LPOLESTR ole(const wchar_t* s) { return const_cast<LPOLESTR>(s); }

// Adds the members to a type under construction: dispatch members for a
// dispinterface, pure virtual HRESULT methods for a dual interface.
void addmembers(ICreateTypeInfo* ti, const std::vector<Member>& members, bool dispatch) {
    for (UINT index = 0; index < members.size(); ++index) {
        const Member& m = members[index];
        // Optional parameters are Variants without a default, which a caller
        // may leave out; they are counted as such.
        SHORT optional = 0;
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
            if (p.flags & PARAMFLAG_FOPT) ++optional;
        }
        FUNCDESC fd;
        ZeroMemory(&fd, sizeof fd);
        fd.memid = m.id;
        fd.lprgelemdescParam = elems.empty() ? nullptr : elems.data();
        fd.funckind = dispatch ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
        fd.invkind = m.kind;
        fd.callconv = CC_STDCALL;
        fd.cParams = static_cast<SHORT>(m.params.size());
        fd.cParamsOpt = optional;
        fd.elemdescFunc.tdesc.vt = dispatch ? VT_VOID : VT_HRESULT;
        check(ti->AddFuncDesc(index, &fd), "AddFuncDesc", m.name);
        std::vector<LPOLESTR> names{ole(m.name)};
        // A property put names no parameter; a retval is not named either.
        for (const Param& p : m.params)
            if (m.kind != INVOKE_PROPERTYPUT && !(p.flags & PARAMFLAG_FRETVAL)) names.push_back(ole(p.name));
        check(ti->SetFuncAndParamNames(index, names.data(), static_cast<UINT>(names.size())),
              "SetFuncAndParamNames", m.name);
        check(ti->SetFuncDocString(index, ole(m.doc)), "SetFuncDocString", m.name);
    }
}

// An interface's members with those of the interfaces it extends first: the
// whole virtual table after IDispatch's.
void flatten(const Library& lib, const Type& t, std::vector<Member>& out) {
    for (const Ref& r : t.refs) {
        const Type* base = find(lib, r.name);
        if (!base) check(E_FAIL, "base interface", r.name);
        flatten(lib, *base, out);
    }
    out.insert(out.end(), t.members.begin(), t.members.end());
}

} // namespace

void writetlb(const Library& lib, const wchar_t* path) {
    ICreateTypeLib2* out;
    check(CreateTypeLib2(sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32, path, &out), "CreateTypeLib2", path);
    check(out->SetName(ole(lib.name)), "SetName");
    check(out->SetGuid(lib.guid), "SetGuid");
    check(out->SetLcid(lib.lcid), "SetLcid");
    check(out->SetVersion(lib.major, lib.minor), "SetVersion");
    check(out->SetDocString(ole(lib.doc)), "SetDocString");

    ITypeLib* stdole;
    check(LoadTypeLib(L"stdole2.tlb", &stdole), "LoadTypeLib(stdole2)");
    ITypeInfo* dispatch;
    check(stdole->GetTypeInfoOfGuid(IID_IDispatch, &dispatch), "IDispatch type");

    // Every type exists before any refers to another.
    std::vector<ICreateTypeInfo*> created;
    std::map<std::wstring, ITypeInfo*> infos;
    for (const Type& t : lib.types) {
        ICreateTypeInfo* ti;
        check(out->CreateTypeInfo(ole(t.name), t.kind, &ti), "CreateTypeInfo", t.name);
        ITypeInfo* info;
        check(ti->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&info)), "ITypeInfo", t.name);
        created.push_back(ti);
        infos[t.name] = info;
    }

    for (size_t i = 0; i < lib.types.size(); ++i) {
        const Type& t = lib.types[i];
        ICreateTypeInfo* ti = created[i];
        check(ti->SetGuid(t.guid), "SetGuid", t.name);
        check(ti->SetVersion(lib.typemajor, lib.typeminor), "SetVersion", t.name);
        check(ti->SetDocString(ole(t.doc)), "SetDocString", t.name);
        HREFTYPE href;
        if (t.kind == TKIND_COCLASS) {
            check(ti->SetTypeFlags(t.flags), "SetTypeFlags", t.name);
            for (UINT k = 0; k < t.refs.size(); ++k) {
                auto found = infos.find(t.refs[k].name);
                if (found == infos.end()) check(E_FAIL, "class interface", t.refs[k].name);
                check(ti->AddRefTypeInfo(found->second, &href), "AddRefTypeInfo", t.refs[k].name);
                check(ti->AddImplType(k, href), "AddImplType", t.refs[k].name);
                check(ti->SetImplTypeFlags(k, t.refs[k].flags), "SetImplTypeFlags", t.refs[k].name);
            }
            continue;
        }
        // An interface that extends another is described on IDispatch with
        // the inherited members first, which is the same virtual table:
        // Wine's LayOut, which runs this tool, takes a dual base's dispatch
        // half for its size and would give the new members the offsets of
        // the base's first ones.
        check(ti->AddRefTypeInfo(dispatch, &href), "base IDispatch", t.name);
        check(ti->AddImplType(0, href), "AddImplType", t.name);
        check(ti->SetTypeFlags(t.flags), "SetTypeFlags", t.name);
        std::vector<Member> members;
        flatten(lib, t, members);
        addmembers(ti, members, t.kind == TKIND_DISPATCH);
    }

    // A class is laid out after the interfaces it lists.
    for (bool classes : {false, true})
        for (size_t i = 0; i < lib.types.size(); ++i)
            if ((lib.types[i].kind == TKIND_COCLASS) == classes)
                check(created[i]->LayOut(), "LayOut", lib.types[i].name);
    check(out->SaveAllChanges(), "SaveAllChanges");
    for (auto& [name, info] : infos) info->Release();
    for (ICreateTypeInfo* ti : created) ti->Release();
    dispatch->Release();
    stdole->Release();
    out->Release();
}

} // namespace kelp::surface
