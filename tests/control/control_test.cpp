// The registered control driven as a C++ host drives it: created through COM,
// events through a connected sink, messages pumped on this apartment thread.
#include <gtest/gtest.h>
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <objsafe.h>

#include "control_client.h"
#include "engine_protocol.h"
#include "files.h"
#include "raii.h"
#include "settings.h"
#include "tempfolder.h"

namespace {

const std::wstring kNoError = L"ErrorCode 0 No error";

class ControlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
    ScratchDir dir{"control"};
};

std::vector<std::wstring> without_running_progress(const std::vector<std::wstring>& events) {
    // Drops the Progress events between the start's Progress 0 and the end,
    // whose number depends on timing.
    std::vector<std::wstring> out;
    for (size_t i = 0; i < events.size(); ++i) {
        bool running = events[i].rfind(L"Progress ", 0) == 0 && i > 0 && events[i] != L"Progress 100";
        if (!running) out.push_back(events[i]);
    }
    return out;
}

// The percentages raised while a job runs never exceed 98, and a value is
// repeated only as the capped 98. Whether a tick compares the capped or the
// raw percentage depends on values a real job passes at its own speed; the
// scripted jobs of ScriptedEngine pin that down.
void expect_running_progress_rules(const std::vector<std::wstring>& events) {
    std::wstring previous;
    for (size_t i = 1; i < events.size(); ++i) {
        if (events[i].rfind(L"Progress ", 0) != 0 || events[i] == L"Progress 100") continue;
        int v = std::stoi(events[i].substr(9));
        EXPECT_LE(v, 98);
        if (events[i] == previous) {
            EXPECT_EQ(v, 98);
        }
        previous = events[i];
    }
}

TEST_F(ControlTest, CompressAndUncompressEndToEnd) {
    std::string src = dir / "in.txt", gz = dir / "in.txt.gz", back = dir / "back.txt";
    std::string data = makedata(3000000, 1);
    writefile(src, data);
    Control c;
    ASSERT_EQ(c.compress(src, gz, 9), S_OK);
    ASSERT_TRUE(c.waitfinished());
    EXPECT_EQ(without_running_progress(c.sink.events),
              (std::vector<std::wstring>{L"Progress 0", kNoError, L"Progress 100", L"Finished"}));
    expect_running_progress_rules(c.sink.events);
    EXPECT_EQ(gunzip(gz).data, data);
    EXPECT_EQ(c.lasterror(), 0);

    c.sink.events.clear();
    ASSERT_EQ(c.uncompress(gz, back), S_OK);
    ASSERT_TRUE(c.waitfinished(2));
    EXPECT_EQ(without_running_progress(c.sink.events),
              (std::vector<std::wstring>{L"Progress 0", kNoError, L"Progress 100", L"Finished"}));
    EXPECT_EQ(readfile(back), data);
}

struct Refusal {
    const char* name;
    const char* in;   // "" empty, "IN" the existing input, "SAME" the output path
    const char* out;  // "" empty, "OUT" a fresh file in the scratch folder
    LONG level;
    int number;
    const wchar_t* message;
};

