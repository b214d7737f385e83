// The library widl makes of the shipped IDL against the shipped library: the
// same types, members, dispatch ids, invoke kinds, parameter names, types and
// flags, virtual-table offsets and help strings. Both are read into one text
// form, a block of lines per type, so that a difference names itself.
//
// What the two may differ in, and why it says nothing to a client:
// - widl refuses a dispinterface's version and nonextensible (the IDL keeps
//   them from widl only);
// - widl lists a type where the IDL first names it, so the event interface,
//   which the class names, comes before the class: types are compared by name;
// - widl names the retval parameters and a property put's value; the
//   shipped library names neither, and a client cannot see a put's names
//   (GetNames answers for a property's get);
// - Wine's LayOut, which writes the shipped library, marks the class
//   dispatchable.
#include <gtest/gtest.h>
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <map>
#include <string>
#include <vector>

#include "raii.h"

using kelp::ComPtr;

namespace {

std::wstring take(BSTR b) {
    std::wstring s = b ? std::wstring(b, SysStringLen(b)) : L"<none>";
    SysFreeString(b);
    return s;
}

std::wstring hex(unsigned long v) {
    wchar_t buf[16];
    swprintf(buf, 16, L"0x%lx", v);
    return buf;
}

std::wstring guidtext(const GUID& g) {
    wchar_t buf[40];
    StringFromGUID2(g, buf, 40);
    return buf;
}

std::wstring typetext(ITypeInfo* ti, const TYPEDESC& t) {
    if (t.vt == VT_PTR) return typetext(ti, *t.lptdesc) + L"*";
    if (t.vt == VT_USERDEFINED) {
        ComPtr<ITypeInfo> ref;
        if (FAILED(ti->GetRefTypeInfo(t.hreftype, ref.out()))) return L"<unresolved>";
        BSTR name = nullptr;
        ref->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
        return take(name);
    }
    return L"vt" + std::to_wstring(t.vt);
}

// IUnknown's and IDispatch's own members, which a library may or may not
// repeat in a dispatch interface, carry the reserved ids from 0x60000000.
bool inherited_from_idispatch(MEMBERID id) { return id >= 0x60000000 && id < 0x60020000; }

struct Options {
    // Leave out what the two libraries may differ in (see the top).
    bool tolerant = true;
};

class Dump {
public:
    explicit Dump(const Options& o) : opt_(o) {}
    std::vector<std::wstring> lines;  // the library's
    std::map<std::wstring, std::vector<std::wstring>> types;

    void library(ITypeLib* lib) {
        BSTR name = nullptr, doc = nullptr;
        lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
        TLIBATTR* la;
        ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
        cur_ = &lines;
        add(L"library " + take(name) + L" " + guidtext(la->guid) + L" " + std::to_wstring(la->wMajorVerNum) + L"." +
            std::to_wstring(la->wMinorVerNum) + L" lcid " + hex(la->lcid) + L" syskind " +
            std::to_wstring(la->syskind) + L" \"" + take(doc) + L"\"");
        lib->ReleaseTLibAttr(la);
        UINT n = lib->GetTypeInfoCount();
        for (UINT i = 0; i < n; ++i) {
            ComPtr<ITypeInfo> ti;
            ASSERT_EQ(lib->GetTypeInfo(i, ti.out()), S_OK);
            type(ti.get());
        }
    }

private:
    void add(const std::wstring& s) { cur_->push_back(s); }

