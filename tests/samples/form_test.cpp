// The window host started as a user starts it, its buttons driven from here.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <functional>

#include "engine_client.h"
#include "files.h"
#include "screenshot.h"

namespace {

// Another process's control text, asked of the control itself.
std::wstring windowtext(HWND h) {
    wchar_t buf[512] = L"";
    // The time limit keeps a hung host from blocking the test. On a null handle or a timeout the
    // buffer normally stays empty, which a polling caller sees as not there yet.
    if (h) SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, nullptr);
    return buf;
}

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Polls every 50 ms. The unsigned subtraction stays right when the tick count wraps, and the last
// call catches a condition met during the final sleep.
bool waitfor(const std::function<bool()>& done, DWORD ms) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(50))
        if (done()) return true;
    return done();
}

TEST(WindowHost, CompressesWithItsButtons) {
    ScratchDir dir("form");
    std::string data = makedata(2000000, 1);
    writefile(dir / "in.txt", data);
    std::string cmd = "\"" + programfolder() + "kelpform.exe\" \"" + (dir / "in.txt") + "\" \"" + (dir / "in.txt.gz") + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // Must stop the test on failure, since pi is uninitialised and its handles are used below.
    ASSERT_TRUE(CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    HWND form = nullptr, status = nullptr;
    // The form is ready once its status line says so.
    EXPECT_TRUE(waitfor(
        [&] {
            // Looked up afresh on each poll and captured by reference, so the handles found last
            // serve the rest of the test.
            form = FindWindowW(L"KelpGzipForm", L"KelpGzip Form");
            status = form ? GetDlgItem(form, 302) : nullptr;
            return status && windowtext(status) == L"Ready";
        },
        20000));
    if (status) {
        HWND level = GetDlgItem(form, 103);
        SendMessageW(level, CB_SETCURSEL, 9, 0);
        SendMessageW(GetDlgItem(form, 201), BM_CLICK, 0, 0);  // Compress
        // Any ending matches here, even a failed one; the exact text is checked next.
        EXPECT_TRUE(waitfor([&] { return windowtext(status).find(L"finished") != std::wstring::npos; }, 30000));
        EXPECT_EQ(narrow(windowtext(status)), "0 No error - finished");
        EXPECT_EQ(SendMessageW(GetDlgItem(form, 301), PBM_GETPOS, 0, 0), 100);
        savescreenshot(form, artifactfolder() + "form.bmp");
        Gunzipped back = gunzip(dir / "in.txt.gz");
        EXPECT_TRUE(back.ok);
        EXPECT_EQ(back.data, data);

        // A refusal shows its message: the input as output.
        SetWindowTextW(GetDlgItem(form, 102), windowtext(GetDlgItem(form, 101)).c_str());
        SendMessageW(GetDlgItem(form, 201), BM_CLICK, 0, 0);
        // Waits for the whole text, because the first job's "0 No error - finished" may still be
        // showing and would satisfy a search for "finished".
        EXPECT_TRUE(waitfor([&] { return windowtext(status) == L"2 The input file is the same as the output - finished"; },
                            10000))
            << narrow(windowtext(status));
    }
    if (form) PostMessageW(form, WM_CLOSE, 0, 0);
    bool ended = WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended);
    // A host that outlives the 20 seconds is killed so that it does not linger after the test.
    if (!ended) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

} // namespace
