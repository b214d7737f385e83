// Each instance runs its own job: the instance whose start passed its checks
// owns that job until it has reported the job's end. A second start on that
// instance meanwhile is refused with 13, while one on another instance runs a
// job of its own; job control from any other instance does nothing, and each
// instance reports only its own job.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "control_client.h"
#include "engine_client.h"
#include "files.h"
#include "settings.h"

namespace {

namespace cmd = kelp::cmd;

const std::wstring kNoError = L"ErrorCode 0 No error";
const std::wstring kRefused = L"ErrorCode 13 Already running , cancel the execution or wait";

// The engine module that the controls of this process loaded.
HMODULE enginemodule() { return GetModuleHandleA(deployedmodule().c_str()); }

// Waits, without dispatching a message (so no tick runs), until the engine
// has ended the job its original words share.
void untilengineidle() {
    ASSERT_TRUE(enginemodule());
    for (int i = 0; i < 6000 && enginecall(cmd::status) != 0; ++i) Sleep(10);
    ASSERT_EQ(enginecall(cmd::status), 0);
}

class Ownership : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
    void SetUp() override {
        data = makedata(8 << 20, 0);
        writefile(src, data);
    }
    ScratchDir dir{"owner"};
    std::string src = dir / "in.bin", data;
};

// Pause, resume and cancel from an instance that does not own the job reach
// nothing: the owner's job runs to its end and is whole. The owner's own
// cancel still works.
TEST_F(Ownership, JobControlFromAnotherInstanceDoesNothing) {
    Control a, b;
    a.threads(1);  // both jobs must still run when the other instance and the owner act
    a.sink.onProgress = [&](LONG v) {
        if (v == 0) return;
        b.ctl->PauseExecution(nullptr);
        b.ctl->CancelExecution(nullptr);
    };
    ASSERT_EQ(a.compress(src, dir / "a.gz", 1), S_OK);
    ASSERT_TRUE(a.waitfinished());
    EXPECT_EQ(a.sink.events[a.sink.events.size() - 3], kNoError);
    EXPECT_EQ(gunzip(dir / "a.gz").data, data);
    EXPECT_TRUE(b.sink.events.empty());

    // The owner's cancel, at its first tick, of a job long enough that even
    // a fast machine is still in it then.
    std::string big = makedata(48 << 20, 0, 7);
    writefile(dir / "big.bin", big);
    a.sink.events.clear();
    a.sink.onProgress = [&](LONG v) {
        if (v > 0) a.ctl->CancelExecution(nullptr);
    };
    ASSERT_EQ(a.compress(dir / "big.bin", dir / "cut.gz", 9), S_OK);
    ASSERT_TRUE(a.waitfinished(2));
    EXPECT_EQ(a.sink.events[a.sink.events.size() - 3], kNoError);
    Gunzipped cut = gunzip(dir / "cut.gz");
    EXPECT_TRUE(cut.ok);
    EXPECT_LT(cut.data.size(), big.size());
}

// A's job has ended in the engine but A has not reported it yet: B's start
// runs a job of its own, and A then reports its own outcome (here a damaged
// CRC, 14), not the outcome of B's job, which B reports.
TEST_F(Ownership, StartBetweenAnotherEndAndItsReportRuns) {
    std::string text = makedata(300000, 1);
    writefile(dir / "small.txt", text);
    {
        Control w;
        w.wait(true);
        ASSERT_EQ(w.compress(dir / "small.txt", dir / "small.gz"), S_OK);
    }
    std::string gz = readfile(dir / "small.gz");
    gz[gz.size() - 8] ^= 0x55;
    writefile(dir / "bad.gz", gz);

    Control a, b;
    ASSERT_EQ(a.uncompress(dir / "bad.gz", dir / "bad.out"), S_OK);
    ASSERT_TRUE(untilwritten(dir / "bad.out"));
    b.wait(true);
    ASSERT_EQ(b.compress(dir / "small.txt", dir / "b.gz"), S_OK);
    EXPECT_EQ(b.sink.events.back(), L"Finished");
    EXPECT_EQ(b.sink.events[b.sink.events.size() - 3], kNoError);
    EXPECT_EQ(b.lasterror(), 0);
    EXPECT_EQ(gunzip(dir / "b.gz").data, text);
    ASSERT_TRUE(a.waitfinished());
    EXPECT_EQ(a.sink.events[a.sink.events.size() - 3], L"ErrorCode 14 Data error , CRC32 don't match");
    EXPECT_EQ(a.lasterror(), 14);
}