    void type(ITypeInfo* ti) {
        BSTR name = nullptr, doc = nullptr;
        ti->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr);
        std::wstring typname = take(name);
        cur_ = &types[typname];
        TYPEATTR* ta;
        ASSERT_EQ(ti->GetTypeAttr(&ta), S_OK);
        WORD flags = ta->wTypeFlags;
        std::wstring version = std::to_wstring(ta->wMajorVerNum) + L"." + std::to_wstring(ta->wMinorVerNum);
        bool pure_dispatch = ta->typekind == TKIND_DISPATCH && !(flags & TYPEFLAG_FDUAL);
        if (pure_dispatch && opt_.tolerant) {
            flags &= ~TYPEFLAG_FNONEXTENSIBLE;
            version = L"-";
        }
        if (ta->typekind == TKIND_COCLASS && opt_.tolerant) flags &= ~TYPEFLAG_FDISPATCHABLE;
        add(L"type " + typname + L" kind " + std::to_wstring(ta->typekind) + L" " + guidtext(ta->guid) + L" " +
            version + L" flags " + hex(flags) + L" \"" + take(doc) + L"\"");
        TYPEKIND kind = ta->typekind;
        WORD impls = ta->cImplTypes;
        ti->ReleaseTypeAttr(ta);

        if (kind == TKIND_COCLASS) {
            for (UINT k = 0; k < impls; ++k) {
                HREFTYPE ref;
                ComPtr<ITypeInfo> impl;
                INT implflags = 0;
                ASSERT_EQ(ti->GetRefTypeOfImplType(k, &ref), S_OK);
                ASSERT_EQ(ti->GetRefTypeInfo(ref, impl.out()), S_OK);
                ti->GetImplTypeFlags(k, &implflags);
                BSTR implname = nullptr;
                impl->GetDocumentation(MEMBERID_NIL, &implname, nullptr, nullptr, nullptr);
                add(L"  implements " + take(implname) + L" flags " + hex(implflags));
            }
            return;
        }
        functions(ti, L"  ");
        if (flags & TYPEFLAG_FDUAL && kind == TKIND_DISPATCH) {
            // The virtual-table half, with what it inherits first.
            HREFTYPE ref;
            ComPtr<ITypeInfo> vtable;
            ASSERT_EQ(ti->GetRefTypeOfImplType(-1, &ref), S_OK);
            ASSERT_EQ(ti->GetRefTypeInfo(ref, vtable.out()), S_OK);
            add(L"  vtable of " + typname);
            vtable_functions(vtable.get());
        }
    }

    void vtable_functions(ITypeInfo* ti) {
        TYPEATTR* ta;
        ASSERT_EQ(ti->GetTypeAttr(&ta), S_OK);
        GUID guid = ta->guid;
        WORD impls = ta->cImplTypes;
        ti->ReleaseTypeAttr(ta);
        if (guid == IID_IDispatch || guid == IID_IUnknown) return;
        if (impls) {
            HREFTYPE ref;
            ComPtr<ITypeInfo> base;
            ASSERT_EQ(ti->GetRefTypeOfImplType(0, &ref), S_OK);
            ASSERT_EQ(ti->GetRefTypeInfo(ref, base.out()), S_OK);
            vtable_functions(base.get());
        }
        functions(ti, L"    ");
    }

    void functions(ITypeInfo* ti, const std::wstring& indent) {
        TYPEATTR* ta;
        ASSERT_EQ(ti->GetTypeAttr(&ta), S_OK);
        WORD count = ta->cFuncs;
        ti->ReleaseTypeAttr(ta);
        for (UINT i = 0; i < count; ++i) {
            FUNCDESC* fd;
            ASSERT_EQ(ti->GetFuncDesc(i, &fd), S_OK);
            if (!inherited_from_idispatch(fd->memid)) function(ti, fd, indent);
            ti->ReleaseFuncDesc(fd);
        }
    }

