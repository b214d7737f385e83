// A C++ host compiled against the SDK header alone, as a developer outside
// this tree builds one: the registered control created by its class id,
// called through its virtual table, its events received by a sink of the
// event interface connected through the connection point. The gzip files it
// writes are read back by zlib.
#include <gtest/gtest.h>
#include <initguid.h>  // this file defines the header's GUIDs; c_client.c uses them
#include <windows.h>
#include <zlib.h>

#include "kelpgzip.h"
#include "kelpgzip_version.h"

#include <cstring>
#include <string>
#include <vector>

#include "c_client.h"

namespace {

// Records each event as a line of text. It answers as the event interface,
// IDispatch and IUnknown, and lives on the test's stack.
class EventLog final : public __KelpGzip {
public:
    std::vector<std::wstring> events;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID___KelpGzip) {
            *out = static_cast<__KelpGzip*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

    // Arguments arrive last first.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        switch (id) {
        case DISPID_KelpGzipEvents_Finished:
            events.push_back(L"Finished");
            return S_OK;
        case DISPID_KelpGzipEvents_Progress:
            if (p->cArgs != 1 || V_VT(&p->rgvarg[0]) != VT_I4) break;
            events.push_back(L"Progress " + std::to_wstring(V_I4(&p->rgvarg[0])));
            return S_OK;
        case DISPID_KelpGzipEvents_ErrorCode:
            if (p->cArgs != 2 || V_VT(&p->rgvarg[1]) != (VT_I4 | VT_BYREF) ||
                V_VT(&p->rgvarg[0]) != (VT_BSTR | VT_BYREF))
                break;
            events.push_back(L"ErrorCode " + std::to_wstring(*V_I4REF(&p->rgvarg[1])) + L" " +
                             std::wstring(*V_BSTRREF(&p->rgvarg[0])));
            return S_OK;
        }
        events.push_back(L"unexpected event " + std::to_wstring(id));
        return DISP_E_MEMBERNOTFOUND;
    }
};

struct Bstr {
    BSTR b;
    explicit Bstr(const std::wstring& s) : b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    Bstr() : b(nullptr) {}
    ~Bstr() { SysFreeString(b); }
    std::wstring text() const { return b ? std::wstring(b, SysStringLen(b)) : L""; }
};

std::wstring tempfile(const wchar_t* name) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + L"kelpsdk-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
}

void writefile(const std::wstring& path, const std::string& data) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr);
    CloseHandle(h);
    ASSERT_EQ(done, data.size());
}

std::string readfile(const std::wstring& path) {
    std::string data;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    char buf[65536];
    DWORD got;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) data.append(buf, got);
    CloseHandle(h);
    return data;
}

// What zlib reads from a gzip file, independently of the control.
std::string gunzip(const std::wstring& path) {
    gzFile f = gzopen_w(path.c_str(), "rb");
    if (!f) return "<unreadable>";
    std::string data;
    char buf[65536];
    int got;
    while ((got = gzread(f, buf, sizeof buf)) > 0) data.append(buf, got);
    gzclose(f);
    return got < 0 ? "<damaged>" : data;
}

std::string sample() {
    std::string data;
    for (int i = 0; data.size() < 300000; ++i) data += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
    return data;
}

class SdkClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(__uuidof(KelpGzip), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&ctl)), S_OK);
        IConnectionPointContainer* cpc = nullptr;
        ASSERT_EQ(ctl->QueryInterface(IID_PPV_ARGS(&cpc)), S_OK);
        HRESULT hr = cpc->FindConnectionPoint(__uuidof(__KelpGzip), &point);
        cpc->Release();
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(point->Advise(&log, &cookie), S_OK);
        VARIANT_BOOL wait = VARIANT_TRUE;
        ASSERT_EQ(ctl->put_WaitExecution(&wait), S_OK);
    }
    void TearDown() override {
        if (point) {
            point->Unadvise(cookie);
            point->Release();
        }
        if (ctl) ctl->Release();
        for (const std::wstring& f : files) DeleteFileW(f.c_str());
        CoUninitialize();
    }
    std::wstring file(const wchar_t* name) {
        files.push_back(tempfile(name));
        return files.back();
    }

    _KelpGzip* ctl = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    EventLog log;
    std::vector<std::wstring> files;
};

