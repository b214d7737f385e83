// CompressData, UncompressData and UncompressText of the registered control,
// through its virtual table and by name through IDispatch: the shapes of
// Data a host passes, round trips read back by zlib itself, gzip output
// against Compress of a file, the errors and their error information, the
// charsets, calls beside a running job, and instances on several threads.
#include <gtest/gtest.h>
#include <windows.h>

#include <psapi.h>

#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "control_client.h"
#include "files.h"
#include "../../engine/gzindex.h"

namespace {

using kelp::_KelpGzip3;

const HRESULT kControlFacility = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 0);

// Owns a VARIANT.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

VARIANT missingarg() {
    VARIANT v;
    V_VT(&v) = VT_ERROR;
    V_ERROR(&v) = DISP_E_PARAMNOTFOUND;
    return v;
}

VARIANT number(LONG n) {
    VARIANT v;
    V_VT(&v) = VT_I4;
    V_I4(&v) = n;
    return v;
}

// A one-dimensional Byte array of data with the given lower bound.
SAFEARRAY* bytearray(const std::string& data, LONG lower = 0) {
    SAFEARRAYBOUND b{static_cast<ULONG>(data.size()), lower};
    SAFEARRAY* sa = SafeArrayCreate(VT_UI1, 1, &b);
    void* p;
    SafeArrayAccessData(sa, &p);
    if (!data.empty()) std::memcpy(p, data.data(), data.size());
    SafeArrayUnaccessData(sa);
    return sa;
}

// The bytes of a Byte array result, which must have lower bound 0.
std::string bytesof(const VARIANT& v) {
    EXPECT_EQ(V_VT(&v), VT_ARRAY | VT_UI1);
    if (V_VT(&v) != (VT_ARRAY | VT_UI1)) return "<not a Byte array>";
    SAFEARRAY* sa = V_ARRAY(&v);
    EXPECT_EQ(SafeArrayGetDim(sa), 1u);
    LONG lower = -1;
    SafeArrayGetLBound(sa, 1, &lower);
    EXPECT_EQ(lower, 0);
    void* p;
    SafeArrayAccessData(sa, &p);
    std::string s(static_cast<char*>(p), sa->rgsabound[0].cElements);
    SafeArrayUnaccessData(sa);
    return s;
}

