// How a job's end reaches its caller: the message "notifywindow" asks for,
// posted only after the end is published, and the job thread's own hold on
// the module, which outlives the caller's.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "../support/text.h"
#include "engine_fixture.h"

namespace {

constexpr UINT kEnded = WM_APP + 7;

// A message-only window that records, for each kEnded it receives, the
// message and what the engine's words said at that moment.
struct Receiver {
    struct Seen {
        WPARAM wp;
        LPARAM lp;
        int32_t finished, status, intret;
    };
    HWND hwnd = nullptr;
    std::vector<Seen> seen;
    const EngineClient* engine = nullptr;

    explicit Receiver(const EngineClient& e) : engine(&e) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KelpJobEndReceiver";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~Receiver() {
        if (hwnd) DestroyWindow(hwnd);
    }
    static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
        if (m == kEnded) {
            auto self = reinterpret_cast<Receiver*>(GetWindowLongPtrW(h, GWLP_USERDATA));
            self->seen.push_back({wp, lp, self->engine->call("getfinished"), self->engine->call("status"),
                                  self->engine->call("getintret")});
            return 0;
        }
        return DefWindowProcW(h, m, wp, lp);
    }
    // Dispatches this thread's messages for ms milliseconds or until count
    // messages have arrived.
    void pump(size_t count, DWORD ms) {
        DWORD start = GetTickCount();
        while (seen.size() < count && GetTickCount() - start < ms) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
    }
};

// A cookie that needs the whole of a 64-bit lParam where there is one.
const LONG_PTR kCookie = sizeof(LONG_PTR) == 8 ? static_cast<LONG_PTR>(0x7123456789ABCDEFLL) : 0x12345678;

class JobEnd : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        receiver = std::make_unique<Receiver>(*engine);
        if (!receiver->hwnd) GTEST_SKIP() << "no window can be created here";
    }
    void TearDown() override {
        EngineTest::TearDown();
        receiver.reset();
    }
    // The notice as a caller that goes through CallWindowProcA on either
    // width sends it: the window handle in the message place, which is 32
    // bits wide there on 64-bit Windows.
    int32_t notifyviawndproc(HWND window, UINT message, LONG_PTR cookie) {
        auto entry = reinterpret_cast<WNDPROC>(GetProcAddress(engine->module(), "interface1"));
        return static_cast<int32_t>(CallWindowProcA(entry, reinterpret_cast<HWND>(const_cast<char*>("notifywindow")),
                                                    static_cast<UINT>(reinterpret_cast<UINT_PTR>(window)), message,
                                                    cookie));
    }
    std::unique_ptr<Receiver> receiver;
};

// Every way a job ends posts exactly one message, and the caller woken by it
// finds the end published in full: finished 1, busy 0, the final result.
TEST_F(JobEnd, MessageFollowsThePublishedEnd) {
    std::string text = dir / "in.txt", gz = dir / "in.gz", bad = dir / "bad.gz";
    writefile(text, makedata(300000, 1));
    writefile(bad, "not a gzip file, though long enough to be tested as one");
    struct Case {
        const char* name;
        const char* word;
        std::string src, dst;
        int32_t result;
        bool viawndproc, wide;
    } cases[] = {
        {"compressed", "compress", text, gz, 0, false, false},
        {"decompressed", "uncompress", gz, dir / "back.txt", 0, true, false},
        {"source missing", "compress", dir / "missing.txt", dir / "x.gz", 7, false, false},
        {"not gzip", "uncompress", bad, dir / "x.txt", 9, true, false},
        {"compressed, wide", "compressw", text, dir / "wide.gz", 0, true, true},
        {"decompressed, wide", "uncompressw", gz, dir / "wide.txt", 0, false, true},
        {"not gzip, wide", "uncompressw", bad, dir / "y.txt", 9, false, true},
    };
    for (const Case& c : cases) {
        receiver->seen.clear();
        if (c.viawndproc)
            ASSERT_EQ(notifyviawndproc(receiver->hwnd, kEnded, kCookie), 0) << c.name;
        else
            ASSERT_EQ(engine->call("notifywindow", reinterpret_cast<UINT_PTR>(receiver->hwnd), kEnded, kCookie), 0)
                << c.name;
        engine->call("setfinished", 0);
        ASSERT_EQ(c.wide ? engine->call(c.word, widen(c.src), widen(c.dst)) : engine->call(c.word, c.src, c.dst), 0)
            << c.name;
        receiver->pump(1, 30000);
        receiver->pump(2, 200);  // and no second one
        ASSERT_EQ(receiver->seen.size(), 1u) << c.name;
        const Receiver::Seen& s = receiver->seen[0];
        EXPECT_EQ(s.wp, 0u) << c.name;
        EXPECT_EQ(s.lp, kCookie) << c.name;
        EXPECT_EQ(s.finished, 1) << c.name;
        EXPECT_EQ(s.status, 0) << c.name;
        EXPECT_EQ(s.intret, c.result) << c.name;
    }
    EXPECT_EQ(gunzip(gz).data, readfile(text));
    EXPECT_EQ(gunzip(dir / "wide.gz").data, readfile(text));
    EXPECT_EQ(readfile(dir / "wide.txt"), readfile(text));
}

