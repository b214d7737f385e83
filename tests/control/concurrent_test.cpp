// Several controls running jobs at once, on one apartment thread and on
// several: each ends with its own result and its own events, and pausing,
// cancelling or releasing one leaves the others whole. And a job's level and
// thread count are the ones its start had.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../engine/gzip_fixtures.h"
#include "control_client.h"
#include "engine_client.h"
#include "files.h"

namespace {

class Concurrent : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
    ScratchDir dir{"concurrent"};
};

enum class Act { None, Pause, Cancel, Release };

struct JobCase {
    const char* name;
    bool compress;
    std::string src, dst;
    Act act;
    LONG result;  // the ErrorCode it ends with; -1 for a released control, which reports nothing
    std::function<void(const std::string&)> check;
};

// A case as a control on the calling thread runs it: started without
// waiting, acted on at its first Progress above 0, followed by pumping.
struct Running {
    const JobCase& k;
    Act act = k.act;  // None once done
    std::unique_ptr<Control> c = std::make_unique<Control>();
    std::vector<std::wstring> events;
    bool acted = false, cancelled = false;
    DWORD pausedat = 0;

    explicit Running(const JobCase& job) : k(job) {
        c->threads(1);
        c->sink.onProgress = [this](LONG v) {
            if (v > 0 && !acted) acted = true;
        };
    }
    void start() {
        EXPECT_EQ(k.compress ? c->compress(k.src, k.dst, 9) : c->uncompress(k.src, k.dst), S_OK) << k.name;
    }
    // One look between two pumps; true once the case is over for this thread.
    bool step() {
        if (!c) return true;
        if (acted && act == Act::Pause && !pausedat) {
            c->ctl->PauseExecution(nullptr);
            pausedat = GetTickCount() | 1;
        }
        if (pausedat && GetTickCount() - pausedat > 300) {
            c->ctl->ResumeExecution(nullptr);
            pausedat = 0;
            act = Act::None;
        }
        if (acted && act == Act::Cancel) {
            c->ctl->CancelExecution(nullptr);
            act = Act::None;
        }
        if (acted && act == Act::Release) {
            events = c->sink.events;
            c.reset();
            return true;
        }
        if (c->sink.finishedcount == 0) return false;
        events = c->sink.events;
        ComPtr<kelp::_KelpGzip3> three;
        if (c->ctl->QueryInterface(kelp::IID__KelpGzip3, three.outv()) == S_OK) {
            VARIANT_BOOL b = VARIANT_FALSE;
            three->get_Cancelled(&b);
            cancelled = b != VARIANT_FALSE;
        }
        c.reset();
        return true;
    }
};

// Runs every case on this thread at once and checks what each reported.
void runall(const std::vector<JobCase*>& cases, HANDLE go) {
    std::vector<std::unique_ptr<Running>> runs;
    for (JobCase* k : cases) runs.push_back(std::make_unique<Running>(*k));
    if (go) WaitForSingleObject(go, 30000);
    for (auto& r : runs) r->start();
    EXPECT_TRUE(pumpuntil([&] {
        bool all = true;
        for (auto& r : runs) all = r->step() && all;
        return all;
    }));
    for (auto& r : runs) {
        const JobCase& k = r->k;
        SCOPED_TRACE(k.name);
        const std::vector<std::wstring>& e = r->events;
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e.front(), L"Progress 0");
        if (k.result < 0) {
            for (const std::wstring& line : e) EXPECT_EQ(line.rfind(L"Progress ", 0), 0u) << "released: " << line;
            EXPECT_TRUE(untilwritten(k.dst));
        } else {
            ASSERT_GE(e.size(), 4u);
            EXPECT_EQ(e[e.size() - 3].rfind(L"ErrorCode " + std::to_wstring(k.result) + L" ", 0), 0u) << e[e.size() - 3];
            EXPECT_EQ(e[e.size() - 2], L"Progress 100");
            EXPECT_EQ(e.back(), L"Finished");
            // Between the start and the end only this job's rising progress.
            LONG last = 0;
            for (size_t i = 1; i + 3 < e.size(); ++i) {
                ASSERT_EQ(e[i].rfind(L"Progress ", 0), 0u) << e[i];
                LONG v = std::stol(e[i].substr(9));
                EXPECT_GE(v, last);
                EXPECT_LE(v, 98);
                last = v;
            }
            EXPECT_EQ(r->cancelled, k.name == std::string("cancelled"));
        }
        if (k.check) k.check(k.dst);
    }
}

DWORD WINAPI apartment(LPVOID arg) {
    auto* work = static_cast<std::pair<std::vector<JobCase*>, HANDLE>*>(arg);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    runall(work->first, work->second);
    CoUninitialize();
    return 0;
}