class Refusals : public ControlTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, ReportFirstFailingCheckThenFinished) {
    const Refusal& r = GetParam();
    std::string input = dir / "In.txt";
    writefile(input, "content");
    auto path = [&](const char* p) -> std::string {
        std::string s = p;
        if (s == "IN") return input;
        if (s == "INCASE") return dir / "IN.TXT";
        if (s == "OUT") return dir / "out.gz";
        if (s == "MISSING") return dir / "missing.txt";
        if (s == "NOFOLDER") return dir / "no\\such\\out.gz";
        return s;
    };
    Control c;
    ASSERT_EQ(c.compress(path(r.in), path(r.out), r.level), S_OK);
    std::wstring expected = L"ErrorCode " + std::to_wstring(r.number) + L" " + r.message;
    EXPECT_EQ(c.sink.events, (std::vector<std::wstring>{expected, L"Finished"}));
    EXPECT_EQ(c.lasterror(), r.number);
    EXPECT_FALSE(exists(dir / "out.gz"));
    EXPECT_EQ(readfile(input), "content");
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Refusals,
    ::testing::Values(Refusal{"BothEmpty", "", "", 6, 2, L"The input file is the same as the output"},
                      Refusal{"SameButCase", "IN", "INCASE", 6, 2, L"The input file is the same as the output"},
                      Refusal{"SameAndBadLevel", "IN", "IN", 10, 2, L"The input file is the same as the output"},
                      Refusal{"InputEmpty", "", "OUT", 6, 3, L"The input file is empty "},
                      Refusal{"OutputEmpty", "IN", "", 6, 4, L"The outputfile file is empty "},
                      Refusal{"InputMissing", "MISSING", "OUT", 6, 5, L"The input file or path is invalid"},
                      Refusal{"OutputFolderMissing", "IN", "NOFOLDER", 6, 6, L"The output file or path is invalid"},
                      Refusal{"LevelTen", "IN", "OUT", 10, 12, L"Invalid compression level"},
                      Refusal{"LevelMinusOne", "IN", "OUT", -1, 12, L"Invalid compression level"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST_F(ControlTest, LevelZeroIsAccepted) {
    std::string src = dir / "in.txt";
    writefile(src, makedata(10000, 1));
    Control c;
    c.wait(true);
    ASSERT_EQ(c.compress(src, dir / "out.gz", 0), S_OK);
    EXPECT_EQ(c.sink.events.back(), L"Finished");
    EXPECT_EQ(c.lasterror(), 0);
    EXPECT_GT(readfile(dir / "out.gz").size(), 10000u);
}

// While one instance's job runs, a start on it is refused with 13 alone; one
// on another instance runs a job of its own to its end meanwhile; the running
// job still ends with its own events. The job is paused once it reports
// progress, so that it is still running when the others start.
TEST_F(ControlTest, SecondStartWhileRunningIsRefusedOnlyOnItsInstance) {
    std::string src = dir / "in.bin", gz = dir / "out.gz";
    std::string data = makedata(8 << 20, 0);
    writefile(src, data);
    Control a, b;
    a.threads(1);
    bool paused = false;
    a.sink.onProgress = [&](LONG v) {
        if (v > 0 && !paused) paused = a.ctl->PauseExecution(nullptr) == S_OK;
    };
    ASSERT_EQ(a.compress(src, gz, 9), S_OK);
    ASSERT_TRUE(pumpuntil([&] { return paused || a.sink.finishedcount > 0; }));
    a.sink.onProgress = nullptr;
    ASSERT_TRUE(paused) << "the job ended before it reported any progress";
    b.wait(true);
    ASSERT_EQ(b.compress(src, dir / "b.gz", 1), S_OK);
    ASSERT_EQ(a.compress(src, dir / "other.gz"), S_OK);
    std::wstring refused = L"ErrorCode 13 Already running , cancel the execution or wait";
    EXPECT_EQ(b.sink.events.back(), L"Finished");
    EXPECT_EQ(b.sink.events[b.sink.events.size() - 3], kNoError);
    EXPECT_EQ(gunzip(dir / "b.gz").data, data);
    EXPECT_EQ(a.sink.events.back(), refused);
    EXPECT_EQ(a.sink.finishedcount, 0);
    ASSERT_EQ(a.ctl->ResumeExecution(nullptr), S_OK);
    ASSERT_TRUE(a.waitfinished());
    EXPECT_EQ(a.sink.events.back(), L"Finished");
    EXPECT_EQ(a.sink.events[a.sink.events.size() - 3], kNoError);
    EXPECT_EQ(gunzip(gz).data, data);
    EXPECT_FALSE(exists(dir / "other.gz"));
    EXPECT_EQ(b.sink.finishedcount, 1);
}

TEST_F(ControlTest, WaitExecutionReturnsAfterFinished) {
    std::string src = dir / "in.bin";
    writefile(src, makedata(2 << 20, 1));
    Control c;
    c.wait(true);
    ASSERT_EQ(c.compress(src, dir / "out.gz"), S_OK);
    ASSERT_GE(c.sink.events.size(), 4u);
    EXPECT_EQ(c.sink.events.back(), L"Finished");
    // A refused start returns right after its report.
    c.sink.events.clear();
    ASSERT_EQ(c.compress(src, src), S_OK);
    EXPECT_EQ(c.sink.events.size(), 2u);
}

// A handler that clears WaitExecution makes the waiting start return; the
// job goes on and its events arrive later from the ticks.
TEST_F(ControlTest, HandlerClearingWaitReturnsEarly) {
    std::string src = dir / "in.bin";
    writefile(src, makedata(6 << 20, 0));
    Control c;
    c.threads(1);
    c.wait(true);
    c.sink.onProgress = [&](LONG v) {
        if (v > 0) {
            c.wait(false);
            c.ctl->PauseExecution(nullptr);
        }
    };
    ASSERT_EQ(c.compress(src, dir / "out.gz", 9), S_OK);
    EXPECT_EQ(c.sink.finishedcount, 0);
    c.sink.onProgress = nullptr;
    c.ctl->ResumeExecution(nullptr);
    ASSERT_TRUE(c.waitfinished());
    EXPECT_EQ(c.sink.events.back(), L"Finished");
}

// The next job can be started from Finished, even a waiting one.
TEST_F(ControlTest, NextJobFromFinishedHandler) {
    std::string src = dir / "in.txt", gz = dir / "in.gz", back = dir / "back.txt";
    std::string data = makedata(500000, 1);
    writefile(src, data);
    Control c;
    bool started = false;
    c.sink.onFinished = [&] {
        if (started) return;
        started = true;
        c.wait(true);
        EXPECT_EQ(c.uncompress(gz, back), S_OK);
    };
    ASSERT_EQ(c.compress(src, gz), S_OK);
    ASSERT_TRUE(c.waitfinished(2));
    EXPECT_EQ(readfile(back), data);
    EXPECT_EQ(c.sink.finishedcount, 2);
}

TEST_F(ControlTest, CancelEndsLikeSuccessWithAPrefix) {
    std::string src = dir / "in.bin", gz = dir / "out.gz";
    std::string data = makedata(8 << 20, 0);
    writefile(src, data);
    Control c;
    c.threads(1);
    c.sink.onProgress = [&](LONG v) {
        if (v > 0) c.ctl->CancelExecution(nullptr);
    };
    ASSERT_EQ(c.compress(src, gz, 9), S_OK);
    ASSERT_TRUE(c.waitfinished());
    EXPECT_EQ(without_running_progress(c.sink.events),
              (std::vector<std::wstring>{L"Progress 0", kNoError, L"Progress 100", L"Finished"}));
    Gunzipped back = gunzip(gz);
    EXPECT_TRUE(back.ok);
    EXPECT_LT(back.data.size(), data.size());
    EXPECT_EQ(back.data, data.substr(0, back.data.size()));
}

TEST_F(ControlTest, JobFailuresEndWithTheirNumber) {
    std::string bad = dir / "bad.gz", good = dir / "good.gz";
    writefile(bad, "this is not a gzip file, but it is long enough");
    std::string data = makedata(200000, 1);
    writefile(dir / "in.txt", data);
    Control c;
    c.wait(true);
    ASSERT_EQ(c.uncompress(bad, dir / "out.txt"), S_OK);
    EXPECT_EQ(c.sink.events, (std::vector<std::wstring>{L"Progress 0", L"ErrorCode 9 Invalid gzip file",
                                                        L"Progress 100", L"Finished"}));
    EXPECT_EQ(c.lasterror(), 9);
    // A damaged CRC: the content comes out, and the job is reported as 14.
    ASSERT_EQ(c.compress(dir / "in.txt", good), S_OK);
    std::string gz = readfile(good);
    gz[gz.size() - 8] ^= 0x55;
    writefile(bad, gz);
    c.sink.events.clear();
    ASSERT_EQ(c.uncompress(bad, dir / "out.txt"), S_OK);
    EXPECT_EQ(without_running_progress(c.sink.events),
              (std::vector<std::wstring>{L"Progress 0", L"ErrorCode 14 Data error , CRC32 don't match",
                                         L"Progress 100", L"Finished"}));
    EXPECT_EQ(c.lasterror(), 14);
    EXPECT_TRUE(exists(dir / "out.txt"));
}

// Handlers see the previous number while 0 and 2 are reported and the new
// one for the others; what they store in the arguments changes nothing.
TEST_F(ControlTest, ErrorCodeOrderAndCopies) {
    std::string src = dir / "in.txt";
    writefile(src, "abc");
    Control c;
    c.wait(true);
    std::vector<LONG> seen;
    c.sink.onErrorCode = [&](LONG* n, BSTR* d) {
        seen.push_back(c.lasterror());
        *n = 77;
        SysFreeString(*d);
        *d = SysAllocString(L"changed");
    };
    c.compress(src, "");                      // 4: the handler sees 4
    c.compress(src, src);                     // 2: sees the previous 4
    c.compress(src, dir / "out.gz");          // 0: sees the previous 2
    c.compress(dir / "missing", dir / "x.gz");  // 5: sees 5
    EXPECT_EQ(seen, (std::vector<LONG>{4, 4, 2, 5}));
    EXPECT_EQ(c.lasterror(), 5);
}

// Pause, resume and cancel never load the engine: in a temporary folder of
// its own, a fresh control neither deploys nor loads one for them, reports
// nothing and raises nothing.
TEST_F(ControlTest, JobControlOnAFreshControlDoesNothing) {
    TempFolderAt at(dir.path());
    Control c;
    EXPECT_EQ(c.ctl->PauseExecution(nullptr), S_OK);
    EXPECT_EQ(c.ctl->ResumeExecution(nullptr), S_OK);
    EXPECT_EQ(c.ctl->CancelExecution(nullptr), S_OK);
    pumpuntil([] { return false; }, 300);
    EXPECT_TRUE(c.sink.events.empty());
    EXPECT_EQ(c.lasterror(), 0);
    EXPECT_FALSE(exists(dir / "KelpSoftware"));
    EXPECT_FALSE(GetModuleHandleA(deployedmodule().c_str()));
}

// Destroyed while idle, the last control releases the engine, which goes once
// the job's thread has left it; destroyed while a job runs, it leaves the job
// to finish unobserved, holding the engine until it has, and then the engine
// goes too.
TEST_F(ControlTest, TeardownReleasesTheEngineOnlyWhenIdle) {
    std::string src = dir / "in.bin", gz = dir / "out.gz";
    std::string data = makedata(4 << 20, 0);
    writefile(src, data);
    {
        Control c;
        c.wait(true);
        ASSERT_EQ(c.compress(src, gz, 1), S_OK);
        ASSERT_TRUE(GetModuleHandleA(deployedmodule().c_str()));
    }
    // The job's thread holds the engine too, until it has left it.
    EXPECT_TRUE(pumpuntil([] { return !GetModuleHandleA(deployedmodule().c_str()); }, 10000));
    DeleteFileA(gz.c_str());
    {
        Control c;
        c.threads(1);
        ASSERT_EQ(c.compress(src, gz, 9), S_OK);
        c.release();
        EXPECT_TRUE(c.sink.events.size() == 1);  // Progress 0 only
    }
    ASSERT_TRUE(GetModuleHandleA(deployedmodule().c_str()));
    // The job ends by itself and puts its output in place.
    ASSERT_TRUE(untilwritten(gz));
    EXPECT_EQ(gunzip(gz).data, data);
    EXPECT_TRUE(pumpuntil([] { return !GetModuleHandleA(deployedmodule().c_str()); }, 10000));
}

TEST_F(ControlTest, SizeStaysFixed) {
    Control c;
    ComPtr<IOleObject> ole;
    ASSERT_EQ(c.ctl->QueryInterface(IID_IOleObject, ole.outv()), S_OK);
    SIZEL asked = {5000, 300}, got = {};
    ole->SetExtent(DVASPECT_CONTENT, &asked);
    ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &got), S_OK);
    EXPECT_EQ(got.cx, 970);  // 550 twips in HIMETRIC
    EXPECT_EQ(got.cy, 970);
    DWORD status = 0;
    ole->GetMiscStatus(DVASPECT_CONTENT, &status);
    EXPECT_EQ(status, static_cast<DWORD>(OLEMISC_INVISIBLEATRUNTIME | OLEMISC_ACTIVATEWHENVISIBLE |
                                         OLEMISC_INSIDEOUT | OLEMISC_SETCLIENTSITEFIRST | OLEMISC_CANTLINKINSIDE |
                                         OLEMISC_RECOMPOSEONRESIZE));
}

TEST_F(ControlTest, RefusesToBeSafeForScripting) {
    Control c;
    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(c.ctl->QueryInterface(IID_IObjectSafety, safety.outv()), S_OK);
    DWORD supported = 1, enabled = 1;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 0u);
    EXPECT_NE(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                INTERFACESAFE_FOR_UNTRUSTED_CALLER),
              S_OK);
    EXPECT_NE(safety->SetInterfaceSafetyOptions(IID_IPersistPropertyBag, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                                INTERFACESAFE_FOR_UNTRUSTED_DATA),
              S_OK);
}