// A notice belongs to the jobs started after it: a running job keeps the one
// it started with, a cleared notice (or none ever sent) posts nothing, and a
// start refused while a job runs posts nothing either.
TEST_F(JobEnd, NoticeBelongsToTheJobsThatFollow) {
    std::string big = dir / "big.bin", small = dir / "small.txt";
    writefile(big, makedata(4 << 20, 0));
    writefile(small, "small");
    ASSERT_EQ(run("compress", small, dir / "s.gz"), 0);  // never told: nothing
    receiver->pump(1, 200);
    EXPECT_TRUE(receiver->seen.empty());

    ASSERT_EQ(engine->call("notifywindow", reinterpret_cast<UINT_PTR>(receiver->hwnd), kEnded, 1), 0);
    engine->call("setfinished", 0);
    ASSERT_EQ(engine->call("compress", big, dir / "big.gz"), 0);
    waitprogress();
    engine->call("pause");
    ASSERT_EQ(engine->call("notifywindow", reinterpret_cast<UINT_PTR>(receiver->hwnd), kEnded, 2), 0);
    EXPECT_EQ(engine->call("compress", small, dir / "refused.gz"), 1);
    ASSERT_EQ(engine->call("notifywindow", 0, 0, 0), 0);
    engine->call("cancel");
    receiver->pump(1, 30000);
    receiver->pump(2, 200);
    ASSERT_EQ(receiver->seen.size(), 1u);
    EXPECT_EQ(receiver->seen[0].lp, 1);
    EXPECT_EQ(receiver->seen[0].intret, 0);

    receiver->seen.clear();
    ASSERT_EQ(run("compress", small, dir / "s.gz"), 0);  // cleared: nothing
    receiver->pump(1, 200);
    EXPECT_TRUE(receiver->seen.empty());
    EXPECT_FALSE(exists(dir / "refused.gz"));
}

// The caller may free the module while a job runs (or the moment busy is 0):
// the job thread's own reference keeps it mapped until the thread has left,
// and then the module goes.
TEST(JobThread, HoldsTheModuleUntilItExits) {
    ScratchDir dir("jobthread");
    std::string path = programfolder() + "kelpgzip.dll", src = dir / "in.bin", gz = dir / "out.gz";
    std::string data = makedata(2 << 20, 0);
    writefile(src, data);
    // An earlier test's job thread may still be leaving with its reference.
    for (DWORD start = GetTickCount(); GetModuleHandleA(path.c_str()) && GetTickCount() - start < 10000;) Sleep(5);
    ASSERT_FALSE(GetModuleHandleA(path.c_str()));
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_TRUE(module);
    auto entry = reinterpret_cast<WNDPROC>(GetProcAddress(module, "interface1"));
    auto call = [&](const char* word, UINT_PTR a = 0, UINT_PTR b = 0) {
        return CallWindowProcA(entry, reinterpret_cast<HWND>(const_cast<char*>(word)), static_cast<UINT>(a), b, 0);
    };
    ASSERT_EQ(call("compress", reinterpret_cast<UINT_PTR>(src.c_str()), reinterpret_cast<UINT_PTR>(gz.c_str())), 0);
    while (call("getporcentagem") == 0 && call("status") == 1) {
    }
    call("pause");
    ASSERT_EQ(call("status"), 1);
    FreeLibrary(module);
    // Only the job's reference is left, so reaching into the module is safe.
    EXPECT_EQ(GetModuleHandleA(path.c_str()), module);
    call("resume");
    DWORD start = GetTickCount();
    while (GetModuleHandleA(path.c_str()) && GetTickCount() - start < 30000) Sleep(5);
    EXPECT_FALSE(GetModuleHandleA(path.c_str()));
    EXPECT_EQ(gunzip(gz).data, data);
}

// "waitjobthread" answers 0 only once the last job's thread is gone, its hold
// on the module included, and so are the pool's workers a parallel job had
// (each holds the module as a job thread does): the caller's FreeLibrary
// right after it unloads the module. It never waits while a job is busy, and
// with no job ever started there is nothing to wait for.
TEST(JobThread, WaitReturnsOnceTheThreadHasLeft) {
    ScratchDir dir("jobthreadwait");
    std::string path = programfolder() + "kelpgzip.dll", src = dir / "in.bin", gz = dir / "out.gz";
    writefile(src, makedata(2 << 20, 0));
    for (int32_t threads : {1, 0}) {
        SCOPED_TRACE(threads);
        for (DWORD start = GetTickCount(); GetModuleHandleA(path.c_str()) && GetTickCount() - start < 10000;)
            Sleep(5);
        ASSERT_FALSE(GetModuleHandleA(path.c_str()));
        HMODULE module = LoadLibraryA(path.c_str());
        ASSERT_TRUE(module);
        FARPROC entry = GetProcAddress(module, "interface1");
        auto call = [&](const char* word, UINT_PTR a = 0, UINT_PTR b = 0) {
            return kelp::callengine(entry, word, a, b, 0);
        };
        EXPECT_EQ(call("waitjobthread", 0), 0);
        ASSERT_EQ(call("compressionthreads", static_cast<UINT_PTR>(threads)), 0);
        ASSERT_EQ(call("compress", reinterpret_cast<UINT_PTR>(src.c_str()), reinterpret_cast<UINT_PTR>(gz.c_str())),
                  0);
        call("pause");
        EXPECT_EQ(call("waitjobthread", 30000), 1);  // busy: at once
        call("resume");
        while (call("status") == 1) Sleep(1);
        ASSERT_EQ(call("waitjobthread", 30000), 0);
        FreeLibrary(module);
        EXPECT_FALSE(GetModuleHandleA(path.c_str()));
        EXPECT_EQ(gunzip(gz).data.size(), 2u << 20);
    }
}

} // namespace
