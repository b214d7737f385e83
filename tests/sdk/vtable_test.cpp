// The C++ interfaces the control implements (kelpgzip_iface.h) against the
// shipped type library, which the surface table writes. Every function of
// every dual interface in the library is called through the virtual-table
// slot the library gives it, with arguments of the types it gives, on a
// probe that implements the header's interface and records which of its
// methods answered and with what. A header whose members stand in another
// order, or take other parameters, than the table's makes another method
// answer, or the right one see other arguments. The control's class derives
// from the same header, and its IDispatch calls the slots the library names:
// this is what keeps the two in step.
#include <gtest/gtest.h>
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "kelpgzip_iface.h"
#include "raii.h"

using kelp::ComPtr;

namespace {

std::wstring hexof(const void* p) {
    wchar_t buf[24];
    swprintf(buf, 24, L"%p", p);
    return buf;
}

// How an argument shows in a call's record.
std::wstring token(BSTR b) { return L"s:" + std::wstring(b ? b : L"<null>"); }
std::wstring token(LONG n) { return L"n:" + std::to_wstring(n); }
std::wstring token(VARIANT_BOOL b) { return L"b:" + std::to_wstring(b); }
std::wstring token(DOUBLE d) { return L"d:" + std::to_wstring(d); }
std::wstring token(const void* p) { return L"p:" + hexof(p); }
std::wstring token(const VARIANT& v) { return L"v:" + std::to_wstring(V_VT(&v)) + L":" + std::to_wstring(V_I4(&v)); }

// The header's most derived interface, each method recording its call. When
// the table gains an interface, this probe implements the new one.
class Probe final : public kelp::_KelpGzip5 {
public:
    std::wstring seen;

    STDMETHODIMP QueryInterface(REFIID, void** out) override { return note(L"QueryInterface", {token(out)}); }
    STDMETHODIMP_(ULONG) AddRef() override { return note(L"AddRef", {}); }
    STDMETHODIMP_(ULONG) Release() override { return note(L"Release", {}); }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override { return note(L"GetTypeInfoCount", {token(n)}); }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** t) override { return note(L"GetTypeInfo", {token(t)}); }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return note(L"GetIDsOfNames", {}); }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return note(L"Invoke", {});
    }

    STDMETHODIMP Compress(BSTR in, BSTR out, LONG level, VARIANT* r) override {
        return note(L"Compress", {token(in), token(out), token(level), token(r)});
    }
    STDMETHODIMP Uncompress(BSTR in, BSTR out, VARIANT* r) override {
        return note(L"Uncompress", {token(in), token(out), token(r)});
    }
    STDMETHODIMP PauseExecution(VARIANT* r) override { return note(L"PauseExecution", {token(r)}); }
    STDMETHODIMP ResumeExecution(VARIANT* r) override { return note(L"ResumeExecution", {token(r)}); }
    STDMETHODIMP CancelExecution(VARIANT* r) override { return note(L"CancelExecution", {token(r)}); }
    STDMETHODIMP About(VARIANT* r) override { return note(L"About", {token(r)}); }
    STDMETHODIMP ControlName(BSTR* r) override { return note(L"ControlName", {token(r)}); }
    STDMETHODIMP GetCPUSpeed(BSTR* r) override { return note(L"GetCPUSpeed", {token(r)}); }
    STDMETHODIMP GetCPUVendor(BSTR* r) override { return note(L"GetCPUVendor", {token(r)}); }
    STDMETHODIMP GetCPUBrandString(BSTR* r) override { return note(L"GetCPUBrandString", {token(r)}); }
    STDMETHODIMP put_WaitExecution(VARIANT_BOOL* v) override { return note(L"put_WaitExecution", {token(v)}); }
    STDMETHODIMP GetLastError(LONG* r) override { return note(L"GetLastError", {token(r)}); }
    STDMETHODIMP ZlibVersion(BSTR* r) override { return note(L"ZlibVersion", {token(r)}); }
    STDMETHODIMP get_Threads(LONG* v) override { return note(L"get_Threads", {token(v)}); }
    STDMETHODIMP put_Threads(LONG v) override { return note(L"put_Threads", {token(v)}); }
    STDMETHODIMP get_Busy(VARIANT_BOOL* v) override { return note(L"get_Busy", {token(v)}); }
    STDMETHODIMP get_Percent(LONG* v) override { return note(L"get_Percent", {token(v)}); }
    STDMETHODIMP get_Cancelled(VARIANT_BOOL* v) override { return note(L"get_Cancelled", {token(v)}); }
    STDMETHODIMP CompressData(VARIANT d, VARIANT l, VARIANT f, VARIANT* r) override {
        return note(L"CompressData", {token(d), token(l), token(f), token(r)});
    }
    STDMETHODIMP UncompressData(VARIANT d, VARIANT f, VARIANT m, VARIANT* r) override {
        return note(L"UncompressData", {token(d), token(f), token(m), token(r)});
    }
    STDMETHODIMP UncompressText(VARIANT d, VARIANT f, VARIANT c, BSTR* r) override {
        return note(L"UncompressText", {token(d), token(f), token(c), token(r)});
    }
    STDMETHODIMP get_StoreName(VARIANT_BOOL* v) override { return note(L"get_StoreName", {token(v)}); }
    STDMETHODIMP put_StoreName(VARIANT_BOOL v) override { return note(L"put_StoreName", {token(v)}); }
    STDMETHODIMP ReadGzipHeader(BSTR f, VARIANT* r) override { return note(L"ReadGzipHeader", {token(f), token(r)}); }
    STDMETHODIMP get_GzipName(BSTR* v) override { return note(L"get_GzipName", {token(v)}); }
    STDMETHODIMP get_GzipTime(DOUBLE* v) override { return note(L"get_GzipTime", {token(v)}); }
    STDMETHODIMP get_GzipOS(LONG* v) override { return note(L"get_GzipOS", {token(v)}); }
    STDMETHODIMP get_GzipComment(BSTR* v) override { return note(L"get_GzipComment", {token(v)}); }
    STDMETHODIMP get_GzipCRC(LONG* v) override { return note(L"get_GzipCRC", {token(v)}); }
    STDMETHODIMP get_GzipSize(DOUBLE* v) override { return note(L"get_GzipSize", {token(v)}); }
    STDMETHODIMP get_GzipLength(DOUBLE* v) override { return note(L"get_GzipLength", {token(v)}); }
    STDMETHODIMP get_MaxDataSize(DOUBLE* v) override { return note(L"get_MaxDataSize", {token(v)}); }
    STDMETHODIMP put_MaxDataSize(DOUBLE v) override { return note(L"put_MaxDataSize", {token(v)}); }
    STDMETHODIMP CompressStream(VARIANT s, VARIANT d, VARIANT l, VARIANT* r) override {
        return note(L"CompressStream", {token(s), token(d), token(l), token(r)});
    }
    STDMETHODIMP UncompressStream(VARIANT s, VARIANT d, VARIANT* r) override {
        return note(L"UncompressStream", {token(s), token(d), token(r)});
    }
    STDMETHODIMP get_BytesDone(DOUBLE* v) override { return note(L"get_BytesDone", {token(v)}); }
    STDMETHODIMP get_EngineModule(VARIANT* v) override { return note(L"get_EngineModule", {token(v)}); }