TEST_F(SdkClient, HeaderIdentifiersAreTheControls) {
    EXPECT_EQ(__uuidof(KelpGzip), CLSID_KelpGzip);
    EXPECT_EQ(__uuidof(_KelpGzip), IID__KelpGzip);
    EXPECT_EQ(__uuidof(__KelpGzip), DIID___KelpGzip);
    IID iid;
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID___KelpGzip);
    CLSID byprogid;
    ASSERT_EQ(CLSIDFromProgID(KELPGZIP_PROGID, &byprogid), S_OK);
    EXPECT_EQ(byprogid, CLSID_KelpGzip);
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadRegTypeLib(LIBID_KelpGZip150a, KELPGZIP_LIBRARY_MAJOR, KELPGZIP_LIBRARY_MINOR, 0x409, &lib), S_OK);
    lib->Release();
}

// The members after the job methods, each answering through the slot the
// header gives it: a header out of step with the control calls another one.
TEST_F(SdkClient, InformationMembersAnswerThroughTheirSlots) {
    Bstr name, version;
    ASSERT_EQ(ctl->ControlName(&name.b), S_OK);
    EXPECT_EQ(name.text(), L"Kelp GZip Compressor OCX " KELPGZIP_VERSION);
    ASSERT_EQ(ctl->ZlibVersion(&version.b), S_OK);
    EXPECT_EQ(version.text(), std::wstring(ZLIB_VERSION, ZLIB_VERSION + strlen(ZLIB_VERSION)));
    LONG error = -1;
    ASSERT_EQ(ctl->GetLastError(&error), S_OK);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(log.events.empty());
}

// The default interface since 1.1 extends the first: the old members answer
// through it, and the new property keeps what it was given.
TEST_F(SdkClient, DefaultInterfaceExtendsTheFirst) {
    _KelpGzip2* two = nullptr;
    ASSERT_EQ(ctl->QueryInterface(IID_PPV_ARGS(&two)), S_OK);
    EXPECT_EQ(__uuidof(_KelpGzip2), IID__KelpGzip2);
    Bstr name;
    EXPECT_EQ(two->ControlName(&name.b), S_OK);
    EXPECT_EQ(name.text(), L"Kelp GZip Compressor OCX " KELPGZIP_VERSION);
    EXPECT_EQ(two->put_Threads(2), S_OK);
    LONG threads = -1;
    EXPECT_EQ(two->get_Threads(&threads), S_OK);
    EXPECT_EQ(threads, 2);
    two->Release();
}

// The default interface since 1.2 extends that one with what a host without
// events follows a job by.
TEST_F(SdkClient, NewestInterfaceFollowsAJob) {
    _KelpGzip3* three = nullptr;
    ASSERT_EQ(ctl->QueryInterface(IID_PPV_ARGS(&three)), S_OK);
    EXPECT_EQ(__uuidof(_KelpGzip3), IID__KelpGzip3);
    VARIANT_BOOL busy = VARIANT_TRUE, cancelled = VARIANT_TRUE;
    LONG percent = -1;
    EXPECT_EQ(three->get_Busy(&busy), S_OK);
    EXPECT_EQ(busy, VARIANT_FALSE);
    EXPECT_EQ(three->get_Percent(&percent), S_OK);
    EXPECT_EQ(percent, 0);
    std::wstring in = file(L"p.txt"), gz = file(L"p.txt.gz");
    writefile(in, sample());
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(three->Compress(Bstr(in).b, Bstr(gz).b, 6, &result), S_OK);  // waits: the job has ended
    EXPECT_EQ(three->get_Busy(&busy), S_OK);
    EXPECT_EQ(busy, VARIANT_FALSE);
    EXPECT_EQ(three->get_Percent(&percent), S_OK);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(three->get_Cancelled(&cancelled), S_OK);
    EXPECT_EQ(cancelled, VARIANT_FALSE);
    EXPECT_EQ(gunzip(gz), sample());
    three->Release();
}