    void function(ITypeInfo* ti, FUNCDESC* fd, const std::wstring& indent) {
        BSTR names[16] = {};
        UINT named = 0;
        ti->GetNames(fd->memid, names, 16, &named);
        BSTR doc = nullptr;
        ti->GetDocumentation(fd->memid, nullptr, &doc, nullptr, nullptr);
        add(indent + L"member " + std::wstring(names[0] ? names[0] : L"?") + L" id " + std::to_wstring(fd->memid) +
            L" invoke " + std::to_wstring(fd->invkind) + L" funckind " + std::to_wstring(fd->funckind) +
            L" callconv " + std::to_wstring(fd->callconv) + L" vft " + std::to_wstring(fd->oVft) + L" flags " +
            hex(fd->wFuncFlags) + L" returns " + typetext(ti, fd->elemdescFunc.tdesc) + L" params " +
            std::to_wstring(fd->cParams) + L" optional " + std::to_wstring(fd->cParamsOpt) + L" \"" + take(doc) +
            L"\"");
        for (SHORT k = 0; k < fd->cParams; ++k) {
            const ELEMDESC& e = fd->lprgelemdescParam[k];
            std::wstring pname = static_cast<UINT>(k + 1) < named ? names[k + 1] : L"<unnamed>";
            if (opt_.tolerant && (e.paramdesc.wParamFlags & PARAMFLAG_FRETVAL)) pname = L"<retval>";
            if (opt_.tolerant && (fd->invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF))) pname = L"<value>";
            add(indent + L"  param " + pname + L" " + typetext(ti, e.tdesc) + L" flags " + hex(e.paramdesc.wParamFlags));
        }
        for (UINT k = 0; k < named; ++k) SysFreeString(names[k]);
    }

    Options opt_;
    std::vector<std::wstring>* cur_ = nullptr;
};

Dump dump(const wchar_t* path, const Options& o = {}) {
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(LoadTypeLibEx(path, REGKIND_NONE, lib.out()), S_OK) << "cannot load " << std::string(path, path + wcslen(path));
    Dump d(o);
    if (lib) d.library(lib.get());
    return d;
}

class TypeLibraries : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
};

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The first difference of two blocks, or nothing.
void expect_same(const std::vector<std::wstring>& shipped, const std::vector<std::wstring>& widl,
                 const std::wstring& what) {
    for (size_t i = 0; i < shipped.size() || i < widl.size(); ++i) {
        std::wstring a = i < shipped.size() ? shipped[i] : L"<end>", b = i < widl.size() ? widl[i] : L"<end>";
        EXPECT_EQ(narrow(a), narrow(b)) << narrow(what) << ", line " << i;
        if (a != b) return;  // one difference misaligns the rest
    }
}

TEST_F(TypeLibraries, WidlMakesTheShippedLibraryOfTheShippedIdl) {
    Dump shipped = dump(KELP_SHIPPED_TLB), widl = dump(KELP_WIDL_TLB);
    ASSERT_FALSE(shipped.types.empty());
    expect_same(shipped.lines, widl.lines, L"the library");
    for (auto& [name, block] : shipped.types) {
        auto found = widl.types.find(name);
        EXPECT_NE(found, widl.types.end()) << "widl's library lacks " << narrow(name);
        if (found != widl.types.end()) expect_same(block, found->second, name);
    }
    for (auto& [name, block] : widl.types)
        EXPECT_TRUE(shipped.types.count(name)) << "widl's library has an extra " << narrow(name);
}

// Every type and member says what it does: the dump's help strings, the
// text in quotes at the end of each type and member line.
TEST_F(TypeLibraries, EveryTypeAndMemberHasAHelpString) {
    Options exact;
    exact.tolerant = false;
    Dump d = dump(KELP_SHIPPED_TLB, exact);
    std::vector<std::wstring> shipped = d.lines;
    for (auto& [name, block] : d.types) shipped.insert(shipped.end(), block.begin(), block.end());
    int documented = 0;
    for (const std::wstring& line : shipped) {
        size_t open = line.find(L'"');
        if (open == std::wstring::npos) continue;  // a parameter or an implemented interface
        std::wstring doc = line.substr(open + 1, line.size() - open - 2);
        EXPECT_NE(doc, L"<none>") << narrow(line);
        EXPECT_FALSE(doc.empty()) << narrow(line);
        ++documented;
    }
    EXPECT_GT(documented, 0);
}

} // namespace
