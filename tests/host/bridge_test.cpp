// The call bridge: what reaches interface1 in each slot (seen by a recording
// window procedure put in its place), what comes back, the real engine through
// CallWindowProcA, and the message boxes when there is nothing to call.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "host_fixture.h"

namespace cmd = kelp::cmd;

using kelp::ZipClass;

namespace {

const std::wstring kBlanks(300, L' ');

// What the recording entry saw on its last call, and what it writes back.
struct Recorder {
    int calls = 0;
    std::string word;
    UINT_PTR slot[3] = {};
    bool textslots[3] = {};  // which of slots 2..4 to read as texts
    std::string text[3];
    std::string reply[3];  // bytes written over the word, slot 2 and slot 3 buffers
    LRESULT result = 0;
};
Recorder rec;

LRESULT CALLBACK recording(const char* word, UINT_PTR slot2, UINT_PTR slot3, LONG_PTR slot4) {
    ++rec.calls;
    rec.word = word;
    const UINT_PTR slots[3] = {slot2, slot3, static_cast<UINT_PTR>(slot4)};
    for (int i = 0; i < 3; ++i) {
        rec.slot[i] = slots[i];
        if (rec.textslots[i] && slots[i]) rec.text[i] = reinterpret_cast<const char*>(slots[i]);
    }
    char* buffers[3] = {const_cast<char*>(word), reinterpret_cast<char*>(slot2), reinterpret_cast<char*>(slot3)};
    for (int i = 0; i < 3; ++i) rec.reply[i].copy(buffers[i], rec.reply[i].size());
    return rec.result;
}

class Recorded : public ::testing::Test {
protected:
    void SetUp() override { rec = Recorder(); }
    static bool ansi1252() { return GetACP() == 1252; }

    BoxWatcher boxes{testdesktop()};
    AttachedZip z{GetModuleHandleW(nullptr), reinterpret_cast<FARPROC>(&recording)};
};

// Every text is its own zero-terminated ANSI array; an empty text is a real
// array holding the zero byte, not a null address.
TEST_F(Recorded, TextsArriveAsZeroTerminatedAnsi) {
    rec.textslots[0] = rec.textslots[1] = rec.textslots[2] = true;
    rec.result = 1234;
    EXPECT_EQ(z.CallWindow(cmd::getfinished, L"", L" ", L"file3"), 1234);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.word, cmd::getfinished.narrow);
    EXPECT_NE(rec.slot[0], 0u);
    EXPECT_EQ(rec.text[0], "");
    EXPECT_EQ(rec.text[1], " ");
    EXPECT_EQ(rec.text[2], "file3");
    expectboxes(boxes.take(), {});
}

TEST_F(Recorded, TextsUseTheAnsiCodePage) {
    if (!ansi1252()) GTEST_SKIP() << "expected bytes are for code page 1252, this one is " << GetACP();
    rec.textslots[0] = rec.textslots[1] = rec.textslots[2] = true;
    z.CallWindow(L"caf\u00e9", L"\u00c9t\u00e9", L"\u4e2d", L"\u20ac");
    EXPECT_EQ(rec.word, "caf\xe9");
    EXPECT_EQ(rec.text[0], "\xc9t\xe9");
    EXPECT_EQ(rec.text[1], "?");  // not in the code page: its substitute
    EXPECT_EQ(rec.text[2], "\x80");
}

TEST_F(Recorded, NumbersArriveUnchanged) {
    rec.result = -5;
    EXPECT_EQ(z.CallWindowLONG(cmd::compressionlevel, 1, -2, 0x7FFFFFFF), -5);
    EXPECT_EQ(rec.word, cmd::compressionlevel.narrow);
    EXPECT_EQ(rec.slot[0], 1u);
    EXPECT_EQ(rec.slot[1], static_cast<UINT_PTR>(-2));
    EXPECT_EQ(rec.slot[2], 0x7FFFFFFFu);
}