std::string utf8(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

int windowbits(LONG format) { return format == 0 ? 31 : format == 1 ? 15 : -15; }

// zlib's reading and writing of one stream of the format (0 gzip, 1 zlib,
// 2 raw deflate).
std::string zlibinflate(const std::string& z, LONG format) { return ::zlibinflate(z, windowbits(format)); }

std::string zlibdeflate(const std::string& data, LONG format) {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, windowbits(format), 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

ComPtr<_KelpGzip3> third(Control& c) {
    ComPtr<_KelpGzip3> three;
    EXPECT_EQ(c.ctl->QueryInterface(kelp::IID__KelpGzip3, three.outv()), S_OK);
    return three;
}

class DataMethods : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
    void SetUp() override { ctl = third(control); }

    // CompressData of a Byte array; "" and the HRESULT on failure.
    std::string compress(const std::string& data, LONG level, LONG format, HRESULT* hr = nullptr) {
        Var in, out;
        V_VT(&in.v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&in.v) = bytearray(data);
        HRESULT r = ctl->CompressData(in.v, number(level), number(format), &out.v);
        if (hr) *hr = r;
        EXPECT_TRUE(hr || r == S_OK) << std::hex << r;
        return r == S_OK ? bytesof(out.v) : "";
    }
    HRESULT uncompress(const std::string& data, LONG format, std::string* back, VARIANT maxsize = missingarg()) {
        Var in, out;
        V_VT(&in.v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&in.v) = bytearray(data);
        HRESULT r = ctl->UncompressData(in.v, number(format), maxsize, &out.v);
        if (r == S_OK && back) *back = bytesof(out.v);
        if (r != S_OK) {
            EXPECT_EQ(V_VT(&out.v), VT_EMPTY);
        }
        return r;
    }

    Control control;
    ComPtr<_KelpGzip3> ctl;
    ScratchDir dir{"data"};
};

// Each input, as a host passes it, in each format and at each level, comes
// back whole through UncompressData and through zlib itself.
TEST_F(DataMethods, RoundTripsEveryShapeFormatAndLevel) {
    std::wstring greek = L"\u039a\u03b5\u03bb\u03c0 gzip, \u00e9t\u00e9, \u65e5\u672c, \U0001F600";
    struct Shape {
        const char* name;
        std::string bytes;  // what the control compresses
        VARIANT (*make)(const std::string& bytes, const std::wstring& text);
    };
    auto byvalue = [](const std::string& b, const std::wstring&) {
        VARIANT v;
        V_VT(&v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&v) = bytearray(b);
        return v;
    };
    const std::vector<Shape> shapes = {
        {"empty", "", byvalue},
        {"one byte", "\x7f", byvalue},
        {"text", makedata(100000, 1, 1), byvalue},
        {"random", makedata(60000, 0, 2), byvalue},
        {"ten MiB", makedata(10 << 20, 1, 3), byvalue},
        {"String", utf8(greek),
         [](const std::string&, const std::wstring& t) {
             VARIANT v;
             V_VT(&v) = VT_BSTR;
             V_BSTR(&v) = SysAllocString(t.c_str());
             return v;
         }},
        {"lower bound 1", makedata(3000, 1, 4), [](const std::string& b, const std::wstring&) {
             VARIANT v;
             V_VT(&v) = VT_ARRAY | VT_UI1;
             V_ARRAY(&v) = bytearray(b, 1);
             return v;
         }}};
    for (const Shape& s : shapes) {
        for (LONG format : {0, 1, 2}) {
            for (LONG level : {0, 1, 6, 9}) {
                if (s.bytes.size() > 1000000 && level != 6) continue;
                std::string what = std::string(s.name) + ", format " + std::to_string(format) + ", level " +
                                   std::to_string(level);
                Var in, out, back;
                in.v = s.make(s.bytes, greek);
                ASSERT_EQ(ctl->CompressData(in.v, number(level), number(format), &out.v), S_OK) << what;
                std::string z = bytesof(out.v);
                EXPECT_TRUE(zlibinflate(z, format) == s.bytes) << what;
                ASSERT_EQ(ctl->UncompressData(out.v, number(format), missingarg(), &back.v), S_OK) << what;
                EXPECT_TRUE(bytesof(back.v) == s.bytes) << what;
            }
        }
    }
    EXPECT_EQ(control.lasterror(), 0);
    EXPECT_TRUE(control.sink.events.empty());
}

// A Byte array reaches the control by reference and inside a Variant by
// reference, as VBA and the script hosts pass variables; an array never
// allocated is no bytes.
TEST_F(DataMethods, DataByReference) {
    std::string data = makedata(5000, 1, 5);
    SAFEARRAY* sa = bytearray(data, -3);
    Var holder;
    V_VT(&holder.v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&holder.v) = sa;
    VARIANT arrayref, variantref;
    V_VT(&arrayref) = VT_ARRAY | VT_UI1 | VT_BYREF;
    V_ARRAYREF(&arrayref) = &V_ARRAY(&holder.v);
    V_VT(&variantref) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&variantref) = &holder.v;
    for (const VARIANT& in : {arrayref, variantref}) {
        Var out;
        ASSERT_EQ(ctl->CompressData(in, missingarg(), missingarg(), &out.v), S_OK);
        EXPECT_TRUE(zlibinflate(bytesof(out.v), 0) == data);
    }
    SAFEARRAY* none = nullptr;
    VARIANT unallocated;
    V_VT(&unallocated) = VT_ARRAY | VT_UI1 | VT_BYREF;
    V_ARRAYREF(&unallocated) = &none;
    Var out;
    ASSERT_EQ(ctl->CompressData(unallocated, missingarg(), missingarg(), &out.v), S_OK);
    EXPECT_EQ(zlibinflate(bytesof(out.v), 0), "");
    Var nothing;
    EXPECT_EQ(ctl->UncompressData(unallocated, number(1), missingarg(), &nothing.v), kControlFacility | 14);
}

