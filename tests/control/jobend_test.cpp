// A job's end as the control sees it: at once, through the engine's end
// message, with every event in its order; a host that lets go of the control
// in its Finished handler; end messages that belong to no followed job.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include "control_client.h"
#include "files.h"

namespace {

const std::wstring kNoError = L"ErrorCode 0 No error";

class JobEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
    void SetUp() override {
        if (!windowsavailable()) GTEST_SKIP() << "no window can be created here: the ticks alone end a job";
    }
    ScratchDir dir{"jobend"};
};

void writegzip(const std::string& path, const std::string& data) {
    gzFile f = gzopen(path.c_str(), "wb6");
    gzwrite(f, data.data(), static_cast<unsigned>(data.size()));
    gzclose(f);
}

// With Timer1 an hour long no tick comes while the test runs: every job still
// ends, with exactly its start and end events, waiting or not.
TEST_F(JobEndTest, EndsWithoutWaitingForTheTick) {
    HourTimer hour;
    std::string text = dir / "in.txt", good = dir / "good.gz", damaged = dir / "damaged.gz", bad = dir / "bad.gz",
                big = dir / "big.bin";
    std::string data = makedata(200000, 1);
    writefile(text, data);
    writegzip(good, data);
    std::string gz = readfile(good);
    gz[gz.size() - 8] ^= 0x55;  // the CRC
    writefile(damaged, gz);
    writefile(bad, "this is not a gzip file, but it is long enough");
    writefile(big, makedata(8 << 20, 0));
    struct Case {
        const char* name;
        bool compress;
        std::string src, dst;
        bool wait, cancel;
        std::wstring end;
    } cases[] = {
        {"compressed", true, text, dir / "out.gz", false, false, kNoError},
        {"compressed, waiting", true, text, dir / "out2.gz", true, false, kNoError},
        {"decompressed", false, good, dir / "back.txt", false, false, kNoError},
        {"not gzip, waiting", false, bad, dir / "x.txt", true, false, L"ErrorCode 9 Invalid gzip file"},
        {"damaged", false, damaged, dir / "y.txt", false, false, L"ErrorCode 14 Data error , CRC32 don't match"},
        {"cancelled", true, big, dir / "big.gz", false, true, kNoError},
    };
    Control c;
    c.threads(1);  // the cancelled job must still run when the cancel comes
    int finished = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.sink.events.clear();
        c.wait(k.wait);
        ASSERT_EQ(k.compress ? c.compress(k.src, k.dst, 9) : c.uncompress(k.src, k.dst), S_OK);
        if (k.cancel) {
            ASSERT_TRUE(waitjobwrote(k.dst));
            c.ctl->CancelExecution(nullptr);
        }
        if (k.wait) {
            EXPECT_EQ(c.sink.finishedcount, finished + 1);  // the call returned after the end
        }
        ASSERT_TRUE(c.waitfinished(++finished));
        EXPECT_EQ(c.sink.events, (std::vector<std::wstring>{L"Progress 0", k.end, L"Progress 100", L"Finished"}));
    }
    EXPECT_EQ(gunzip(dir / "out.gz").data, data);
    EXPECT_EQ(readfile(dir / "back.txt"), data);
    Gunzipped cut = gunzip(dir / "big.gz");
    EXPECT_TRUE(cut.ok);
    EXPECT_LT(cut.data.size(), size_t{8} << 20);
}

// The host lets go of the control in its Finished handler, which comes right
// after the engine's thread posted the end and while it is still leaving the
// engine; the control, the last user, frees the engine then. Over and over,
// waiting or not: nothing runs on a freed engine.
TEST_F(JobEndTest, ReleasedFromFinishedWhileTheJobThreadLeaves) {
    std::string src = dir / "in.txt";
    std::string data = makedata(3000, 1);
    writefile(src, data);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        Control c;
        bool done = false;
        c.sink.onFinished = [&] {
            done = true;
            c.release();
        };
        c.wait(i % 2 == 1);
        std::string out = dir / ("out" + std::to_string(i % 4) + ".gz");
        ASSERT_EQ(c.compress(src, out, 1), S_OK);
        ASSERT_TRUE(pumpuntil([&] { return done; }, 30000));
        ASSERT_EQ(gunzip(out).data, data);
    }
    // The last job thread gives up the engine when it has left.
    EXPECT_TRUE(pumpuntil([] { return !GetModuleHandleA(deployedmodule().c_str()); }, 10000));
}