// The default interface since 1.3 adds the data methods' limit, a Double;
// the header names it with its dispatch id.
TEST_F(SdkClient, NewestInterfaceHoldsTheDataLimit) {
    _KelpGzip4* four = nullptr;
    ASSERT_EQ(ctl->QueryInterface(IID_PPV_ARGS(&four)), S_OK);
    EXPECT_EQ(__uuidof(_KelpGzip4), IID__KelpGzip4);
    EXPECT_EQ(DISPID_KelpGzip_MaxDataSize, 30);
    DOUBLE limit = -1;
    EXPECT_EQ(four->get_MaxDataSize(&limit), S_OK);
    EXPECT_EQ(limit, 0);
    EXPECT_EQ(four->put_MaxDataSize(1e9), S_OK);
    EXPECT_EQ(four->get_MaxDataSize(&limit), S_OK);
    EXPECT_EQ(limit, 1e9);
    EXPECT_EQ(four->put_MaxDataSize(0.5), static_cast<HRESULT>(0x800A017C));
    EXPECT_EQ(four->put_MaxDataSize(0), S_OK);
    four->Release();
}

// The default interface since 1.4 adds the stream jobs: a memory stream
// into a file and the file back into a memory stream, through the header's
// declarations alone, with the bytes counted.
TEST_F(SdkClient, NewestInterfaceRunsStreamJobs) {
    _KelpGzip5* five = nullptr;
    ASSERT_EQ(ctl->QueryInterface(IID_PPV_ARGS(&five)), S_OK);
    EXPECT_EQ(__uuidof(_KelpGzip5), IID__KelpGzip5);
    EXPECT_EQ(DISPID_KelpGzip_BytesDone, 33);
    std::string data = sample();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, data.size());
    std::memcpy(GlobalLock(h), data.data(), data.size());
    GlobalUnlock(h);
    IStream* in = nullptr;
    IStream* out = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, &in), S_OK);
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &out), S_OK);
    std::wstring gz = file(L"stream.gz");
    Bstr path(gz);
    VARIANT src, dst, level, result;
    V_VT(&src) = VT_UNKNOWN;
    V_UNKNOWN(&src) = in;
    V_VT(&dst) = VT_BSTR;
    V_BSTR(&dst) = path.b;
    V_VT(&level) = VT_I4;
    V_I4(&level) = 9;
    VariantInit(&result);
    ASSERT_EQ(five->CompressStream(src, dst, level, &result), S_OK);  // waits
    EXPECT_EQ(gunzip(gz), data);
    DOUBLE done = 0;
    EXPECT_EQ(five->get_BytesDone(&done), S_OK);
    EXPECT_EQ(done, static_cast<double>(data.size()));
    V_VT(&src) = VT_BSTR;
    V_BSTR(&src) = path.b;
    V_VT(&dst) = VT_UNKNOWN;
    V_UNKNOWN(&dst) = out;
    ASSERT_EQ(five->UncompressStream(src, dst, &result), S_OK);
    HGLOBAL back = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(out, &back), S_OK);
    STATSTG st = {};
    out->Stat(&st, STATFLAG_NONAME);
    ASSERT_EQ(st.cbSize.QuadPart, data.size());
    EXPECT_EQ(std::memcmp(GlobalLock(back), data.data(), data.size()), 0);
    GlobalUnlock(back);
    in->Release();
    out->Release();
    five->Release();
}

TEST_F(SdkClient, CompressesAndDecompressesWaitingWithEvents) {
    std::string data = sample();
    std::wstring in = file(L"in.txt"), gz = file(L"in.txt.gz"), back = file(L"back.txt");
    writefile(in, data);
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(ctl->Compress(Bstr(in).b, Bstr(gz).b, 9, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_EMPTY);
    // Waiting, the whole job ran inside the call.
    ASSERT_GE(log.events.size(), 4u);
    EXPECT_EQ(log.events.front(), L"Progress 0");
    std::vector<std::wstring> end(log.events.end() - 3, log.events.end());
    EXPECT_EQ(end, (std::vector<std::wstring>{L"ErrorCode 0 No error", L"Progress 100", L"Finished"}));
    EXPECT_EQ(gunzip(gz), data);
    EXPECT_LT(readfile(gz).size(), data.size() / 4);

    log.events.clear();
    ASSERT_EQ(ctl->Uncompress(Bstr(gz).b, Bstr(back).b, &result), S_OK);
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back(), L"Finished");
    EXPECT_EQ(readfile(back), data);
    LONG error = -1;
    ctl->GetLastError(&error);
    EXPECT_EQ(error, 0);
}