// gzip output is Compress's of a file with the same content, level and
// Threads (where the file's member carries an index in an extra field and
// the data's does not, by content).
TEST_F(DataMethods, GzipEqualsCompressOfTheFile) {
    std::string data = makedata(3 * engine::CHUNK_SIZE + 7000, 1, 6);
    std::string src = dir / "in.txt", gz = dir / "in.gz";
    writefile(src, data);
    control.wait(true);
    for (LONG threads : {1, 2, 4, 0}) {
        for (LONG level : {0, 6}) {
            ASSERT_EQ(ctl->put_Threads(threads), S_OK);
            ASSERT_EQ(control.compress(src, gz, level), S_OK);
            ASSERT_EQ(control.lasterror(), 0);
            std::string file = readfile(gz), mine = compress(data, level, 0);
            bool indexed = (file[3] & 4) && !(mine[3] & 4);
            if (indexed && threads != 1) {
                EXPECT_TRUE(zlibinflate(mine, 0) == data) << threads;
            } else {
                EXPECT_TRUE(mine == file) << "threads " << threads << ", level " << level;
            }
        }
    }
}

HRESULT err(int32_t n) { return kControlFacility | n; }

// Each failure is its own number, raised and left for GetLastError; a
// success leaves 0. None raises an event.
TEST_F(DataMethods, FailuresAndTheirNumbers) {
    std::string data = makedata(20000, 1, 7);
    std::string gz = zlibdeflate(data, 0), zl = zlibdeflate(data, 1), raw = zlibdeflate(data, 2);
    std::string damaged = gz;
    damaged[damaged.size() / 2] ^= 0x55;
    struct Case {
        const char* what;
        std::string bytes;
        LONG format;
        int32_t error;
    } cases[] = {
        {"gzip read back", gz, 0, 0},
        {"damaged gzip", damaged, 0, 14},
        {"truncated gzip", gz.substr(0, gz.size() - 3), 0, 14},
        {"gzip with trailing garbage", gz + "garbage", 0, 0},
        {"gzip with a cut member after it", gz + "\x1f", 0, 14},
        {"plain text as gzip", data, 0, 9},
        {"zlib as gzip", zl, 0, 9},
        {"gzip as zlib", gz, 1, 14},
        {"truncated zlib", zl.substr(0, zl.size() - 1), 1, 14},
        {"zlib with trailing garbage", zl + "x", 1, 14},
        {"truncated raw", raw.substr(0, raw.size() - 2), 2, 14},
        {"raw with trailing garbage", raw + "x", 2, 14},
        {"format 3", gz, 3, 18},
        {"format -1", gz, -1, 18},
    };
    for (const Case& c : cases) {
        std::string back;
        HRESULT hr = uncompress(c.bytes, c.format, &back);
        EXPECT_EQ(hr, c.error ? err(c.error) : S_OK) << c.what;
        EXPECT_EQ(control.lasterror(), c.error) << c.what;
        if (!c.error) {
            EXPECT_TRUE(back == data) << c.what;
        }
    }
    HRESULT hr;
    compress(data, 10, 0, &hr);
    EXPECT_EQ(hr, err(12));
    compress(data, -1, 0, &hr);
    EXPECT_EQ(hr, err(12));
    compress(data, 6, 5, &hr);
    EXPECT_EQ(hr, err(18));
    // Data that is neither a Byte array nor a String, and arguments that are
    // not numbers.
    SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
    Var matrix, longs, text;
    V_VT(&matrix.v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&matrix.v) = SafeArrayCreate(VT_UI1, 2, two);
    V_VT(&longs.v) = VT_ARRAY | VT_I4;
    V_ARRAY(&longs.v) = SafeArrayCreate(VT_I4, 1, two);
    V_VT(&text.v) = VT_BSTR;
    V_BSTR(&text.v) = SysAllocString(L"six");
    for (const VARIANT& bad : {matrix.v, longs.v, number(42), missingarg()}) {
        Var out;
        EXPECT_EQ(ctl->CompressData(bad, missingarg(), missingarg(), &out.v), err(17));
        EXPECT_EQ(V_VT(&out.v), VT_EMPTY);
    }
    Var in, out;
    V_VT(&in.v) = VT_BSTR;
    V_BSTR(&in.v) = SysAllocString(L"abc");
    EXPECT_EQ(ctl->CompressData(in.v, text.v, missingarg(), &out.v), err(17));
    EXPECT_EQ(uncompress(gz, 0, nullptr, number(-1)), err(17));
    EXPECT_EQ(uncompress(gz, 0, nullptr, text.v), err(17));
    EXPECT_EQ(control.lasterror(), 17);
    // A String with a lone surrogate has no UTF-8.
    Var lone;
    V_VT(&lone.v) = VT_BSTR;
    V_BSTR(&lone.v) = SysAllocString(L"a\xd800z");
    EXPECT_EQ(ctl->CompressData(lone.v, missingarg(), missingarg(), &out.v), err(22));
    compress(data, 6, 1);
    EXPECT_EQ(control.lasterror(), 0);
    EXPECT_TRUE(control.sink.events.empty());
}