private:
    HRESULT note(const wchar_t* name, const std::vector<std::wstring>& args) {
        seen = name;
        for (const std::wstring& a : args) seen += L" " + a;
        return S_OK;
    }
};
constexpr const wchar_t* kProbed = L"_KelpGzip5";

std::wstring nameof(ITypeInfo* ti, MEMBERID id) {
    BSTR name = nullptr;
    ti->GetDocumentation(id, &name, nullptr, nullptr, nullptr);
    std::wstring s = name ? name : L"";
    SysFreeString(name);
    return s;
}

// One argument of the type the library gives: a BSTR, long, double or Boolean by value, or a
// pointer to a buffer of the test's; and how the probe should record it.
struct Argument {
    VARIANTARG value;
    std::wstring expected;
    bool byvalue = false;  // passed as a VARIANT, not as what it holds
};

Argument argument(const TYPEDESC& t, size_t index, std::vector<unsigned char>& buffer, BSTR text) {
    Argument a;
    VariantInit(&a.value);
    if (t.vt == VT_PTR) {
        V_VT(&a.value) = VT_BYREF | VT_UI1;
        V_BYREF(&a.value) = buffer.data() + 32 * index;
        a.expected = token(V_BYREF(&a.value));
    } else if (t.vt == VT_BSTR) {
        V_VT(&a.value) = VT_BSTR;
        V_BSTR(&a.value) = text;
        a.expected = token(text);
    } else if (t.vt == VT_I4) {
        V_VT(&a.value) = VT_I4;
        V_I4(&a.value) = 1000 + static_cast<LONG>(index);
        a.expected = token(V_I4(&a.value));
    } else if (t.vt == VT_R8) {
        V_VT(&a.value) = VT_R8;
        V_R8(&a.value) = 3000.5 + static_cast<double>(index);
        a.expected = token(V_R8(&a.value));
    } else if (t.vt == VT_BOOL) {
        V_VT(&a.value) = VT_BOOL;
        V_BOOL(&a.value) = VARIANT_TRUE;
        a.expected = token(V_BOOL(&a.value));
    } else if (t.vt == VT_VARIANT) {
        // A VARIANT by value: the callee gets the whole of it, here a long.
        V_VT(&a.value) = VT_I4;
        V_I4(&a.value) = 2000 + static_cast<LONG>(index);
        a.expected = token(a.value);
        a.byvalue = true;
    } else {
        a.expected = L"<a parameter type this test does not pass: vt " + std::to_wstring(t.vt) + L">";
    }
    return a;
}