// All three arrays come back over their full length, converted and cut at
// their first zero: the word buffer is cut early, slot 2 keeps what stands
// before the engine's zero, and slot 3, whose terminator was overwritten,
// comes back whole.
TEST_F(Recorded, CallWindow2ReadsAllThreeBack) {
    rec.reply[0] = std::string("ab\0c", 4);
    rec.reply[1] = std::string("X\0YZ", 4);
    rec.reply[2] = "defg";
    rec.result = 9;
    std::wstring s11 = L"abcd", s22 = kBlanks, s33 = L"xyz";
    EXPECT_EQ(z.CallWindow2(s11, s22, s33, 42), 9);
    EXPECT_EQ(rec.slot[2], 42u);
    EXPECT_EQ(s11, L"ab");
    EXPECT_EQ(s22, L"X");
    EXPECT_EQ(s33, L"defg");
}

TEST_F(Recorded, CallWindow2ConvertsBack) {
    if (!ansi1252()) GTEST_SKIP() << "expected text is for code page 1252, this one is " << GetACP();
    rec.reply[1] = std::string("caf\xe9\x80\0", 6);
    std::wstring s11 = cmd::myversion, s22 = kBlanks, s33 = L" ";
    z.CallWindow2(s11, s22, s33, 0);
    EXPECT_EQ(s22, L"caf\u00e9\u20ac");
}

// A form called with no module, or with a module but no entry, shows the
// matching box, answers 0 and changes none of its arguments.
struct Form {
    const char* name;
    std::function<int32_t(ZipClass&)> call;
};
struct Missing {
    const char* name;
    bool module;
    std::wstring box;
};

class NothingToCall : public ::testing::TestWithParam<std::tuple<Form, Missing>> {};

TEST_P(NothingToCall, ShowsTheBoxAndAnswersZero) {
    const Form& form = std::get<0>(GetParam());
    const Missing& missing = std::get<1>(GetParam());
    BoxWatcher real{testdesktop()};
    ShownBoxes shown;
    AttachedZip z(missing.module ? GetModuleHandleW(nullptr) : nullptr, nullptr);
    EXPECT_EQ(form.call(z), 0);
    expectboxes(shown.take(), {missing.box});
    expectboxes(real.take(), {});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NothingToCall,
    ::testing::Combine(
        ::testing::Values(Form{"CallWindow", [](ZipClass& z) { return z.CallWindow(cmd::getfinished, L" ", L" ", L" "); }},
                          Form{"CallWindowLONG", [](ZipClass& z) { return z.CallWindowLONG(cmd::status, 0, 0, 0); }},
                          Form{"CallWindow2",
                               [](ZipClass& z) {
                                   std::wstring s11 = cmd::myversion, s22 = kBlanks, s33 = L" ";
                                   int32_t r = z.CallWindow2(s11, s22, s33, 0);
                                   EXPECT_EQ(s11, cmd::myversion.wide);
                                   EXPECT_EQ(s22, kBlanks);
                                   EXPECT_EQ(s33, L" ");
                                   return r;
                               }}),
        ::testing::Values(Missing{"BeforeInit", false, L"error loading the dll"},
                          Missing{"WithoutEntry", true, L"error locating the interface1 function "})),
    [](const ::testing::TestParamInfo<std::tuple<Form, Missing>>& i) {
        return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
    });

// The bridge's one real box: shown on screen with the application title and
// only an OK button, and the call waits for it to be pressed.
TEST(RealBox, EntryMissingShowsARealBox) {
    BoxWatcher real{testdesktop()};
    AttachedZip z(GetModuleHandleW(nullptr), nullptr);
    EXPECT_EQ(z.CallWindowLONG(cmd::status, 0, 0, 0), 0);
    expectboxes(real.take(), {L"error locating the interface1 function "});
}

// The deployed engine itself, reached through CallWindowProcA.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        z.Init(kelp::VB_FALSE);
        ASSERT_EQ(z.IsLoaded(), kelp::VB_TRUE);
    }
    void TearDown() override {
        // Never unload while a job thread runs inside the module.
        for (int i = 0; i < 10000 && z.CallWindowLONG(cmd::status, 0, 0, 0) != 0; ++i) Sleep(1);
        z.Deinit();
        expectboxes(boxes.take(), {});
    }

    TempFolder tmp;
    BoxWatcher boxes{testdesktop()};
    ZipClass z;
};