// A refused start: the by-reference arguments of ErrorCode reach the sink.
TEST_F(SdkClient, RefusedStartRaisesErrorCodeAndFinished) {
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(ctl->Compress(Bstr(L"").b, Bstr(file(L"never.gz")).b, 6, &result), S_OK);
    EXPECT_EQ(log.events, (std::vector<std::wstring>{L"ErrorCode 3 The input file is empty ", L"Finished"}));
    LONG error = 0;
    ctl->GetLastError(&error);
    EXPECT_EQ(error, 3);
}

// The data methods early-bound through the header's _KelpGzip3: a String
// to gzip and back, a Byte array to zlib read by zlib, an optional argument
// left out as the header's callers leave it out, and an error.
TEST_F(SdkClient, DataMethodsThroughTheNewestInterface) {
    _KelpGzip3* three = nullptr;
    ASSERT_EQ(ctl->QueryInterface(IID_PPV_ARGS(&three)), S_OK);
    VARIANT missing, text, gz, zl, back, level, format;
    V_VT(&missing) = VT_ERROR;
    V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
    V_VT(&text) = VT_BSTR;
    V_BSTR(&text) = SysAllocString(L"data in memory, data in memory, data in memory");
    VariantInit(&gz);
    VariantInit(&zl);
    VariantInit(&back);
    ASSERT_EQ(three->CompressData(text, missing, missing, &gz), S_OK);
    ASSERT_EQ(V_VT(&gz), VT_ARRAY | VT_UI1);
    Bstr round;
    ASSERT_EQ(three->UncompressText(gz, missing, missing, &round.b), S_OK);
    EXPECT_EQ(round.text(), std::wstring(V_BSTR(&text)));
    V_VT(&level) = VT_I4, V_I4(&level) = 9;
    V_VT(&format) = VT_I4, V_I4(&format) = 1;
    ASSERT_EQ(three->CompressData(gz, level, format, &zl), S_OK);
    void* p;
    ASSERT_EQ(SafeArrayAccessData(V_ARRAY(&zl), &p), S_OK);
    std::vector<Bytef> z(static_cast<Bytef*>(p), static_cast<Bytef*>(p) + V_ARRAY(&zl)->rgsabound[0].cElements);
    SafeArrayUnaccessData(V_ARRAY(&zl));
    std::vector<Bytef> out(V_ARRAY(&gz)->rgsabound[0].cElements);
    uLongf n = static_cast<uLongf>(out.size());
    ASSERT_EQ(uncompress(out.data(), &n, z.data(), static_cast<uLong>(z.size())), Z_OK);
    ASSERT_EQ(SafeArrayAccessData(V_ARRAY(&gz), &p), S_OK);
    EXPECT_EQ(std::memcmp(out.data(), p, out.size()), 0);
    SafeArrayUnaccessData(V_ARRAY(&gz));
    EXPECT_EQ(three->UncompressData(zl, missing, missing, &back), MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 9));
    EXPECT_EQ(V_VT(&back), VT_EMPTY);
    EXPECT_EQ(DISPID_KelpGzip_CompressData, 18);
    EXPECT_TRUE(log.events.empty());
    VariantClear(&text);
    VariantClear(&gz);
    VariantClear(&zl);
    three->Release();
}

TEST_F(SdkClient, CClientCompressesThroughTheMacros) {
    std::string data = sample();
    std::wstring in = file(L"c.txt"), gz = file(L"c.txt.gz");
    writefile(in, data);
    EXPECT_EQ(c_client_compress(in.c_str(), gz.c_str(), 1), 0);
    EXPECT_EQ(gunzip(gz), data);
}

} // namespace
