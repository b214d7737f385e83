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
        // The job is the control's own in the engine, which loses no cancel
        // sent after the start: this one comes while the job is at its first
        // blocks of 8 MiB.
        if (k.cancel) c.ctl->CancelExecution(nullptr);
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
    EXPECT_TRUE(isprefix(cut.data, readfile(big)));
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

// A job paused as soon as it starts, on a source of kPausedBlocks blocks, so
// that each block it reads is a percent: paused, it reads one block per pause
// interval (50 ms) and runs for seconds, and after a few of them a tick would
// raise its progress, so an end message taken for this job would show.
constexpr size_t kPausedBlocks = 100;
void startpaused(Control& c, const std::string& src, const std::string& dst) {
    c.sink.events.clear();
    c.threads(1);  // several threads would read ahead of the pause
    ASSERT_EQ(c.compress(src, dst, 9), S_OK);
    c.ctl->PauseExecution(nullptr);
    Sleep(500);  // no message dispatched, so no tick runs
}

// Whether the job startpaused began had read a block (and so shown a
// percent) when the stale messages were posted at `posted`, told from what
// its cancel, returned at `cancelled`, left at dst: paused, the job reads at
// most one block per pause interval of 50 ms (taken as 40, for the clocks'
// coarseness), so what it read beyond the blocks that fit in between (and
// one in hand) it had read before.
bool progressedbefore(const std::string& dst, DWORD posted, DWORD cancelled) {
    size_t blocks = gunzip(dst).data.size() / 4096;
    return blocks > (cancelled - posted) / 40 + 2;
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
    writefile(big, makedata(kPausedBlocks * 4096, 0));
    auto c = std::make_unique<Control>();
    ASSERT_EQ(c->compress(small, dir / "small.gz"), S_OK);
    ASSERT_TRUE(c->waitfinished(1));
    ASSERT_EQ(messages.seen().size(), 1u);
    MSG first = messages.seen()[0];

    startpaused(*c, big, dir / "big.gz");
    DWORD posted = GetTickCount();
    PostMessageW(first.hwnd, first.message, first.wParam, first.lParam);
    pumpuntil([] { return false; }, 300);
    EXPECT_EQ(messages.seen().size(), 2u);  // it did arrive
    EXPECT_EQ(c->sink.events, (std::vector<std::wstring>{L"Progress 0"}));
    c->ctl->CancelExecution(nullptr);
    DWORD cancelled = GetTickCount();
    ASSERT_TRUE(c->waitfinished(2));
    EXPECT_TRUE(progressedbefore(dir / "big.gz", posted, cancelled)) << "no progress a tick could show";
    EXPECT_EQ(c->sink.events, (std::vector<std::wstring>{L"Progress 0", kNoError, L"Progress 100", L"Finished"}));
    MSG second = messages.seen().back();

    HWND old = first.hwnd;
    c.reset();
    EXPECT_FALSE(IsWindow(old));
    Control d;
    startpaused(d, big, dir / "big2.gz");
    HWND now = FindWindowExW(HWND_MESSAGE, nullptr, L"KelpGzipTimer", nullptr);
    ASSERT_TRUE(now);
    posted = GetTickCount();
    for (const MSG& m : {first, second}) {
        PostMessageW(old, m.message, m.wParam, m.lParam);
        PostMessageW(now, m.message, m.wParam, m.lParam);
    }
    pumpuntil([] { return false; }, 300);
    EXPECT_EQ(d.sink.events, (std::vector<std::wstring>{L"Progress 0"}));
    d.ctl->CancelExecution(nullptr);
    cancelled = GetTickCount();
    ASSERT_TRUE(d.waitfinished(1));
    EXPECT_TRUE(progressedbefore(dir / "big2.gz", posted, cancelled)) << "no progress a tick could show";
    EXPECT_EQ(d.sink.events, (std::vector<std::wstring>{L"Progress 0", kNoError, L"Progress 100", L"Finished"}));
}

} // namespace