// Every end message the control's window takes from the queue.
struct EndMessages {
    static std::vector<MSG>& seen() {
        static std::vector<MSG> v;
        return v;
    }
    static LRESULT CALLBACK hook(int code, WPARAM removed, LPARAM lp) {
        const MSG* m = reinterpret_cast<const MSG*>(lp);
        wchar_t cls[32] = {};
        if (code == HC_ACTION && removed == PM_REMOVE && m->message >= WM_APP && m->message <= 0xBFFF &&
            GetClassNameW(m->hwnd, cls, 32) && std::wstring(cls) == L"KelpGzipTimer")
            seen().push_back(*m);
        return CallNextHookEx(nullptr, code, removed, lp);
    }
    EndMessages() {
        seen().clear();
        handle = SetWindowsHookExW(WH_GETMESSAGE, hook, nullptr, GetCurrentThreadId());
    }
    ~EndMessages() { UnhookWindowsHookEx(handle); }
    HHOOK handle;
};

// A job paused after it has made progress: a tick now would raise that
// progress, so an end message taken for this job would show.
void startpaused(Control& c, const std::string& src, const std::string& dst) {
    c.sink.events.clear();
    c.threads(1);  // several threads would finish before the pause
    ASSERT_EQ(c.compress(src, dst, 9), S_OK);
    ASSERT_TRUE(waitjobwrote(dst));
    c.ctl->PauseExecution(nullptr);
}

// End messages of jobs that ended already do nothing, whether they come back
// to the control that followed them, now following another job, or reach a
// control torn down or another instance.
TEST_F(JobEndTest, StaleEndMessagesDoNothing) {
    HourTimer hour;
    EndMessages messages;
    ASSERT_TRUE(messages.handle);
    std::string small = dir / "small.txt", big = dir / "big.bin";
    writefile(small, makedata(1000, 1));
    writefile(big, makedata(8 << 20, 0));
    auto c = std::make_unique<Control>();
    ASSERT_EQ(c->compress(small, dir / "small.gz"), S_OK);
    ASSERT_TRUE(c->waitfinished(1));
    ASSERT_EQ(messages.seen().size(), 1u);
    MSG first = messages.seen()[0];

    startpaused(*c, big, dir / "big.gz");
    PostMessageW(first.hwnd, first.message, first.wParam, first.lParam);
    pumpuntil([] { return false; }, 300);
    EXPECT_EQ(messages.seen().size(), 2u);  // it did arrive
    EXPECT_EQ(c->sink.events, (std::vector<std::wstring>{L"Progress 0"}));
    c->ctl->CancelExecution(nullptr);
    ASSERT_TRUE(c->waitfinished(2));
    EXPECT_EQ(c->sink.events, (std::vector<std::wstring>{L"Progress 0", kNoError, L"Progress 100", L"Finished"}));
    MSG second = messages.seen().back();

    HWND old = first.hwnd;
    c.reset();
    EXPECT_FALSE(IsWindow(old));
    Control d;
    startpaused(d, big, dir / "big2.gz");
    HWND now = FindWindowExW(HWND_MESSAGE, nullptr, L"KelpGzipTimer", nullptr);
    ASSERT_TRUE(now);
    for (const MSG& m : {first, second}) {
        PostMessageW(old, m.message, m.wParam, m.lParam);
        PostMessageW(now, m.message, m.wParam, m.lParam);
    }
    pumpuntil([] { return false; }, 300);
    EXPECT_EQ(d.sink.events, (std::vector<std::wstring>{L"Progress 0"}));
    d.ctl->CancelExecution(nullptr);
    ASSERT_TRUE(d.waitfinished(1));
    EXPECT_EQ(d.sink.events, (std::vector<std::wstring>{L"Progress 0", kNoError, L"Progress 100", L"Finished"}));
}

} // namespace