TEST(VirtualTable, HeaderFollowsTheTable) {
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLibEx(KELP_SHIPPED_TLB, REGKIND_NONE, lib.out()), S_OK);

    // The probe implements the class's default interface, the most derived.
    std::wstring defaultiface;
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        ComPtr<ITypeInfo> ti;
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(lib->GetTypeInfo(i, ti.out()), S_OK);
        ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
        if (attr->typekind == TKIND_COCLASS)
            for (UINT k = 0; k < attr->cImplTypes; ++k) {
                INT flags = 0;
                HREFTYPE ref;
                ComPtr<ITypeInfo> impl;
                if (SUCCEEDED(ti->GetImplTypeFlags(k, &flags)) && flags == IMPLTYPEFLAG_FDEFAULT &&
                    SUCCEEDED(ti->GetRefTypeOfImplType(k, &ref)) && SUCCEEDED(ti->GetRefTypeInfo(ref, impl.out())))
                    defaultiface = nameof(impl.get(), MEMBERID_NIL);
            }
        ti->ReleaseTypeAttr(attr);
    }
    ASSERT_EQ(defaultiface, kProbed) << "the table's default interface is new: the probe here must implement it";

    Probe probe;
    kelp::UniqueBstr text(SysAllocString(L"text"));
    std::vector<unsigned char> buffer(32 * 16);
    int calls = 0;
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        ComPtr<ITypeInfo> ti;
        ASSERT_EQ(lib->GetTypeInfo(i, ti.out()), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
        bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
        ti->ReleaseTypeAttr(attr);
        if (!dual) continue;
        // A library answers a dual interface with its dispatch side; the
        // virtual table is the other.
        HREFTYPE ref;
        ComPtr<ITypeInfo> vtable;
        ASSERT_EQ(ti->GetRefTypeOfImplType(-1, &ref), S_OK);
        ASSERT_EQ(ti->GetRefTypeInfo(ref, vtable.out()), S_OK);
        ti = std::move(vtable);
        ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
        WORD functions = attr->cFuncs;
        ti->ReleaseTypeAttr(attr);
        std::wstring iface = nameof(ti.get(), MEMBERID_NIL);
        for (WORD f = 0; f < functions; ++f) {
            FUNCDESC* fd = nullptr;
            ASSERT_EQ(ti->GetFuncDesc(f, &fd), S_OK);
            std::wstring name = nameof(ti.get(), fd->memid);
            if (fd->invkind == INVOKE_PROPERTYGET) name = L"get_" + name;
            if (fd->invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) name = L"put_" + name;
            std::vector<Argument> args;
            std::wstring expected = name;
            for (SHORT p = 0; p < fd->cParams; ++p) {
                args.push_back(argument(fd->lprgelemdescParam[p].tdesc, p, buffer, text.get()));
                expected += L" " + args.back().expected;
            }
            std::vector<VARTYPE> types;
            std::vector<VARIANTARG*> values;
            for (Argument& a : args) {
                types.push_back(a.byvalue ? VARTYPE(VT_VARIANT) : V_VT(&a.value));
                values.push_back(&a.value);
            }
            probe.seen.clear();
            VARIANT result;
            VariantInit(&result);
            HRESULT hr = DispCallFunc(static_cast<kelp::_KelpGzip5*>(&probe), fd->oVft, CC_STDCALL, VT_I4,
                                      static_cast<UINT>(args.size()), types.data(), values.data(), &result);
            EXPECT_EQ(hr, S_OK) << iface << "::" << name;
            EXPECT_EQ(probe.seen, expected) << iface << "::" << name << " is slot " << fd->oVft / sizeof(void*)
                                            << " in the table, which the header gives to another method";
            ti->ReleaseFuncDesc(fd);
            ++calls;
        }
    }
    EXPECT_GT(calls, 14);
}

} // namespace