// The same through IDispatch by name, as scripts call: optional arguments
// left out take their defaults, and a failure is an exception with the
// table's number and text and the ProgID as its source.
TEST_F(DataMethods, ByNameWithDefaultsAndErrorInformation) {
    ComPtr<IDispatch> disp;
    ASSERT_EQ(ctl->QueryInterface(IID_IDispatch, disp.outv()), S_OK);
    auto call = [&](const wchar_t* member, std::vector<VARIANT> args, VARIANT* result, EXCEPINFO* ex) {
        LPOLESTR name = const_cast<LPOLESTR>(member);
        DISPID id;
        HRESULT hr = disp->GetIDsOfNames(IID_NULL, &name, 1, 0x409, &id);
        if (FAILED(hr)) return hr;
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS p = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        return disp->Invoke(id, IID_NULL, 0x409, DISPATCH_METHOD, &p, result, ex, nullptr);
    };
    std::wstring text = L"Stra\u00dfe, caf\u00e9 \u2014 " + std::wstring(2000, L'k');
    Var s, gz, back, word;
    V_VT(&s.v) = VT_BSTR;
    V_BSTR(&s.v) = SysAllocString(text.c_str());
    ASSERT_EQ(call(L"CompressData", {s.v}, &gz.v, nullptr), S_OK);
    EXPECT_TRUE(zlibinflate(bytesof(gz.v), 0) == utf8(text));
    ASSERT_EQ(call(L"UncompressText", {gz.v}, &back.v, nullptr), S_OK);
    ASSERT_EQ(V_VT(&back.v), VT_BSTR);
    EXPECT_TRUE(std::wstring(V_BSTR(&back.v)) == text);
    VariantClear(&gz.v);
    ASSERT_EQ(call(L"CompressData", {s.v, number(9), number(1)}, &gz.v, nullptr), S_OK);
    EXPECT_TRUE(zlibinflate(bytesof(gz.v), 1) == utf8(text));

    EXCEPINFO ex = {};
    Var none;
    EXPECT_EQ(call(L"UncompressData", {s.v}, &none.v, &ex), DISP_E_EXCEPTION);
    EXPECT_EQ(ex.scode, err(9));
    ASSERT_TRUE(ex.bstrDescription && ex.bstrSource);
    EXPECT_TRUE(std::wstring(ex.bstrDescription) == L"Invalid gzip file");
    EXPECT_TRUE(std::wstring(ex.bstrSource) == L"KelpGZip150a.KelpGzip");
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrHelpFile);
    EXPECT_EQ(control.lasterror(), 9);
}