// A start from the handler of the job's first Progress is refused with 13
// alone on the same instance, and runs on another; the outer job runs and is
// reported either way.
TEST_F(Ownership, StartFromTheFirstProgressIsRefusedOnlyOnTheSameInstance) {
    for (bool same : {true, false}) {
        Control a, b;
        Control& inner = same ? a : b;
        bool tried = false;
        std::vector<std::wstring> innerevents;
        a.sink.onProgress = [&](LONG v) {
            if (v != 0 || tried) return;
            tried = true;
            size_t before = inner.sink.events.size();
            EXPECT_EQ(inner.compress(dir / "in.bin", dir / "inner.gz"), S_OK);
            innerevents.assign(inner.sink.events.begin() + before, inner.sink.events.end());
        };
        a.wait(true);
        ASSERT_EQ(a.compress(src, dir / "outer.gz", 1), S_OK) << same;
        EXPECT_EQ(a.sink.events.back(), L"Finished") << same;
        EXPECT_EQ(a.sink.events[a.sink.events.size() - 3], kNoError) << same;
        EXPECT_EQ(gunzip(dir / "outer.gz").data, data) << same;
        if (same) {
            EXPECT_EQ(innerevents, (std::vector<std::wstring>{kRefused}));
            EXPECT_FALSE(exists(dir / "inner.gz"));
            continue;
        }
        EXPECT_EQ(innerevents, (std::vector<std::wstring>{L"Progress 0"}));
        ASSERT_TRUE(b.waitfinished());
        EXPECT_EQ(b.sink.events[b.sink.events.size() - 3], kNoError);
        EXPECT_EQ(gunzip(dir / "inner.gz").data, data);
    }
}

// Another caller in the process starts the engine's shared job between the
// control's checks and its start: the control's job is its own, and both
// run to their ends, each whole.
TEST_F(Ownership, SharedJobOfAnotherCallerRunsBeside) {
    Control a;
    std::string other = dir / "other.gz";
    a.sink.onProgress = [&](LONG v) {
        if (v == 0 && enginecall(cmd::status) == 0)
            enginecall(cmd::compress, reinterpret_cast<UINT_PTR>(src.c_str()), reinterpret_cast<UINT_PTR>(other.c_str()));
    };
    a.wait(true);
    ASSERT_EQ(a.compress(src, dir / "mine.gz", 1), S_OK);
    EXPECT_EQ(a.sink.events[a.sink.events.size() - 3], kNoError);
    EXPECT_EQ(a.lasterror(), 0);
    EXPECT_EQ(gunzip(dir / "mine.gz").data, data);
    untilengineidle();
    EXPECT_EQ(gunzip(other).data, data);
}

// WM_QUIT ends a waiting start early and is left for the host's own loop. The
// job is still followed: its events come from the next message loop. Or, when
// the host tears the control down instead, the job is cancelled and its file
// closed whole.
TEST_F(Ownership, QuitDuringAWaitingStart) {
    for (bool teardown : {false, true}) {
        std::string gz = dir / (teardown ? "torn.gz" : "kept.gz");
        Control a;
        a.threads(1);  // the job must still run at the teardown that cancels it
        a.sink.onProgress = [&](LONG v) {
            if (v == 0) PostQuitMessage(3);
        };
        a.wait(true);
        ASSERT_EQ(a.compress(src, gz, 9), S_OK);
        EXPECT_EQ(a.sink.finishedcount, 0);
        MSG msg;
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        EXPECT_EQ(msg.wParam, 3u);
        a.sink.onProgress = nullptr;
        if (!teardown) {
            ASSERT_TRUE(a.waitfinished());
            EXPECT_EQ(a.sink.events[a.sink.events.size() - 3], kNoError);
            EXPECT_EQ(gunzip(gz).data, data);
            continue;
        }
        a.release();
        // The job was cancelled and ended within the teardown: the engine,
        // idle, was released with the last control.
        EXPECT_FALSE(enginemodule());
        Gunzipped cut = gunzip(gz);
        EXPECT_TRUE(cut.ok);
        EXPECT_EQ(cut.data, data.substr(0, cut.data.size()));
        Control next;
        next.wait(true);
        ASSERT_EQ(next.compress(src, dir / "next.gz", 1), S_OK);
        EXPECT_EQ(next.lasterror(), 0);
    }
}

// The same quit with no tick to come: the job's end message, taken in the
// host's next loop, ends the job in full and gives up the claim, and the job
// no longer counts as one a quit cut short: a later job on the same control,
// left running at teardown, is left to finish whole.
TEST_F(Ownership, EndMessageAfterAQuitEndsTheJobAsAnyEnd) {
    if (!windowsavailable()) GTEST_SKIP() << "no window can be created here: the ticks alone end a job";
    HourTimer hour;
    Control a;
    a.sink.onProgress = [&](LONG v) {
        if (v == 0) PostQuitMessage(4);
    };
    a.wait(true);
    ASSERT_EQ(a.compress(src, dir / "first.gz", 1), S_OK);
    EXPECT_EQ(a.sink.finishedcount, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    a.sink.onProgress = nullptr;
    ASSERT_TRUE(a.waitfinished());
    EXPECT_EQ(a.sink.events[a.sink.events.size() - 3], kNoError);
    EXPECT_EQ(gunzip(dir / "first.gz").data, data);

    {
        Control b;
        b.wait(true);
        ASSERT_EQ(b.compress(src, dir / "b.gz", 1), S_OK);
        EXPECT_EQ(b.lasterror(), 0);
        EXPECT_EQ(b.sink.finishedcount, 1);
    }

    a.wait(false);
    a.threads(1);  // the job must still run at the teardown that leaves it
    ASSERT_EQ(a.compress(src, dir / "left.gz", 9), S_OK);
    a.release();
    ASSERT_TRUE(untilwritten(dir / "left.gz"));
    EXPECT_EQ(gunzip(dir / "left.gz").data, data);
    // The job's own hold on the engine was the last: it goes with the job.
    EXPECT_TRUE(pumpuntil([] { return !enginemodule(); }, 10000));
}

} // namespace