// An engine file that cannot be prepared reaches automation callers as error
// 5001 with its description, from the control's ProgID; no event is raised.
TEST_F(ControlTest, UnpreparableEngineIsError5001) {
    char old[MAX_PATH];
    GetEnvironmentVariableA("TMP", old, MAX_PATH);
    writefile(dir / "blocker", "a file where the temporary folder should be");
    SetEnvironmentVariableA("TMP", (dir / "blocker\\sub").c_str());
    Control c;
    ComPtr<IDispatch> disp;
    ASSERT_EQ(c.ctl->QueryInterface(IID_IDispatch, disp.outv()), S_OK);
    LPOLESTR name = const_cast<LPOLESTR>(L"Compress");
    DISPID id;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0x409, &id), S_OK);
    VARIANT args[3];
    V_VT(&args[2]) = VT_BSTR, V_BSTR(&args[2]) = SysAllocString(L"C:\\a.txt");
    V_VT(&args[1]) = VT_BSTR, V_BSTR(&args[1]) = SysAllocString(L"C:\\b.gz");
    V_VT(&args[0]) = VT_I4, V_I4(&args[0]) = 6;
    DISPPARAMS params = {args, nullptr, 3, 0};
    EXCEPINFO ex = {};
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = disp->Invoke(id, IID_NULL, 0x409, DISPATCH_METHOD, &params, &result, &ex, nullptr);
    SetEnvironmentVariableA("TMP", old);
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    EXPECT_EQ(ex.scode, MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 5001));
    ASSERT_TRUE(ex.bstrDescription);
    EXPECT_EQ(std::wstring(ex.bstrDescription),
              std::wstring(L"Unexpected error , please contact the developer ") + kelp::SupportContactAddress);
    ASSERT_TRUE(ex.bstrSource);
    EXPECT_EQ(std::wstring(ex.bstrSource), L"KelpGZip150a.KelpGzip");
    EXPECT_TRUE(c.sink.events.empty());
    for (auto& a : args) VariantClear(&a);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrHelpFile);
}

