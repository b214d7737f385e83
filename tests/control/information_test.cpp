// The information methods of the registered control: the engine's texts
// checked against this processor and the zlib linked into this program, the
// control's title, and how the queries fail when the engine cannot be
// prepared (error 5001) or cannot be loaded (two message boxes, 300 blanks).
#include <gtest/gtest.h>
#include <windows.h>
#include <cpuid.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>

#include "boxwatcher.h"
#include "changedresource.h"
#include "control_client.h"
#include "files.h"
#include "settings.h"
#include "tempfolder.h"
#include "text.h"

namespace {

// The processor's vendor identification as CPUID leaf 0 gives it: EBX, EDX,
// ECX, up to the first zero byte.
std::wstring cpuvendor() {
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return L"Unavailable";
    char id[13] = {};
    std::memcpy(id, &b, 4);
    std::memcpy(id + 4, &d, 4);
    std::memcpy(id + 8, &c, 4);
    std::string s(id);
    return s.empty() ? L"Unavailable" : widen(s);
}

// The brand string of extended leaves 0x80000002 to 0x80000004, blanks and
// all, up to the first zero byte.
std::wstring cpubrand() {
    unsigned top = __get_cpuid_max(0x80000000u, nullptr);
    if (top < 0x80000004u) return L"Unavailable";
    char brand[49] = {};
    for (unsigned i = 0; i < 3; ++i) {
        unsigned r[4];
        __cpuid(0x80000002u + i, r[0], r[1], r[2], r[3]);
        std::memcpy(brand + 16 * i, r, 16);
    }
    std::string s(brand);
    return s.empty() ? L"Unavailable" : widen(s);
}

// The four queries that ask the engine, by name.
struct Query {
    const char* name;
    HRESULT (*call)(kelp::_KelpGzip*, BSTR*);
};

const Query kQueries[] = {
    {"GetCPUSpeed", [](kelp::_KelpGzip* c, BSTR* r) { return c->GetCPUSpeed(r); }},
    {"GetCPUVendor", [](kelp::_KelpGzip* c, BSTR* r) { return c->GetCPUVendor(r); }},
    {"GetCPUBrandString", [](kelp::_KelpGzip* c, BSTR* r) { return c->GetCPUBrandString(r); }},
    {"ZlibVersion", [](kelp::_KelpGzip* c, BSTR* r) { return c->ZlibVersion(r); }},
};

struct Answer {
    HRESULT hr;
    bool hastext;
    std::wstring text;
};

Answer ask(const Query& q, kelp::_KelpGzip* ctl) {
    BSTR r = reinterpret_cast<BSTR>(1);  // must come back replaced
    HRESULT hr = q.call(ctl, &r);
    Answer a{hr, r != nullptr && r != reinterpret_cast<BSTR>(1), {}};
    if (a.hastext) a.text.assign(r, SysStringLen(r));
    if (a.hastext) SysFreeString(r);
    return a;
}

class Information : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
    ScratchDir dir{"information"};
};

// The title needs no engine: asked first in a fresh temporary folder, it
// neither creates the deployment folder nor loads anything, and it is the
// same where the engine could not be deployed at all.
TEST_F(Information, ControlNameNeedsNoEngine) {
    BoxWatcher boxes;
    writefile(dir / "blocker", "a file where a folder should be");
    for (std::string tmp : {dir.path(), dir / "blocker\\sub\\"}) {
        TempFolderAt at(tmp);
        Control c;
        BSTR name = nullptr;
        ASSERT_EQ(c.ctl->ControlName(&name), S_OK) << tmp;
        EXPECT_EQ(std::wstring(name, SysStringLen(name)), kelp::kApplicationTitle);
        SysFreeString(name);
        EXPECT_FALSE(exists(dir / "KelpSoftware")) << tmp;
        EXPECT_FALSE(GetModuleHandleA(deployedmodule().c_str())) << tmp;
        EXPECT_EQ(c.lasterror(), 0);
        EXPECT_TRUE(c.sink.events.empty());
    }
    expectboxes(boxes.take(), {});
}

// Vendor, brand and zlib version are exactly the engine's texts: what CPUID
// gives on this processor, leading blanks kept and nothing trailing (none of
// the 300 blanks of the query buffer survives), and the version of the zlib
// that the engine and this program are built with.
TEST_F(Information, TextsAreTheEnginesAnswers) {
    BoxWatcher boxes;
    Control c;
    const std::pair<const Query&, std::wstring> expected[] = {
        {kQueries[1], cpuvendor()},
        {kQueries[2], cpubrand()},
        {kQueries[3], widen(zlibVersion())},
    };
    for (const auto& e : expected) {
        Answer a = ask(e.first, c.ctl.get());
        EXPECT_EQ(a.hr, S_OK) << e.first.name;
        EXPECT_EQ(a.text, e.second) << e.first.name;
    }
    EXPECT_EQ(ask(kQueries[1], c.ctl.get()).text.size(), 12u) << "a processor with CPUID names its vendor in 12";
    expectboxes(boxes.take(), {});
    EXPECT_EQ(c.lasterror(), 0);
    EXPECT_TRUE(c.sink.events.empty());
}

