// The control against faults and awkward input: damaged gzip files, paths
// that are long, relative, written twice, in any script, on the network or
// naming devices, files that change under a job, and a deployed engine file
// that was damaged or made read-only between runs.
#include <gtest/gtest.h>
#include <windows.h>

#include "control_client.h"
#include "files.h"
#include "settings.h"
#include "tempfolder.h"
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
        EXPECT_EQ(c.sink.finishedcount, 1);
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

// Whole files through wide names, independent of the code page.
std::string readwide(const std::wstring& path) {
    kelp::UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string s;
    char buf[65536];
    DWORD n = 0;
    while (f && ReadFile(f.get(), buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
    return s;
}
bool writewide(const std::wstring& path, const std::string& data) {
    kelp::UniqueHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD n = 0;
    return f && WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &n, nullptr) && n == data.size();
}

// Names in several scripts, with blanks, in a folder that has such a name
// too, compress and decompress through the control whatever the ANSI code
// page; the gzip file is read back by zlib under a plain name.
TEST_F(Hardening, NamesInAnyScript) {
    std::wstring folder = widen(dir.path()) + L"\x65e5\x672c \x0444\x0430\x0439\x043b\\";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring names[] = {
        L"\x0444\x0430\x0439\x043b.txt",                 // Cyrillic
        L"\x6587\x4ef6 \x540d.txt",                       // CJK with a blank
        L"caf\x00e9 r\x00e9sum\x00e9 \x00fc\x00df.txt",  // accents
        L"smile \xd83d\xde00.txt",                      // an emoji, a surrogate pair
        L"r\x0440\x043e\x65e5.txt",                       // scripts mixed in one name
    };
    std::string data = makedata(40000, 1);
    for (const std::wstring& n : names) {
        std::wstring in = folder + n, gz = folder + n + L".gz", back = folder + L"back " + n;
        ASSERT_TRUE(writewide(in, data));
        EXPECT_EQ(jobw(true, in, gz), 0);
        ASSERT_TRUE(CopyFileW(gz.c_str(), widen(dir / "plain.gz").c_str(), FALSE));
        EXPECT_EQ(gunzip(dir / "plain.gz").data, data);
        EXPECT_EQ(jobw(false, gz, back), 0);
        EXPECT_EQ(readwide(back), data);
    }
}

// A temporary folder whose name no ANSI code page carries whole: the control
// deploys its engine there, verifies and loads it, and runs a job.
TEST_F(Hardening, TemporaryFolderInAnyScript) {
    std::wstring tmp = widen(dir.path()) + L"\x0442\x0435\x043c\x043f \x4e34\x65f6 \xd83d\xde00\\";
    ASSERT_TRUE(CreateDirectoryW(tmp.c_str(), nullptr));
    std::string data = makedata(30000, 1);
    writefile(dir / "in.txt", data);
    {
        TempFolderAt at(tmp);
        EXPECT_EQ(job(true, dir / "in.txt", dir / "in.gz"), 0);
        EXPECT_EQ(job(true, dir / "in.txt", dir / "again.gz"), 0);  // the file found good and used again
    }
    EXPECT_EQ(gunzip(dir / "in.gz").data, data);
    std::wstring module = tmp + L"KelpSoftware\\" + kelp::kModuleFileName;
    EXPECT_NE(GetFileAttributesW(module.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(DeleteFileW(module.c_str()));  // released again with the last control
    RemoveDirectoryW((tmp + L"KelpSoftware").c_str());
    RemoveDirectoryW(tmp.c_str());
}

// Past MAX_PATH, with such names: the job is given the extended form and
// comes back whole. (Wine does not enforce MAX_PATH; the form itself is
// tested in the host's table.)
TEST_F(Hardening, LongWidePaths) {
    std::wstring folder = L"\\\\?\\" + widen(dir.path());
    while (folder.size() < 280) {
        folder += std::wstring(30, L'\x0436') + L" \x4e2d\\";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    std::wstring plain = folder.substr(4);  // as a user writes it
    std::string data = makedata(30000, 1);
    std::wstring in = plain + L"\xd83d\xde00 input.txt", gz = in + L".gz", back = in + L".back";
    ASSERT_GT(in.size(), 300u);
    ASSERT_TRUE(writewide(L"\\\\?\\" + in, data));
    EXPECT_EQ(jobw(true, in, gz), 0);
    EXPECT_EQ(jobw(false, gz, back), 0);
    EXPECT_EQ(readwide(L"\\\\?\\" + back), data);
    // The extended form given by the caller is taken as it is.
    EXPECT_EQ(jobw(false, L"\\\\?\\" + gz, L"\\\\?\\" + back + L"2"), 0);
    EXPECT_EQ(readwide(L"\\\\?\\" + back + L"2"), data);
}

// A network path reaches the job as it was written. Wine maps a server
// and share to a folder of its prefix; where it gives none, there is nothing
// to test here.
TEST_F(Hardening, NetworkPaths) {
    char prefix[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("WINEPREFIX", prefix, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) GTEST_SKIP() << "no prefix to hold a share";
    std::string unc = "Z:" + std::string(prefix) + "/dosdevices/unc/";
    for (char& c : unc) c = c == '/' ? '\\' : c;
    CreateDirectoryA(unc.c_str(), nullptr);
    std::string server = unc + "kelpserver" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(server.c_str(), nullptr);
    std::string shared = server + "\\share\\";
    CreateDirectoryA(shared.c_str(), nullptr);
    std::wstring root = L"\\\\kelpserver" + std::to_wstring(GetCurrentProcessId()) + L"\\share\\";
    std::string data = makedata(20000, 1);
    bool reachable = writewide(root + L"probe.txt", data);
    if (reachable) {
        EXPECT_EQ(readfile(shared + "probe.txt"), data);
        EXPECT_EQ(jobw(true, root + L"probe.txt", root + L"\x0444 net.gz"), 0);
        EXPECT_EQ(jobw(false, root + L"\x0444 net.gz", root + L"back.txt"), 0);
        EXPECT_EQ(readfile(shared + "back.txt"), data);
    }
    ScratchDir::removetree(server + "\\");
    if (!reachable) GTEST_SKIP() << "Wine gives no network path here";
}

// Devices other than the null device are refused before anything starts:
// a read from them may never end. The null device takes any output.
TEST_F(Hardening, DeviceNames) {
    writefile(dir / "in.txt", makedata(20000, 1));
    std::wstring in = widen(dir / "in.txt"), gz = widen(dir / "in.gz");
    auto refused = [](LONG n) {
        return std::vector<std::wstring>{L"ErrorCode " + std::to_wstring(n) + L" " +
                                             (n == 5 ? L"The input file or path is invalid" : L"The output file or path is invalid"),
                                         L"Finished"};
    };
    for (const wchar_t* device : {L"COM1", L"AUX", L"CON", L"com1", L"NUL"}) {
        Control c;
        c.wait(true);
        ASSERT_EQ(c.compress(std::wstring(device), gz), S_OK);
        EXPECT_EQ(c.lasterror(), 5) << device;
        if (std::wstring(device) != L"NUL") {
            c.sink.events.clear();
            ASSERT_EQ(c.compress(in, std::wstring(device)), S_OK);
            EXPECT_EQ(c.lasterror(), 6) << device;
            EXPECT_EQ(c.sink.events, refused(6)) << device;
        }
    }
    EXPECT_FALSE(exists(dir / "in.gz"));
    EXPECT_EQ(jobw(true, in, L"NUL"), 0);
    EXPECT_EQ(jobw(true, in, gz), 0);
    EXPECT_EQ(jobw(false, gz, L"NUL"), 0);
    EXPECT_EQ(jobw(false, gz, L"nul"), 0);
}

// An existing hidden or system destination is refused with 6 before
// anything starts, and stays as it was.
TEST_F(Hardening, HiddenOrSystemDestination) {
    writefile(dir / "in.txt", makedata(20000, 1));
    for (DWORD attribute : {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
        writefile(dir / "out.gz", "keep me");
        SetFileAttributesA((dir / "out.gz").c_str(), attribute);
        Control c;
        c.wait(true);
        ASSERT_EQ(c.compress(dir / "in.txt", dir / "out.gz"), S_OK);
        EXPECT_EQ(c.sink.events, (std::vector<std::wstring>{L"ErrorCode 6 The output file or path is invalid", L"Finished"}));
        SetFileAttributesA((dir / "out.gz").c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(readfile(dir / "out.gz"), "keep me");
    }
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
