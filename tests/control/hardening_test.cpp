// The control against faults and awkward input: damaged gzip files, paths
// that are long, relative, written twice or not representable in the ANSI
// code page, files that change under a job, and a deployed engine file that
// was damaged or made read-only between runs.
#include <gtest/gtest.h>
#include <windows.h>

#include "control_client.h"
#include "files.h"
#include "settings.h"
#include "text.h"

namespace {

class Hardening : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }

    // Runs one waiting job and returns the number it ended with.
    LONG job(bool compress, const std::string& in, const std::string& out, LONG level = 6) {
        Control c;
        c.wait(true);
        EXPECT_EQ(compress ? c.compress(in, out, level) : c.uncompress(in, out), S_OK);
        EXPECT_EQ(c.sink.finishedcount, 1);
        return c.lasterror();
    }
    LONG jobw(bool compress, const std::wstring& in, const std::wstring& out) {
        Control c;
        c.wait(true);
        kelp::UniqueBstr a(SysAllocString(in.c_str())), b(SysAllocString(out.c_str()));
        VARIANT r;
        EXPECT_EQ(compress ? c.ctl->Compress(a.get(), b.get(), 6, &r) : c.ctl->Uncompress(a.get(), b.get(), &r), S_OK);
        return c.lasterror();
    }
    ScratchDir dir{"harden"};
};

// Through the control, damaged data ends as 9 or 14, or gives back exactly
// the content; never "No error" with anything else.
TEST_F(Hardening, DamagedGzipThroughTheControl) {
    std::string data = makedata(30000, 1);
    writefile(dir / "in.txt", data);
    ASSERT_EQ(job(true, dir / "in.txt", dir / "good.gz"), 0);
    std::string gz = readfile(dir / "good.gz");
    std::vector<std::pair<std::string, std::string>> cases;
    for (size_t cut : {size_t(0), size_t(10), size_t(19), size_t(20), size_t(40), gz.size() / 2, gz.size() - 9,
                       gz.size() - 4, gz.size() - 1})
        cases.push_back({"cut at " + std::to_string(cut), gz.substr(0, cut)});
    for (size_t at : {size_t(3), size_t(12), gz.size() / 3, gz.size() - 6, gz.size() - 2}) {
        std::string bad = gz;
        bad[at] = static_cast<char>(bad[at] ^ 0x10);
        cases.push_back({"flip at " + std::to_string(at), bad});
    }
    cases.push_back({"garbage", makedata(5000, 0, 3)});
    for (auto& c : cases) {
        writefile(dir / "case.gz", c.second);
        DeleteFileA((dir / "case.out").c_str());
        LONG n = job(false, dir / "case.gz", dir / "case.out");
        EXPECT_TRUE(n == 9 || n == 14) << c.first << ": reported " << n;
    }
}

// The same existing file written two ways is refused like the same path:
// the job would otherwise truncate its own input.
TEST_F(Hardening, OneFileThroughTwoSpellings) {
    std::string data = makedata(20000, 1);
    writefile(dir / "data.txt", data);
    CreateDirectoryA((dir / "sub").c_str(), nullptr);
    for (std::string other : {dir / ".\\data.txt", dir / "sub\\..\\data.txt", dir / "sub\\..\\DATA.TXT"}) {
        EXPECT_EQ(job(true, dir / "data.txt", other), 2) << other;
        EXPECT_EQ(job(false, other, dir / "data.txt"), 2) << other;
        EXPECT_EQ(readfile(dir / "data.txt"), data);
    }
}