// A bomb: 1 GiB of zeros in about 1 MiB of gzip.
std::string gzipbomb() {
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string zeros(1 << 20, '\0'), block(8192, '\0');
    s.next_in = reinterpret_cast<Bytef*>(&zeros[0]);
    s.avail_in = static_cast<uInt>(zeros.size());
    s.next_out = reinterpret_cast<Bytef*>(&block[0]);
    s.avail_out = static_cast<uInt>(block.size());
    deflate(&s, Z_SYNC_FLUSH);
    block.resize(block.size() - s.avail_out);
    deflateEnd(&s);
    std::string bomb("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    for (int i = 0; i < 1024; ++i) bomb += block;  // each piece refers to nothing before it
    bomb += std::string("\x03\x00\0\0\0\0\0\0\0\x40", 10);
    return bomb;
}

// The bomb stops at MaxSize, quickly.
TEST_F(DataMethods, MaxSizeStopsABomb) {
    std::string bomb = gzipbomb();
    ASSERT_LT(bomb.size(), 1200000u);
    VARIANT limit;
    V_VT(&limit) = VT_R8;
    V_R8(&limit) = 16.0 * (1 << 20);
    EXPECT_EQ(uncompress(bomb, 0, nullptr, limit), err(19));
    EXPECT_EQ(control.lasterror(), 19);
    std::string data = makedata(100000, 1, 8), back;
    EXPECT_EQ(uncompress(zlibdeflate(data, 1), 1, &back, number(100000)), S_OK);
    EXPECT_EQ(uncompress(zlibdeflate(data, 1), 1, &back, number(99999)), err(19));
}

// The most memory the process has had committed so far.
size_t peakcommitted() {
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return pmc.PeakPagefileUsage;
}

// MaxDataSize (on _KelpGzip4, the default interface): 0 at first and after
// 0 is set, today's limits; a whole number of bytes is the limit of
// UncompressData without MaxSize and of UncompressText; anything else is
// 380 and keeps the value, through the virtual table and by name alike.
TEST_F(DataMethods, MaxDataSizeLimitsWhatDataExpandsTo) {
    ComPtr<kelp::_KelpGzip4> four;
    ASSERT_EQ(control.ctl->QueryInterface(kelp::IID__KelpGzip4, four.outv()), S_OK);
    DOUBLE value = -1;
    ASSERT_EQ(four->get_MaxDataSize(&value), S_OK);
    EXPECT_EQ(value, 0);

    std::string data = makedata(100000, 1, 8);
    std::string gz = zlibdeflate(data, 0);
    auto text = [&](const std::string& z, std::wstring* out) {
        Var in;
        V_VT(&in.v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&in.v) = bytearray(z);
        BSTR result = nullptr;
        HRESULT hr = four->UncompressText(in.v, missingarg(), missingarg(), &result);
        if (out) out->assign(result ? result : L"", result ? SysStringLen(result) : 0);
        SysFreeString(result);
        return hr;
    };
    std::string back;
    std::wstring wide;
    ASSERT_EQ(four->put_MaxDataSize(100000), S_OK);
    EXPECT_EQ(uncompress(gz, 0, &back), S_OK);
    EXPECT_TRUE(back == data);
    EXPECT_EQ(text(gz, &wide), S_OK);
    EXPECT_EQ(wide.size(), data.size());
    ASSERT_EQ(four->put_MaxDataSize(99999), S_OK);
    EXPECT_EQ(uncompress(gz, 0, &back), err(19));
    EXPECT_EQ(control.lasterror(), 19);
    EXPECT_EQ(text(gz, nullptr), err(19));
    // A MaxSize given is the limit instead, above MaxDataSize or below it.
    EXPECT_EQ(uncompress(gz, 0, &back, number(100000)), S_OK);
    ASSERT_EQ(four->put_MaxDataSize(1e15), S_OK);  // more than any result holds: today's limits
    EXPECT_EQ(uncompress(gz, 0, &back, number(99999)), err(19));
    EXPECT_EQ(uncompress(gz, 0, &back), S_OK);
    EXPECT_EQ(text(gz, nullptr), S_OK);

    // The bomb stops at the limit, without the memory for the rest.
    ASSERT_EQ(four->put_MaxDataSize(16 << 20), S_OK);
    std::string bomb = gzipbomb();
    size_t before = peakcommitted();
    EXPECT_EQ(uncompress(bomb, 0, nullptr), err(19));
    EXPECT_EQ(text(bomb, nullptr), err(19));
    EXPECT_LT(peakcommitted(), before + (128u << 20));

    ASSERT_EQ(four->put_MaxDataSize(0), S_OK);
    EXPECT_EQ(uncompress(gz, 0, &back), S_OK);

    ComPtr<IDispatch> disp;
    ASSERT_EQ(control.ctl->QueryInterface(IID_IDispatch, disp.outv()), S_OK);
    LPOLESTR name = const_cast<LPOLESTR>(L"MaxDataSize");
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0x409, &id), S_OK);
    EXPECT_EQ(id, kelp::DISPID_MaxDataSize);
    auto put = [&](VARIANT v, EXCEPINFO* ex) {
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params = {&v, &named, 1, 1};
        return disp->Invoke(id, IID_NULL, 0x409, DISPATCH_PROPERTYPUT, &params, nullptr, ex, nullptr);
    };
    ASSERT_EQ(put(number(4096), nullptr), S_OK);  // a Long converts
    ASSERT_EQ(four->get_MaxDataSize(&value), S_OK);
    EXPECT_EQ(value, 4096);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double bad : {-1.0, 0.5, 4096.25, -0.5, nan, inf, -inf}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(four->put_MaxDataSize(bad), err(380));
        VARIANT v;
        V_VT(&v) = VT_R8;
        V_R8(&v) = bad;
        EXCEPINFO ex = {};
        EXPECT_EQ(put(v, &ex), DISP_E_EXCEPTION);
        EXPECT_EQ(ex.scode, err(380));
        EXPECT_TRUE(ex.bstrDescription && std::wstring(ex.bstrDescription) == L"Invalid property value");
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrHelpFile);
        ASSERT_EQ(four->get_MaxDataSize(&value), S_OK);
        EXPECT_EQ(value, 4096);
    }
    ASSERT_EQ(four->put_MaxDataSize(0), S_OK);
}

