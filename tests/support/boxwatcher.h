// Answers the real message boxes that one thread shows: a second thread
// finds each box, records its caption, its text and whether OK is its only
// button, then presses OK. A box with a wrong caption is answered too, so a
// faulty box fails the test's check instead of hanging the run. The call
// that shows a box returns only after the watcher has recorded and pressed
// it, so the record is complete as soon as that call has returned. (Each
// real box costs about two seconds under Xvfb: with no window manager, Wine
// waits that long for the box's window to be withdrawn.)
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "settings.h"

struct SeenBox {
    std::wstring caption;
    std::wstring text;
    bool okonly;  // an OK button and no other
    HWND owner = nullptr;
    UINT style = 0;            // as the host asked for it; through the host's seam only
    int enabledsiblings = -1;  // on screen: the thread's other top-level windows left enabled
};

inline bool operator==(const SeenBox& a, const SeenBox& b) {
    return a.caption == b.caption && a.text == b.text && a.okonly == b.okonly;
}

inline void PrintTo(const SeenBox& b, std::ostream* os) {
    std::string caption, text;
    for (wchar_t c : b.caption) caption += c < 128 ? static_cast<char>(c) : '?';
    for (wchar_t c : b.text) text += c < 128 ? static_cast<char>(c) : '?';
    *os << "[" << caption << "] " << text << (b.okonly ? "" : " (not OK only)");
}

class BoxWatcher {
public:
    // Watches the calling thread. desktop is the one its boxes show on when
    // that is not the watcher's own (nullptr: the process's default).
    explicit BoxWatcher(HDESK desktop = nullptr)
        : target_(GetCurrentThreadId()), desk_(desktop), thread_([this] { run(); }) {}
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
    // Asked with a time limit: a window of a thread that hangs must not hang
    // the watcher too.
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
    // The message text is the box's first static control with a text (an
    // icon static, when there is one, has none).
    static BOOL CALLBACK readchild(HWND w, LPARAM out) {
        Children& c = *reinterpret_cast<Children*>(out);
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        if (_wcsicmp(cls, L"Button") == 0 && IsWindowVisible(w)) ++c.buttons;
        if (_wcsicmp(cls, L"Static") == 0 && c.text.empty()) c.text = textof(w);
        return TRUE;
    }
    static BOOL CALLBACK countenabled(HWND w, LPARAM p) {
        auto& s = *reinterpret_cast<std::pair<HWND, int>*>(p);
        if (w != s.first && IsWindowEnabled(w)) ++s.second;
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
            SeenBox seen{textof(box), children.text, children.buttons == 1 && GetDlgItem(box, IDOK) != nullptr,
                         GetWindow(box, GW_OWNER)};
            std::pair<HWND, int> siblings{box, 0};
            EnumThreadWindows(target_, countenabled, reinterpret_cast<LPARAM>(&siblings));
            seen.enabledsiblings = siblings.second;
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

// Expects exactly the given box texts, in order, each with the application
// title as caption and only an OK button.
inline void expectboxes(const std::vector<SeenBox>& seen, const std::vector<std::wstring>& texts) {
    ASSERT_EQ(seen.size(), texts.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].caption, kelp::kApplicationTitle) << i;
        EXPECT_EQ(seen[i].text, texts[i]) << i;
        EXPECT_TRUE(seen[i].okonly) << i;
    }
}
