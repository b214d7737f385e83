// The control under load: a thousand jobs back to back, many instances in
// one process, and an input of more than 4 GiB. This program deploys its
// engine into a temporary folder of its own, so it runs beside the others.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include "control_client.h"
#include "files.h"
#include "threads.h"

namespace {

class Stress : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        static std::string own = std::string(tmp) + "kelpstress-" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(own.c_str(), nullptr);
        SetEnvironmentVariableA("TMP", own.c_str());
        SetEnvironmentVariableA("TEMP", own.c_str());
    }
    static void TearDownTestSuite() { CoUninitialize(); }
    ScratchDir dir{"stress"};
};

struct Usage {
    uintptr_t handles;   // the value a fresh handle gets: it rises as the table fills
    int threads;
    size_t privatebytes;  // committed private memory
};

// What one more thread of this process takes by itself: its stack, reserved
// at the size this program's header gives (Wine commits it whole), with room
// for its thread block and a worker's compressor state.
size_t threadbytes() {
    auto base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return static_cast<size_t>(nt->OptionalHeader.SizeOfStackReserve) + (1u << 20);
}

Usage usage() {
    Usage u{};
    HANDLE probe = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    u.handles = reinterpret_cast<uintptr_t>(probe) / 4;
    CloseHandle(probe);
    u.threads = processthreads();
    MEMORY_BASIC_INFORMATION mbi;
    for (const char* p = nullptr; VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi;) {
        if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) u.privatebytes += mbi.RegionSize;
        const char* next = static_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize;
        if (next <= p) break;
        p = next;
    }
    return u;
}

// Jobs back to back on several controls at once, each control's next job
// started from its previous one's Finished: every job's events come in
// order, and nothing grows with the number of jobs: handles, threads,
// memory. The first tenth warms up, and the usage is taken between the two
// parts with every control idle. Threads may grow only to what several jobs
// at once need (a job that starts from its own end message while its
// thread still posts takes a second one), never with the count, and memory
// only by what such a thread brings. With Timer1
// an hour long no job can wait for a tick: each lasts as long as its work.
void backtoback(ScratchDir& dir, int controls, int jobs) {
    std::unique_ptr<HourTimer> hour;
    if (windowsavailable()) hour = std::make_unique<HourTimer>();
    std::string data = makedata(20000, 1);
    writefile(dir / "in.txt", data);
    struct Lane {
        Control c;
        int started = 0;
        std::string gz, back;
    };
    std::vector<std::unique_ptr<Lane>> lanes;
    int started = 0, finished = 0, misordered = 0, limit = jobs / 10;
    auto next = [&](Lane& l) {
        ++started;
        bool compress = ++l.started % 2 == 1;
        HRESULT hr = compress ? l.c.compress(dir / "in.txt", l.gz, l.started % 10) : l.c.uncompress(l.gz, l.back);
        EXPECT_EQ(hr, S_OK);
    };
    for (int i = 0; i < controls; ++i) {
        lanes.push_back(std::make_unique<Lane>());
        Lane* l = lanes.back().get();
        l->gz = dir / ("out" + std::to_string(i) + ".gz");
        l->back = dir / ("back" + std::to_string(i) + ".txt");
        l->c.sink.onFinished = [&, l] {
            // This job's events: Progress 0, maybe running values, then the end.
            std::vector<std::wstring>& e = l->c.sink.events;
            size_t n = e.size();
            if (n < 4 || e[0] != L"Progress 0" || e[n - 3] != L"ErrorCode 0 No error" || e[n - 2] != L"Progress 100")
                ++misordered;
            e.clear();
            ++finished;
            if (started < limit) next(*l);
        };
    }
    DWORD start = GetTickCount();
    for (auto& l : lanes) next(*l);
    ASSERT_TRUE(pumpuntil([&] { return finished == started; }, hour ? 300000 : 900000));
    Usage before = usage();
    limit = jobs;
    for (auto& l : lanes) next(*l);
    ASSERT_TRUE(pumpuntil([&] { return finished == jobs; }, hour ? 300000 : 900000));
    DWORD elapsed = GetTickCount() - start;
    Usage after = usage();
    EXPECT_EQ(started, jobs);
    EXPECT_EQ(misordered, 0);
    for (auto& l : lanes) EXPECT_EQ(readfile(l->back), data);
    EXPECT_LE(after.handles, before.handles + 10);
    EXPECT_LE(after.threads, before.threads + controls);
    // Memory may grow only by what the threads that came since bring.
    size_t morethreads = after.threads > before.threads ? static_cast<size_t>(after.threads - before.threads) : 0;
    EXPECT_LE(after.privatebytes, before.privatebytes + (4u << 20) + morethreads * threadbytes());
    std::printf("%d jobs on %d controls in %lu ms; handle slots %zu -> %zu, threads %d -> %d, private bytes %zu -> "
                "%zu\n",
                jobs, controls, static_cast<unsigned long>(elapsed), static_cast<size_t>(before.handles),
                static_cast<size_t>(after.handles), before.threads, after.threads, before.privatebytes,
                after.privatebytes);
}

