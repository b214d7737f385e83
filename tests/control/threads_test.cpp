// The Threads property of the default interface _KelpGzip2, and the older
// _KelpGzip answered by the same object.
#include <gtest/gtest.h>
#include <windows.h>
#include <olectl.h>

#include <climits>

#include "control_client.h"
#include "files.h"
#include "../../engine/gzindex.h"

namespace {

const HRESULT kInvalidPropertyValue = CTL_E_INVALIDPROPERTYVALUE;  // 380 in the control facility

class Threads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
    ScratchDir dir{"threads"};
};

ComPtr<kelp::_KelpGzip2> second(Control& c) {
    ComPtr<kelp::_KelpGzip2> two;
    EXPECT_EQ(c.ctl->QueryInterface(kelp::IID__KelpGzip2, two.outv()), S_OK);
    return two;
}

// Threads by name through IDispatch, as a script reaches it.
HRESULT dispatchthreads(IDispatch* disp, WORD flags, VARIANT* value, EXCEPINFO* ex) {
    LPOLESTR name = const_cast<LPOLESTR>(L"Threads");
    DISPID id;
    HRESULT hr = disp->GetIDsOfNames(IID_NULL, &name, 1, 0x409, &id);
    if (FAILED(hr)) return hr;
    DISPID put = DISPID_PROPERTYPUT;
    bool putting = flags == DISPATCH_PROPERTYPUT;
    DISPPARAMS p = {putting ? value : nullptr, putting ? &put : nullptr, putting ? 1u : 0u, putting ? 1u : 0u};
    return disp->Invoke(id, IID_NULL, 0x409, flags, &p, putting ? nullptr : value, ex, nullptr);
}

TEST_F(Threads, OneObjectBehindBothInterfaces) {
    Control c;  // made through the old interface, as early-bound hosts make it
    ComPtr<kelp::_KelpGzip2> two = second(c);
    ASSERT_TRUE(two);
    ComPtr<kelp::_KelpGzip> one;
    ASSERT_EQ(two->QueryInterface(kelp::IID__KelpGzip, one.outv()), S_OK);
    EXPECT_EQ(one.get(), c.ctl.get());
    EXPECT_EQ(static_cast<kelp::_KelpGzip*>(two.get()), one.get());
    ComPtr<IUnknown> a, b;
    one->QueryInterface(IID_IUnknown, a.outv());
    two->QueryInterface(IID_IUnknown, b.outv());
    EXPECT_EQ(a.get(), b.get());
    // The old members work through either, the new one through the new.
    BSTR name = nullptr;
    ASSERT_EQ(one->ControlName(&name), S_OK);
    SysFreeString(name);
    LONG threads = -1;
    EXPECT_EQ(two->get_Threads(&threads), S_OK);
    EXPECT_EQ(threads, 0);
    // Late binding describes the newest interface.
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(one->GetTypeInfo(0, 0x409, info.out()), S_OK);
    TYPEATTR* ta;
    info->GetTypeAttr(&ta);
    EXPECT_EQ(ta->guid, kelp::IID__KelpGzip5);
    info->ReleaseTypeAttr(ta);
    ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(one->QueryInterface(IID_ISupportErrorInfo, errors.outv()), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(kelp::IID__KelpGzip2), S_OK);
}

// 0 to 64 are kept; anything else is error 380, through the virtual table
// and through IDispatch alike, and the count stays what it was.
TEST_F(Threads, PropertyTakesZeroToSixtyFour) {
    Control c;
    ComPtr<kelp::_KelpGzip2> two = second(c);
    ComPtr<IDispatch> disp;
    ASSERT_EQ(c.ctl->QueryInterface(IID_IDispatch, disp.outv()), S_OK);
    struct Case { LONG value; bool ok; } cases[] = {{1, true}, {64, true}, {65, false}, {-1, false},
                                                     {2, true}, {LONG_MAX, false}, {LONG_MIN, false}, {0, true}};
    LONG expected = 0;
    for (const Case& k : cases) {
        EXPECT_EQ(two->put_Threads(k.value), k.ok ? S_OK : kInvalidPropertyValue) << k.value;
        if (k.ok) expected = k.value;
        LONG got = -1;
        EXPECT_EQ(two->get_Threads(&got), S_OK);
        EXPECT_EQ(got, expected) << k.value;

        VARIANT v;
        V_VT(&v) = VT_I4, V_I4(&v) = k.value;
        EXCEPINFO ex = {};
        HRESULT hr = dispatchthreads(disp.get(), DISPATCH_PROPERTYPUT, &v, &ex);
        if (k.ok) {
            EXPECT_EQ(hr, S_OK) << k.value;
        } else {
            EXPECT_EQ(hr, DISP_E_EXCEPTION) << k.value;
            EXPECT_EQ(ex.scode, kInvalidPropertyValue);
            ASSERT_TRUE(ex.bstrDescription);
            EXPECT_EQ(std::wstring(ex.bstrDescription), L"Invalid property value");
        }
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrHelpFile);
        VariantInit(&v);
        ASSERT_EQ(dispatchthreads(disp.get(), DISPATCH_PROPERTYGET, &v, nullptr), S_OK);
        EXPECT_EQ(V_VT(&v), VT_I4);
        EXPECT_EQ(V_I4(&v), expected);
    }
}

// Each compression sends its own control's count: one thread gives zlib's
// gzip writer's bytes, several the parallel member, the same for 4 and for
// one per processor; a control used only through _KelpGzip gets the default.
TEST_F(Threads, EachCompressionUsesItsControlsCount) {
    std::string src = dir / "in.txt";
    std::string data = makedata(3 * engine::CHUNK_SIZE + 5000, 1);
    writefile(src, data);
    std::string ref = dir / "ref.gz";
    zlibgzip(ref, data, 6);
    std::string single = readfile(ref);

    Control one, four, old;
    for (Control* c : {&one, &four, &old}) c->wait(true);
    ASSERT_EQ(second(one)->put_Threads(1), S_OK);
    ASSERT_EQ(second(four)->put_Threads(4), S_OK);
    auto compress = [&](Control& c, const char* name) {
        std::string gz = dir / name;
        EXPECT_EQ(c.compress(src, gz, 6), S_OK);
        EXPECT_EQ(c.lasterror(), 0) << name;
        EXPECT_EQ(gunzip(gz).data, data) << name;
        return readfile(gz);
    };
    std::string parallel = compress(four, "four.gz");
    EXPECT_TRUE(compress(one, "one.gz") == single);
    EXPECT_TRUE(compress(old, "old.gz") == parallel);
    EXPECT_TRUE(compress(four, "four-again.gz") == parallel);
    EXPECT_FALSE(parallel == single);
}

} // namespace
