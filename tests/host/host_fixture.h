// What the host's tests share: a watcher that answers the host's real message
// boxes and a recorder for the rest, a temporary folder of the test's own, file time helpers and a probe
// into ZipClass's entry fields.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_client.h"
#include "files.h"
#include "raii.h"
#include "settings.h"
#include "internal.h"
#include "zipclass.h"

namespace kelp {

// Lets a test put its own window procedure in place of interface1, or release
// a module that Init left loaded without its entry.
struct ZipClassProbe {
    static void setentry(ZipClass& z, HMODULE module, FARPROC entry) {
        z.ModuleHandle = module;
        z.EntryPoint = entry;
    }
    static HMODULE module(const ZipClass& z) { return z.ModuleHandle; }
};

} // namespace kelp

inline std::wstring widen(const std::string& s) { return kelp::fromansi(s.data(), s.size()); }

struct SeenBox {
    std::wstring caption;
    std::wstring text;
    bool okonly;  // an OK button and no other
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

// Answers every real message box the watched thread shows: records its
// caption and text, then presses OK. A box with the wrong caption is answered
// too, so a faulty caption fails the test's check instead of hanging the run.
// The host call that shows a box returns only after the watcher has recorded
// and pressed it, so the record is complete as soon as that call has returned.
// (Each real box costs about two seconds under Xvfb: with no window manager,
// Wine waits that long for the box's window to be withdrawn.)
class BoxWatcher {
public:
    BoxWatcher() : target_(GetCurrentThreadId()), desk_(testdesktop()), thread_([this] { run(); }) {}
    ~BoxWatcher() {
        stop_ = true;
        thread_.join();
    }
    BoxWatcher(const BoxWatcher&) = delete;
    BoxWatcher& operator=(const BoxWatcher&) = delete;

    std::vector<SeenBox> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    static std::wstring textof(HWND w) {
        wchar_t buf[512] = {};
        DWORD_PTR n = 0;
        SendMessageTimeoutW(w, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 2000, &n);
        return buf;
    }
    static BOOL CALLBACK finddialog(HWND w, LPARAM out) {
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        if (IsWindowVisible(w) && std::wstring(cls) == L"#32770") {
            *reinterpret_cast<HWND*>(out) = w;
            return FALSE;
        }
        return TRUE;
    }
    struct Children {
        std::wstring text;
        int buttons = 0;
    };
    // The message text is the dialog's static control that has text (an icon
    // static, when there is one, has none).
    static BOOL CALLBACK readchild(HWND w, LPARAM out) {
        Children& c = *reinterpret_cast<Children*>(out);
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        if (_wcsicmp(cls, L"Button") == 0 && IsWindowVisible(w)) ++c.buttons;
        if (_wcsicmp(cls, L"Static") == 0 && c.text.empty()) c.text = textof(w);
        return TRUE;
    }
    void run() {
        if (desk_) SetThreadDesktop(desk_);
        while (!stop_) {
            HWND box = nullptr;
            EnumThreadWindows(target_, finddialog, reinterpret_cast<LPARAM>(&box));
            if (!box) {
                Sleep(5);
                continue;
            }
            Children children;
            EnumChildWindows(box, readchild, reinterpret_cast<LPARAM>(&children));
            SeenBox seen{textof(box), children.text, children.buttons == 1 && GetDlgItem(box, IDOK) != nullptr};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.push_back(seen);
            }
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            for (int i = 0; i < 1000 && IsWindow(box); ++i) Sleep(5);
        }
    }

    DWORD target_;
    HDESK desk_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<SeenBox> seen_;
    std::thread thread_;
};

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
    static void record(const wchar_t* text, const wchar_t* caption, UINT style) {
        bool okonly = (style & MB_TYPEMASK) == MB_OK && (style & MB_MODEMASK) == MB_APPLMODAL;
        list().push_back(SeenBox{caption, text, okonly});
    }
    kelp::MessageShower previous_;
};

// Expects exactly the given box texts, in order, each with the application
// title as caption and only an OK button.
inline void expectboxes(const std::vector<SeenBox>& seen, const std::vector<std::wstring>& texts) {
    ASSERT_EQ(seen.size(), texts.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].caption, kelp::kApplicationTitle);
        EXPECT_EQ(seen[i].text, texts[i]);
        EXPECT_TRUE(seen[i].okonly) << i;
    }
}

// Points GetTempPathA of this process at a scratch folder while it lives.
class TempFolder {
public:
    explicit TempFolder(const std::string& value = std::string()) {
        char old[MAX_PATH];
        DWORD n = GetEnvironmentVariableA("TMP", old, MAX_PATH);
        had_ = n > 0 && n < MAX_PATH;
        if (had_) saved_ = old;
        SetEnvironmentVariableA("TMP", value.empty() ? dir_.path().c_str() : value.c_str());
    }
    ~TempFolder() { SetEnvironmentVariableA("TMP", had_ ? saved_.c_str() : nullptr); }
    const std::string& path() const { return dir_.path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }

private:
    ScratchDir dir_{"host"};
    bool had_ = false;
    std::string saved_;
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