TEST_F(DataMethods, UncompressTextCharsets) {
    std::wstring text = L"caf\u00e9 \u20ac";  // € is 0x80 in windows-1252
    struct Case {
        const wchar_t* charset;
        std::string bytes;
        std::wstring expect;  // empty: the error
        int32_t error;
    } cases[] = {
        {nullptr, utf8(text), text, 0},
        {L"utf-8", utf8(text), text, 0},
        {L"UTF-8", utf8(text), text, 0},
        {L"65001", utf8(text), text, 0},
        {L"utf-16", std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2), text, 0},
        {L"unicode", std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2), text, 0},
        {L"windows-1252", "caf\xe9 \x80", text, 0},
        {L"1252", "caf\xe9 \x80", text, 0},
        {L"932", "\x93\xfa\x96\x7b", L"\u65e5\u672c", 0},
        {L"utf-8", "caf\xe9", L"", 22},
        {L"utf-8", "\xc3", L"", 22},
        {L"utf-8", "\xed\xa0\x80", L"", 22},  // a surrogate's code
        {L"utf-16", "abc", L"", 22},
        {L"utf-16", std::string("\x00\xd8z\x00", 4), L"", 22},
        {L"klingon", "x", L"", 21},
        {L"99999", "x", L"", 21},
        {L"", "x", L"", 21},
    };
    for (const Case& c : cases) {
        Var gz, charset;
        V_VT(&gz.v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&gz.v) = bytearray(zlibdeflate(c.bytes, 0));
        if (c.charset) {
            V_VT(&charset.v) = VT_BSTR;
            V_BSTR(&charset.v) = SysAllocString(c.charset);
        } else {
            charset.v = missingarg();
        }
        BSTR result = nullptr;
        HRESULT hr = ctl->UncompressText(gz.v, missingarg(), charset.v, &result);
        std::string what = c.charset ? utf8(c.charset) : "default";
        if (c.error) {
            EXPECT_EQ(hr, err(c.error)) << what;
            EXPECT_EQ(result, nullptr) << what;
        } else {
            ASSERT_EQ(hr, S_OK) << what;
            EXPECT_TRUE(std::wstring(result, SysStringLen(result)) == c.expect) << what;
        }
        SysFreeString(result);
    }
}