TEST_F(Stress, ThousandJobsBackToBack) { backtoback(dir, 1, 1000); }

// 10,000 jobs take about a minute here, mostly in the file system's calls
// each job makes; one width carries them, the other a fifth, to keep the
// suite short.
TEST_F(Stress, ManyJobsOnFourControlsAtOnce) { backtoback(dir, 4, sizeof(void*) == 8 ? 10000 : 2000); }

// Many instances at once share one engine; creating and destroying them
// leaves nothing behind.
TEST_F(Stress, ManyInstances) {
    writefile(dir / "in.txt", makedata(5000, 1));
    Usage before{};
    for (int round = 0; round < 6; ++round) {
        if (round == 1) before = usage();
        std::vector<std::unique_ptr<Control>> controls;
        for (int i = 0; i < 50; ++i) controls.push_back(std::make_unique<Control>());
        controls[round]->wait(true);
        ASSERT_EQ(controls[round]->compress(dir / "in.txt", dir / "out.gz"), S_OK);
        EXPECT_EQ(controls[round]->lasterror(), 0);
        EXPECT_EQ(controls[round + 1]->sink.events.size(), 0u);  // events go to their own control only
    }
    Usage after = usage();
    EXPECT_LE(after.handles, before.handles + 10);
    EXPECT_LE(after.threads, before.threads + 1);
    EXPECT_LE(after.privatebytes, before.privatebytes + (4u << 20));
}

// An input of more than 4 GiB (sparse: mostly zeros, with marks at the ends
// and across the 2 GiB and 4 GiB lines) compresses and decompresses to the
// same bytes, and its percentage rises steadily from 0.
TEST_F(Stress, InputLargerThanFourGiB) {
    const LONGLONG kSize = (4LL << 30) + 123457;
    ULARGE_INTEGER freebytes;
    GetDiskFreeSpaceExA(dir.path().c_str(), &freebytes, nullptr, nullptr);
    if (freebytes.QuadPart < static_cast<ULONGLONG>(kSize) * 3)
        GTEST_SKIP() << "needs about 13 GiB of free disk";
    std::string in = dir / "big.bin", gz = dir / "big.gz", back = dir / "big.back";
    const LONGLONG marks[] = {0, (2LL << 30) - 3, (4LL << 30) - 2, kSize - 9};
    {
        HANDLE f = CreateFileA(in.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD n;
        DeviceIoControl(f, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr);
        for (LONGLONG m : marks) {
            LARGE_INTEGER at;
            at.QuadPart = m;
            SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
            WriteFile(f, "KELPMARK", 8, &n, nullptr);
        }
        LARGE_INTEGER end;
        end.QuadPart = kSize;
        SetFilePointerEx(f, end, nullptr, FILE_BEGIN);
        SetEndOfFile(f);
        CloseHandle(f);
    }
    Control c;
    c.wait(true);
    ASSERT_EQ(c.compress(in, gz, 1), S_OK);
    EXPECT_EQ(c.lasterror(), 0);
    std::vector<int> progress;
    for (const std::wstring& e : c.sink.events)
        if (e.rfind(L"Progress ", 0) == 0) progress.push_back(std::stoi(e.substr(9)));
    ASSERT_GE(progress.size(), 10u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]) << "at event " << i;
    EXPECT_GE(progress[progress.size() - 2], 90);  // it climbed, not jumped at the end
    ASSERT_EQ(c.uncompress(gz, back), S_OK);
    EXPECT_EQ(c.lasterror(), 0);

    // Compare the two files block by block.
    HANDLE a = CreateFileA(in.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE b = CreateFileA(back.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER sa, sb;
    GetFileSizeEx(a, &sa);
    GetFileSizeEx(b, &sb);
    EXPECT_EQ(sa.QuadPart, kSize);
    EXPECT_EQ(sb.QuadPart, kSize);
    std::vector<char> ba(1 << 22), bb(1 << 22);
    LONGLONG differing = -1, at = 0;
    for (;;) {
        DWORD na = 0, nb = 0;
        ReadFile(a, ba.data(), static_cast<DWORD>(ba.size()), &na, nullptr);
        ReadFile(b, bb.data(), static_cast<DWORD>(bb.size()), &nb, nullptr);
        if (na != nb || memcmp(ba.data(), bb.data(), na) != 0) {
            differing = at;
            break;
        }
        if (na == 0) break;
        at += na;
    }
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_EQ(differing, -1) << "first differing block at " << differing;
    DeleteFileA(back.c_str());
    DeleteFileA(in.c_str());
}

} // namespace