TEST_F(ControlTest, ProgIdAndLateBoundCalls) {
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(kelp::kProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, kelp::CLSID_KelpGzip);
    ComPtr<IDispatch> disp;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, disp.outv()), S_OK);
    auto call = [&](const wchar_t* member, WORD flags, std::vector<VARIANT> args, VARIANT* out) {
        LPOLESTR name = const_cast<LPOLESTR>(member);
        DISPID id;
        HRESULT hr = disp->GetIDsOfNames(IID_NULL, &name, 1, 0x409, &id);
        if (FAILED(hr)) return hr;
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS p = {reversed.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                        static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        return disp->Invoke(id, IID_NULL, 0x409, flags, &p, out, nullptr, nullptr);
    };
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(call(L"ControlName", DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&r)), kelp::kApplicationTitle);
    VariantClear(&r);
    VARIANT on;
    V_VT(&on) = VT_BOOL, V_BOOL(&on) = VARIANT_TRUE;
    ASSERT_EQ(call(L"WaitExecution", DISPATCH_PROPERTYPUT, {on}, nullptr), S_OK);
    std::string src = dir / "in.txt", gz = dir / "in.gz";
    writefile(src, makedata(100000, 1));
    VARIANT a, b, l;
    V_VT(&a) = VT_BSTR, V_BSTR(&a) = Control::bstr(src);
    V_VT(&b) = VT_BSTR, V_BSTR(&b) = Control::bstr(gz);
    V_VT(&l) = VT_I4, V_I4(&l) = 9;
    ASSERT_EQ(call(L"Compress", DISPATCH_METHOD, {a, b, l}, &r), S_OK);
    EXPECT_EQ(V_VT(&r), VT_EMPTY);
    EXPECT_EQ(gunzip(gz).data, readfile(src));
    ASSERT_EQ(call(L"GetLastError", DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(V_VT(&r), VT_I4);
    EXPECT_EQ(V_I4(&r), 0);
    for (const wchar_t* m : {L"PauseExecution", L"ResumeExecution", L"CancelExecution"}) {
        EXPECT_EQ(call(m, DISPATCH_METHOD, {}, &r), S_OK) << m;
        EXPECT_EQ(V_VT(&r), VT_EMPTY);
    }
    VariantClear(&a);
    VariantClear(&b);
}

} // namespace