// Every byte from first to last, in order.
std::string byterange(int first, int last) {
    std::string s;
    for (int b = first; b <= last; ++b) s += static_cast<char>(b);
    return s;
}

// Per charset, text that is valid in it and bytes that are not: each valid
// input decodes to its text, each invalid one fails with 22 and returns
// nothing. The converters of some code pages take any byte without
// complaint (us-ascii strips the top bit, windows-1252 maps its unassigned
// bytes), so these are the cases that show whether the bytes are checked.
TEST_F(DataMethods, UncompressTextRefusesWhatIsNotText) {
    std::wstring ascii, latin1;
    for (int b = 0; b < 0x80; ++b) ascii += static_cast<wchar_t>(b);
    for (int b = 0; b < 0x100; ++b) latin1 += static_cast<wchar_t>(b);
    // windows-1252's bytes 0x80 to 0x9F, the five unassigned ones left out.
    const std::wstring cp1252high = L"\u20ac\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152"
                                    L"\u017d\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a"
                                    L"\u0153\u017e\u0178";
    const std::string cp1252assigned = "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8e\x91\x92\x93\x94\x95"
                                       "\x96\x97\x98\x99\x9a\x9b\x9c\x9e\x9f";
    struct Valid {
        std::string bytes;
        std::wstring text;
    };
    struct Case {
        std::vector<const wchar_t*> names;  // every name of the charset
        std::vector<Valid> valid;
        std::vector<std::string> invalid;
    } cases[] = {
        {{L"us-ascii", L"US-ASCII", L"20127"},
         {{byterange(0, 0x7f), ascii}},
         {"Gr\xfc" "e", "\x80", "\xff", "abc\xa0"}},
        {{L"windows-1252", L"1252"},
         {{byterange(0, 0x7f) + cp1252assigned + byterange(0xa0, 0xff),
           ascii + cp1252high + latin1.substr(0xa0)}},
         {"\x81", "a\x8d", "\x8f", "\x90z", "\x9d"}},
        // Every byte is text in ISO 8859-1: nothing to refuse.
        {{L"iso-8859-1", L"28591"}, {{byterange(0, 0xff), latin1}}, {}},
        {{L"utf-8", L"utf8", L"65001"},
         {{"caf\xc3\xa9", L"caf\u00e9"},
          {"\xef\xbb\xbfx", L"\ufeffx"},  // a byte-order mark stays
          {"\xe2\x82\xac\xf0\x9f\x98\x80", L"\u20ac\U0001F600"},
          {"\xf4\x8f\xbf\xbf", L"\U0010FFFF"},
          {"\xed\x9f\xbf\xee\x80\x80", L"\ud7ff\ue000"}},
         {"caf\xe9", "\xc3", "\xe2\x82", "\x80", "a\xbf", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf",
          "\xf0\x80\x80\xaf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
          "\xf8\x88\x80\x80\x80", "\xfe", "\xff", "\xc3\x28"}},
        {{L"utf-16", L"utf-16le", L"unicode", L"1200"},
         {{std::string("a\0\x3d\xd8\x00\xde", 6), L"a\U0001F600"}},
         {"abc", std::string("\x00\xd8z\x00", 4), std::string("\x00\xdc", 2), std::string("a\0\x3d\xd8", 4)}},
        {{L"932"}, {{"\x93\xfa\x96\x7b", L"\u65e5\u672c"}}, {"\x93\xfa\x96"}},
    };
    auto decode = [&](const std::string& bytes, const wchar_t* name, std::wstring* text) {
        Var gz, charset;
        V_VT(&gz.v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&gz.v) = bytearray(zlibdeflate(bytes, 0));
        V_VT(&charset.v) = VT_BSTR;
        V_BSTR(&charset.v) = SysAllocString(name);
        BSTR result = nullptr;
        HRESULT hr = ctl->UncompressText(gz.v, missingarg(), charset.v, &result);
        if (hr != S_OK) {
            EXPECT_EQ(result, nullptr);
        }
        text->assign(result ? result : L"", result ? SysStringLen(result) : 0);
        SysFreeString(result);
        return hr;
    };
    for (const Case& c : cases)
        for (const wchar_t* name : c.names) {
            SCOPED_TRACE(utf8(name));
            std::wstring text;
            for (const Valid& v : c.valid) {
                ASSERT_EQ(decode(v.bytes, name, &text), S_OK);
                EXPECT_TRUE(text == v.text) << "valid input " << v.bytes.size() << " bytes";
            }
            for (const std::string& bytes : c.invalid) {
                EXPECT_EQ(decode(bytes, name, &text), err(22)) << "invalid input of " << bytes.size() << " bytes";
                EXPECT_EQ(control.lasterror(), 22);
            }
        }
}