// A character the ANSI code page lacks would reach the engine as another
// name: the input is refused with 5, the output with 6, and nothing is
// written anywhere.
TEST_F(Hardening, PathsOutsideTheAnsiCodePage) {
    std::wstring folder = widen(dir.path());
    std::wstring cyrillic = folder + L"\x0444\x0430\x0439\x043b.txt";  // not in the Western code page
    std::wstring lookalike = folder + L"a\x0101.txt";                 // would best-fit to "aa.txt"
    HANDLE f = CreateFileW(cyrillic.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n;
    WriteFile(f, "content", 7, &n, nullptr);
    CloseHandle(f);
    writefile(dir / "plain.txt", "content");
    auto count = [&] {
        int files = 0;
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((folder + L"*").c_str(), &fd);
        do files += !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        while (FindNextFileW(h, &fd));
        FindClose(h);
        return files;
    };
    int before = count();
    EXPECT_EQ(jobw(true, cyrillic, folder + L"out.gz"), 5);
    EXPECT_EQ(jobw(true, folder + L"plain.txt", lookalike), 6);
    EXPECT_EQ(jobw(true, folder + L"plain.txt", folder + L"\x0444.gz"), 6);
    EXPECT_EQ(count(), before);
    // Western letters outside ASCII are in the code page and work.
    EXPECT_EQ(jobw(true, folder + L"plain.txt", folder + L"r\x00e9sum\x00e9.gz"), 0);
}

// Long paths (past 255 and 260 characters), blanks and relative paths reach
// the job whole.
TEST_F(Hardening, LongBlankAndRelativePaths) {
    std::string data = makedata(50000, 1);
    std::string folder = dir.path();
    while (folder.size() < 190) {
        folder += std::string(20, 'x') + " folder\\";
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    writefile(dir / "short.txt", data);
    for (size_t target : {size_t(250), size_t(270), size_t(300)}) {
        std::string in = folder + std::string(target - folder.size() - 4, 'i') + ".txt";
        std::string gz = folder + std::string(target - folder.size() - 3, 'g') + ".gz";
        ASSERT_TRUE(CopyFileA((dir / "short.txt").c_str(), in.c_str(), FALSE)) << in.size();
        EXPECT_EQ(job(true, in, gz), 0) << gz.size();
        EXPECT_EQ(gunzip(gz).data, data) << gz.size();
        EXPECT_EQ(job(false, gz, in + ".back"), 0);
        EXPECT_EQ(readfile(in + ".back"), data);
    }
    char old[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, old);
    SetCurrentDirectoryA(dir.path().c_str());
    EXPECT_EQ(job(true, "short.txt", "relative out.gz"), 0);
    SetCurrentDirectoryA(old);
    EXPECT_EQ(gunzip(dir / "relative out.gz").data, data);
}

TEST_F(Hardening, OutputFolderRemovedBeforeTheStart) {
    writefile(dir / "in.txt", "data");
    CreateDirectoryA((dir / "gone").c_str(), nullptr);
    RemoveDirectoryA((dir / "gone").c_str());
    EXPECT_EQ(job(true, dir / "in.txt", dir / "gone\\out.gz"), 6);
}

// An input that another program shortens while it is being compressed: the
// output would silently miss data, so the job reports a read error.
TEST_F(Hardening, InputShortenedDuringTheJob) {
    std::string data = makedata(8 << 20, 0);
    writefile(dir / "in.bin", data);
    Control c;
    c.threads(1);
    bool shortened = false;
    c.sink.onProgress = [&](LONG v) {
        if (v <= 0 || shortened) return;
        shortened = true;
        HANDLE f = CreateFileA((dir / "in.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        LARGE_INTEGER half;
        half.QuadPart = data.size() / 2;
        SetFilePointerEx(f, half, nullptr, FILE_BEGIN);
        SetEndOfFile(f);
        CloseHandle(f);
    };
    ASSERT_EQ(c.compress(dir / "in.bin", dir / "out.gz", 9), S_OK);
    ASSERT_TRUE(c.waitfinished());
    EXPECT_EQ(c.lasterror(), 15);
}

// Deleting the input while the job reads it either fails (Windows keeps an
// open file) or leaves the open file readable (Wine): either way the job
// ends with the whole content.
TEST_F(Hardening, InputDeletedDuringTheJob) {
    std::string data = makedata(6 << 20, 0);
    writefile(dir / "in.bin", data);
    Control c;
    bool deleted = false;
    c.sink.onProgress = [&](LONG v) {
        if (v > 0 && !deleted) deleted = DeleteFileA((dir / "in.bin").c_str()) != 0;
    };
    ASSERT_EQ(c.compress(dir / "in.bin", dir / "out.gz", 9), S_OK);
    ASSERT_TRUE(c.waitfinished());
    EXPECT_EQ(c.lasterror(), 0) << (deleted ? "deleted" : "not deleted");
    EXPECT_EQ(gunzip(dir / "out.gz").data, data);
}

// Between runs: a damaged deployed engine is replaced; a read-only good one
// is used as it is.
TEST_F(Hardening, DeployedEngineDamagedOrReadOnly) {
    char old[MAX_PATH];
    GetEnvironmentVariableA("TMP", old, MAX_PATH);
    SetEnvironmentVariableA("TMP", dir.path().c_str());
    writefile(dir / "in.txt", "some text to compress");
    std::string engine = dir / "KelpSoftware\\" KELP_MODULE_FILE;
    ASSERT_EQ(job(true, dir / "in.txt", dir / "a.gz"), 0);  // first deployment
    std::string good = readfile(engine);
    ASSERT_GT(good.size(), 1000u);

    {
        Control first;  // keeps the deployed engine loaded meanwhile
        first.wait(true);
        ASSERT_EQ(first.compress(dir / "in.txt", dir / "b.gz"), S_OK);
    }
    // Damaged while nothing has it loaded: the next control rewrites it.
    std::string damaged = good;
    damaged[damaged.size() / 2] ^= 0x5A;
    writefile(engine, damaged);
    EXPECT_EQ(job(true, dir / "in.txt", dir / "c.gz"), 0);
    EXPECT_EQ(readfile(engine), good);
    // Read-only and good: loaded as it is.
    SetFileAttributesA(engine.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(job(true, dir / "in.txt", dir / "d.gz"), 0);
    SetFileAttributesA(engine.c_str(), FILE_ATTRIBUTE_NORMAL);
    SetEnvironmentVariableA("TMP", old);
    EXPECT_EQ(gunzip(dir / "d.gz").data, "some text to compress");
}

} // namespace