// The clock figure is measured once per load of the engine, for about a
// second, and every later call answers the same text at once.
TEST_F(Information, SpeedIsMeasuredOnceThenRepeated) {
    BoxWatcher boxes;
    ASSERT_FALSE(GetModuleHandleA(deployedmodule().c_str())) << "the engine must be loaded afresh here";
    Control c;
    auto timed = [&](Answer& a) {
        LARGE_INTEGER f, t0, t1;
        QueryPerformanceFrequency(&f);
        QueryPerformanceCounter(&t0);
        a = ask(kQueries[0], c.ctl.get());
        QueryPerformanceCounter(&t1);
        return double(t1.QuadPart - t0.QuadPart) / double(f.QuadPart);
    };
    Answer first, second;
    double firsttime = timed(first), secondtime = timed(second);
    ASSERT_EQ(first.hr, S_OK);
    ASSERT_EQ(second.hr, S_OK);
    EXPECT_EQ(second.text, first.text);
    EXPECT_LT(secondtime, 0.2);
    std::wsmatch m;
    if (first.text != L"Unavailable \n") {
        ASSERT_TRUE(std::regex_match(first.text, m, std::wregex(L"([0-9]+\\.[0-9]{4}) MHz"))) << first.text.c_str();
        double mhz = std::stod(m[1].str());
        EXPECT_GT(mhz, 100.0);
        EXPECT_LT(mhz, 20000.0);
        EXPECT_GT(firsttime, 0.95);
        EXPECT_LT(firsttime, 5.0);
    }
    expectboxes(boxes.take(), {});
}

// An engine that cannot be prepared fails every query with 5001 and its
// description and no text; no box, no event, and the control's own error
// number is not touched.
TEST_F(Information, UnpreparableEngineFailsEveryQueryWith5001) {
    BoxWatcher boxes;
    writefile(dir / "blocker", "a file where the temporary folder should be");
    TempFolderAt at(dir / "blocker\\sub");
    Control c;
    const std::wstring description =
        std::wstring(L"Unexpected error , please contact the developer ") + kelp::SupportContactAddress;
    for (const Query& q : kQueries) {
        SetErrorInfo(0, nullptr);
        Answer a = ask(q, c.ctl.get());
        EXPECT_EQ(a.hr, MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 5001)) << q.name;
        EXPECT_FALSE(a.hastext) << q.name;
        ComPtr<IErrorInfo> info;
        ASSERT_EQ(GetErrorInfo(0, info.out()), S_OK) << q.name;
        BSTR text = nullptr;
        info->GetDescription(&text);
        EXPECT_EQ(std::wstring(text ? text : L""), description) << q.name;
        SysFreeString(text);
    }
    expectboxes(boxes.take(), {});
    EXPECT_EQ(c.lasterror(), 0);
    EXPECT_TRUE(c.sink.events.empty());
}

// An engine that the host verifies but cannot load: the control's own
// resource changed in memory into something the loader refuses, or a module
// without interface1. Init and then the bridge show their boxes, and the
// queries answer blanks.
struct Unloadable {
    const char* name;
    const wchar_t* message;  // what Init and then the bridge show
    void (*change)(char*, size_t);
    size_t queries;  // how many of kQueries to ask, from the first
};

class UnloadableEngine : public Information, public ::testing::WithParamInterface<Unloadable> {};

TEST_P(UnloadableEngine, EachQueryShowsTwoBoxesAndAnswersTheBlanks) {
    const Unloadable& u = GetParam();
    BoxWatcher boxes;
    TempFolderAt at(dir.path());
    Control c;
    ChangedEngine changed(GetModuleHandleA("kelpgzips150.ocx"), u.change);
    ASSERT_TRUE(changed.ok());
    std::string file = deployedmodule();

    for (size_t i = 0; i < u.queries; ++i) {
        const Query& q = kQueries[i];
        Answer a = ask(q, c.ctl.get());
        EXPECT_EQ(a.hr, S_OK) << q.name;
        EXPECT_EQ(a.text, std::wstring(300, L' ')) << q.name;
        SCOPED_TRACE(q.name);
        expectboxes(boxes.take(), {u.message, u.message});
    }
    EXPECT_EQ(c.lasterror(), 0);
    EXPECT_TRUE(c.sink.events.empty());
    EXPECT_EQ(readfile(file), changed.bytes());
    // A library without the entry stays loaded by design, one reference per
    // query; only the test lets go of it, so that its folder can be removed.
    c.release();
    while (HMODULE left = GetModuleHandleA(file.c_str())) FreeLibrary(left);
}

// Every box shown costs the run real time, so each case asks only a few of
// the queries: they share one procedure, and that each of the four reaches
// Init and the bridge is shown by the 5001 test and the engine's answers.
INSTANTIATE_TEST_SUITE_P(
    Changed, UnloadableEngine,
    ::testing::Values(Unloadable{"NotALibrary", L"error loading the dll", ChangedEngine::notamodule, 2},
                      Unloadable{"LibraryWithoutEntry", L"error locating the interface1 function ",
                                 ChangedEngine::withoutentry, 1}),
    [](const ::testing::TestParamInfo<Unloadable>& i) { return std::string(i.param.name); });

// A module in the engine's place that the host can neither replace nor
// delete (held open by another party that shares it for reading only) is
// left alone and never loaded: the engine goes beside it and answers.
TEST_F(Information, HeldForeignModuleIsNotLoaded) {
    BoxWatcher boxes;
    TempFolderAt at(dir.path());
    Control c;
    ASSERT_TRUE(CreateDirectoryA((dir / "KelpSoftware").c_str(), nullptr));
    const std::string file = deployedmodule();
    char ocx[MAX_PATH];
    ASSERT_TRUE(GetModuleFileNameA(GetModuleHandleA("kelpgzips150.ocx"), ocx, MAX_PATH));
    const std::string content = readfile(ocx);  // a library, but not the engine
    writefile(file, content);
    kelp::UniqueHandle holder(CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    Answer a = ask(kQueries[1], c.ctl.get());
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.text, cpuvendor());
    expectboxes(boxes.take(), {});
    EXPECT_EQ(GetModuleHandleA(file.c_str()), nullptr);
    c.release();
    holder.reset();
    EXPECT_EQ(readfile(file), content);
}

} // namespace