TEST_F(Engine, NumbersReachTheEngine) {
    EXPECT_EQ(z.CallWindowLONG(cmd::compressionlevel, 9, 0, 0), 0);
    EXPECT_EQ(z.CallWindowLONG(cmd::compressionlevel, 10, 0, 0), 1);
    EXPECT_EQ(z.CallWindowLONG(cmd::compressionlevel, -1, 0, 0), 1);
    EXPECT_EQ(z.CallWindowLONG(cmd::setfinished, 7, 0, 0), 0);
    EXPECT_EQ(z.CallWindow(cmd::getfinished, L" ", L" ", L" "), 7);
    EXPECT_EQ(z.CallWindowLONG(cmd::setfinished, 0, 0, 0), 0);
}

struct ReadBack {
    const char* name;
    std::wstring word, in22, in33;
    std::wstring out22;  // empty: the zlib version text
};

class EngineReadBack : public Engine, public ::testing::WithParamInterface<ReadBack> {};

TEST_P(EngineReadBack, Buffers) {
    const ReadBack& c = GetParam();
    std::wstring s11 = c.word, s22 = c.in22, s33 = c.in33;
    EXPECT_EQ(z.CallWindow2(s11, s22, s33, 0), 0);
    EXPECT_EQ(s11, c.word);
    EXPECT_EQ(s22, c.out22.empty() ? widen(zlibVersion()) : c.out22);
    EXPECT_EQ(s33, c.in33);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineReadBack,
                         ::testing::Values(ReadBack{"VersionCutAtItsZero", cmd::myversion, kBlanks, L" ", L""},
                                           ReadBack{"UnknownWordLeavesTheBlanks", L"noSuchWord", kBlanks, L" ", kBlanks},
                                           ReadBack{"EmptyThirdText", L"noSuchWord", kBlanks, L"", kBlanks}),
                         [](const ::testing::TestParamInfo<ReadBack>& i) { return std::string(i.param.name); });

TEST_F(Engine, ProcessorTextsAreCutAtTheirZero) {
    for (const wchar_t* word : {cmd::cpuspeed, cmd::getcpuname, cmd::getbrandstring}) {
        std::wstring s11 = word, s22 = kBlanks, s33 = L" ";
        EXPECT_EQ(z.CallWindow2(s11, s22, s33, 0), 0);
        EXPECT_FALSE(s22.empty()) << word;
        EXPECT_LT(s22.size(), kBlanks.size()) << word;
    }
}

// A path with a character outside ASCII reaches the engine's file functions
// as the same file, through the ANSI code page.
TEST_F(Engine, NonAsciiPathReachesTheJob) {
    std::wstring name = L"caf\u00e9";
    BOOL lossy = FALSE;
    char probe[8];
    WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, probe, sizeof probe, nullptr, &lossy);
    if (lossy) GTEST_SKIP() << "code page " << GetACP() << " has no " << "e-acute";
    std::wstring src = widen(tmp.path()) + name + L".txt", dst = widen(tmp.path()) + name + L".gz";
    std::string data = makedata(50000, 1);
    {
        kelp::UniqueHandle f(CreateFileW(src.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(f);
        DWORD n;
        WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
    }
    ASSERT_EQ(z.CallWindowLONG(cmd::setfinished, 0, 0, 0), 0);
    ASSERT_EQ(z.CallWindow(cmd::compress, src, dst, L"file3"), 0);
    for (int i = 0; i < 10000 && z.CallWindow(cmd::getfinished, L" ", L" ", L" ") != 1; ++i) Sleep(1);
    ASSERT_EQ(z.CallWindow(cmd::getfinished, L" ", L" ", L" "), 1);
    EXPECT_EQ(z.CallWindow(cmd::getintret, L" ", L" ", L" "), 0);
    // Read back under the wide name, so a wrong conversion cannot meet itself.
    ASSERT_TRUE(CopyFileW(dst.c_str(), widen(tmp / "out.gz").c_str(), TRUE));
    Gunzipped out = gunzip(tmp / "out.gz");
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.data, data);
}

} // namespace