// The data methods of this control and of another run while a job of this
// one runs; the job ends with its own events, untouched.
TEST_F(DataMethods, BesideARunningJob) {
    std::string big = makedata(12 << 20, 0, 9);
    std::string src = dir / "big.bin", gz = dir / "big.gz";
    writefile(src, big);
    control.threads(1);
    ASSERT_EQ(control.compress(src, gz, 9), S_OK);
    Control other;
    ComPtr<_KelpGzip3> ctl2 = third(other);
    VARIANT_BOOL busy = VARIANT_FALSE;
    ASSERT_EQ(ctl->get_Busy(&busy), S_OK);
    ASSERT_EQ(busy, VARIANT_TRUE);
    std::string data = makedata(300000, 1, 10);
    for (_KelpGzip3* c : {ctl.get(), ctl2.get()}) {
        Var in, out, back;
        V_VT(&in.v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&in.v) = bytearray(data);
        ASSERT_EQ(c->CompressData(in.v, number(6), number(0), &out.v), S_OK);
        ASSERT_EQ(c->UncompressData(out.v, missingarg(), missingarg(), &back.v), S_OK);
        EXPECT_TRUE(bytesof(back.v) == data);
    }
    EXPECT_TRUE(other.sink.events.empty());
    ASSERT_TRUE(control.waitfinished());
    EXPECT_EQ(control.lasterror(), 0);
    std::vector<std::wstring> end(control.sink.events.end() - 3, control.sink.events.end());
    EXPECT_EQ(end, (std::vector<std::wstring>{L"ErrorCode 0 No error", L"Progress 100", L"Finished"}));
    EXPECT_TRUE(gunzip(gz).data == big);
}

// Controls on several threads, each in its own apartment, calling at once.
TEST(DataThreads, SeparateInstancesCallAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(6, -1);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&wrong, t] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            {
                Control c;
                ComPtr<_KelpGzip3> ctl = third(c);
                ctl->put_Threads(t % 2 ? 3 : 1);
                wrong[t] = 0;
                for (int round = 0; round < 12; ++round) {
                    LONG format = (t + round) % 3;
                    std::string data = makedata(500 + 50000 * (round % 7), t % 2, t * 31 + round);
                    Var in, out, back;
                    V_VT(&in.v) = VT_ARRAY | VT_UI1;
                    V_ARRAY(&in.v) = bytearray(data);
                    if (ctl->CompressData(in.v, number(1 + round % 9), number(format), &out.v) != S_OK ||
                        ctl->UncompressData(out.v, number(format), missingarg(), &back.v) != S_OK ||
                        bytesof(back.v) != data || zlibinflate(bytesof(out.v), format) != data)
                        ++wrong[t];
                }
            }
            CoUninitialize();
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

} // namespace