// The folder of the small file system beside the programs; empty when the
// run could not mount one.
std::string fullfolder() {
    std::string folder = programfolder() + "..\\fullfs\\";
    return exists(folder + "mounted") ? folder : std::string();
}

// Three apartment threads and this one, two or three controls each, every
// job at once: good and damaged decompressions, a compression cancelled, one
// paused and resumed, one whose control is released while it runs, one that
// fills its disk, and plain ones beside them.
TEST_F(Concurrent, JobsOnSeveralThreadsEachWithItsOwnEnd) {
    std::string big = makedata(8 << 20, 0), text = makedata(4 << 20, 1, 7);
    writefile(dir / "big.bin", big);
    writefile(dir / "text.txt", text);
    std::string member = gzipmember(text);
    writefile(dir / "text.gz", member);
    writefile(dir / "cut.gz", member.substr(0, member.size() * 2 / 3));
    auto whole = [&](const std::string& data) {
        return [data](const std::string& gz) { EXPECT_TRUE(gunzip(gz).data == data); };
    };
    auto prefix = [&](const std::string& data) {
        return [data](const std::string& out) { EXPECT_TRUE(isprefix(readfile(out), data)); };
    };
    std::string full = fullfolder();
    if (!full.empty())
        for (const std::string& f : asidefiles(full)) DeleteFileA(f.c_str());
    std::vector<JobCase> cases = {
        {"compressed", true, dir / "big.bin", dir / "a.gz", Act::None, 0, whole(big)},
        {"decompressed", false, dir / "text.gz", dir / "b.txt", Act::None, 0,
         [&](const std::string& out) { EXPECT_TRUE(readfile(out) == text); }},
        {"damaged", false, dir / "cut.gz", dir / "c.txt", Act::None, 14, prefix(text)},
        {"cancelled", true, dir / "big.bin", dir / "d.gz", Act::Cancel, 0,
         [&](const std::string& gz) {
             Gunzipped g = gunzip(gz);
             EXPECT_TRUE(g.ok);
             EXPECT_TRUE(isprefix(g.data, big));
             EXPECT_LT(g.data.size(), big.size());
         }},
        {"paused", true, dir / "text.txt", dir / "e.gz", Act::Pause, 0, whole(text)},
        {"released", true, dir / "big.bin", dir / "f.gz", Act::Release, -1, whole(big)},
        {"compressed too", true, dir / "text.txt", dir / "g.gz", Act::None, 0, whole(text)},
    };
    if (!full.empty())
        cases.push_back({"disk full", true, dir / "big.bin", full + "full.gz", Act::None, 16,
                         [](const std::string& gz) { EXPECT_FALSE(exists(gz)); }});
    std::vector<std::vector<JobCase*>> threads(4);
    for (size_t i = 0; i < cases.size(); ++i) threads[i % threads.size()].push_back(&cases[i]);
    kelp::UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<std::pair<std::vector<JobCase*>, HANDLE>> work;
    for (size_t i = 1; i < threads.size(); ++i) work.push_back({threads[i], go.get()});
    std::vector<HANDLE> handles;
    for (auto& w : work) handles.push_back(CreateThread(nullptr, 0, apartment, &w, 0, nullptr));
    SetEvent(go.get());
    runall(threads[0], nullptr);
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
    for (HANDLE h : handles) CloseHandle(h);
    if (full.empty()) std::printf("(no small file system mounted: the disk-full job was left out)\n");
}

// What a job compresses with is what its start had: Threads and the shared
// job's "compressionlevel" changed right after the start reach only later
// jobs. Level 1 on one thread is zlib's own gzip writer's bytes.
TEST_F(Concurrent, LevelAndThreadsTravelWithTheStart) {
    std::string src = dir / "in.txt", ref = dir / "ref.gz";
    std::string data = makedata(6 << 20, 1);
    writefile(src, data);
    zlibgzip(ref, data, 1);
    Control c;
    c.threads(1);
    ASSERT_EQ(c.compress(src, dir / "one.gz", 1), S_OK);
    c.threads(4);
    enginecall(kelp::cmd::compressionlevel, 9);
    enginecall(kelp::cmd::compressionthreads, 4);
    ASSERT_TRUE(c.waitfinished());
    EXPECT_EQ(c.lasterror(), 0);
    EXPECT_TRUE(readfile(dir / "one.gz") == readfile(ref));
    c.wait(true);
    ASSERT_EQ(c.compress(src, dir / "four.gz", 1), S_OK);
    EXPECT_EQ(gunzip(dir / "four.gz").data, data);
    EXPECT_FALSE(readfile(dir / "four.gz") == readfile(ref));  // the parallel member
}

} // namespace
