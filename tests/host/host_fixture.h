// What the host's tests share: the desktop the host's real message boxes show
// on, a recorder for the boxes shown through the host's seam, a ZipClass with
// its own procedure in interface1's place, a temporary folder of the test's
// own, and file time helpers.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boxwatcher.h"
#include "engine_client.h"
#include "files.h"
#include "internal.h"
#include "raii.h"
#include "settings.h"
#include "tempfolder.h"
#include "text.h"
#include "zipclass.h"

// A host whose bridge calls entry in module, as if a load had left them,
// without being marked loaded.
class AttachedZip : public kelp::ZipClass {
public:
    AttachedZip(HMODULE module, FARPROC entry) { attach(module, entry); }
};

// The desktop the host's boxes show on: one of this process's own, whose
// desktop process is started from here with this process's display. A
// default desktop that the prefix started before the virtual display existed
// would make every box fail at once; and boxes of other test programs, with
// the same caption, never mix with these. The first call must come from the
// main thread before it has any window.
inline HDESK testdesktop() {
    static const HDESK desk = [] {
        std::wstring name = L"kelp-host-test-" + std::to_wstring(GetCurrentProcessId());
        HDESK d = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        if (d) SetThreadDesktop(d);
        return d;
    }();
    return desk;
}

// While it lives, the host's boxes are recorded through its message seam
// instead of being shown.
class ShownBoxes {
public:
    ShownBoxes() : previous_(kelp::setmessageshower(record)) { list().clear(); }
    ~ShownBoxes() { kelp::setmessageshower(previous_); }
    ShownBoxes(const ShownBoxes&) = delete;
    ShownBoxes& operator=(const ShownBoxes&) = delete;

    std::vector<SeenBox> take() { return std::exchange(list(), {}); }

private:
    static std::vector<SeenBox>& list() {
        static std::vector<SeenBox> boxes;
        return boxes;
    }
    // MB_OK and MB_APPLMODAL are both 0, so only the whole style can show
    // them: any button, icon, default-button, modality or other flag added
    // to them makes the box fail the check. Owned boxes are application-modal
    // to their owner; ownerless ones are task-modal, so that they disable the
    // thread's windows all the same.
    static void record(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) {
        const UINT modal = owner ? MB_APPLMODAL : MB_TASKMODAL;
        list().push_back(SeenBox{caption, text, style == (MB_OK | modal), owner, style});
    }
    kelp::MessageShower previous_;
};

// Points GetTempPathA of this process at a scratch folder of its own (or at
// value) while it lives.
class TempFolder {
public:
    explicit TempFolder(const std::string& value = std::string()) : at_(value.empty() ? dir_.path() : value) {}
    const std::string& path() const { return dir_.path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }

private:
    ScratchDir dir_{"host"};
    TempFolderAt at_;
};

inline FILETIME writetime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d);
    return d.ftLastWriteTime;
}
inline bool operator==(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Sets a file's write time to 1 January 2001, far from any time a rewrite
// would leave, and returns it.
inline FILETIME makeold(const std::string& path) {
    SYSTEMTIME st{2001, 1, 1, 1, 12, 0, 0, 0};
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    return ft;
}

// The engine's own file next to the test program: the bytes its resource
// must carry.
inline const std::string& enginebytes() {
    static const std::string bytes = readfile(programfolder() + "kelpgzip.dll");
    return bytes;
}

// The host's checksum moduli, stated here rather than taken from the host, so
// that a changed modulus fails the tests that rely on them.
constexpr uint32_t kChecksumM1 = 65521, kChecksumM2 = 32749;

// Every test deploys into a temporary folder of its own. The host's boxes are
// recorded through its seam (shown); a real box would be answered by the
// watcher and fail the test, unless the test itself turns the seam off.
class Deploy : public ::testing::Test {
public:
    void TearDown() override {
        z.Deinit();
        expectboxes(real.take(), {});
    }

    std::string folder() const { return tmp / "KelpSoftware\\"; }
    std::string file() const { return folder() + KELP_MODULE_FILE; }
    void place(const std::string& data, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
        CreateDirectoryA(folder().c_str(), nullptr);
        writefile(file(), data);
        SetFileAttributesA(file().c_str(), attributes);
    }
    static bool loaded(const std::string& path) { return GetModuleHandleW(widen(path).c_str()) != nullptr; }
    void expectengine() {
        EXPECT_EQ(z.IsLoaded(), kelp::VB_TRUE);
        EXPECT_EQ(readfile(file()), enginebytes());
        EXPECT_TRUE(loaded(file()));
        EXPECT_EQ(z.CallWindowLONG(kelp::cmd::compressionlevel, 10, 0, 0), 1);  // the engine itself answers
    }
    // A compression through the loaded engine, read back by zlib.
    void expectjob() {
        const std::string in = tmp / "job.txt", out = tmp / "job.gz";
        const std::string data = makedata(70000, 1);
        writefile(in, data);
        ASSERT_EQ(z.CallWindowLONG(kelp::cmd::setfinished, 0, 0, 0), 0);
        ASSERT_EQ(z.CallWindow(kelp::cmd::compress, widen(in), widen(out), L"file3"), 0);
        for (int i = 0; i < 10000 && z.CallWindow(kelp::cmd::getfinished, L" ", L" ", L" ") != 1; ++i) Sleep(1);
        ASSERT_EQ(z.CallWindow(kelp::cmd::getfinished, L" ", L" ", L" "), 1);
        EXPECT_EQ(z.CallWindow(kelp::cmd::getintret, L" ", L" ", L" "), 0);
        // The job's thread leaves the engine before anything may free it.
        z.CallWindowLONG(kelp::cmd::waitjobthread, kelp::kThreadLeaveMs, 0, 0);
        Gunzipped back = gunzip(out);
        EXPECT_TRUE(back.ok);
        EXPECT_EQ(back.data, data);
        DeleteFileA(in.c_str());
        DeleteFileA(out.c_str());
    }

    TempFolder tmp;
    BoxWatcher real{testdesktop()};
    std::unique_ptr<ShownBoxes> shown = std::make_unique<ShownBoxes>();
    kelp::ZipClass z;
};
