// A job of the control and its replace rule (job.h).
#include "job.h"

#include "interrupt.h"
#include "jobmessages.h"
#include "outputfile.h"
#include "raii.h"

using kelp::ComPtr;

namespace cli {

namespace {

// Asks on the console, as gzip asks on a terminal, whether an existing
// output may be replaced; false without a console to ask on, or for any
// answer but one starting with y.
bool overwrite(const std::wstring& outname) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!isconsole(in) || !isconsole(GetStdHandle(STD_ERROR_HANDLE))) return false;
    writeerr(L"kelpcli: " + outname + L" already exists; do you wish to overwrite (y or n)? ");
    wchar_t answer[64];
    DWORD got = 0;
    if (!ReadConsoleW(in, answer, 64, &got, nullptr) || interrupted) return false;
    DWORD at = 0;
    while (at < got && (answer[at] == L' ' || answer[at] == L'\t')) ++at;
    return at < got && (answer[at] == L'y' || answer[at] == L'Y');
}

// Gives the output the input's time stamps, as gzip does.
void copytimes(const std::wstring& from, const std::wstring& to) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &d)) return;
    kelp::UniqueHandle h(CreateFileW(to.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) SetFileTime(h.get(), &d.ftCreationTime, &d.ftLastAccessTime, &d.ftLastWriteTime);
}

// Gives a file the last write time seconds (since 1970, UTC).
void setwritetime(const std::wstring& path, double seconds) {
    ULARGE_INTEGER t;
    t.QuadPart = (static_cast<ULONGLONG>(seconds) + 11644473600ULL) * 10000000ULL;
    FILETIME written{t.LowPart, t.HighPart};
    kelp::UniqueHandle h(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) SetFileTime(h.get(), nullptr, nullptr, &written);
}

} // namespace

bool makeroom(Job& job, bool force, Report& report) {
    DWORD attributes = GetFileAttributesW(job.out.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if (!force && !overwrite(job.shownout)) {
        // A warning as with gzip, since nothing was changed, but shown
        // even with -q: a refusal must never pass unseen.
        report.note(job.shownout + L" already exists;\tnot overwritten");
        if (report.status == kOk) report.status = kWarning;
        return false;
    }
    job.replaces = true;
    // gzip replaces a read-only output; so does -f here.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & kelp::kRefusedOutputAttributes)) {
        if (!SetFileAttributesW(job.out.c_str(), attributes & ~kelp::kRefusedOutputAttributes)) {
            report.error(job.shownout + L": " + systemmessage(::GetLastError()));
            return false;
        }
        job.restore = attributes;
    }
    return true;
}

bool runjob(Control& c, const Job& job, LONG level) {
    kelp::UniqueBstr a(SysAllocString(job.in.c_str())), b(SysAllocString(job.out.c_str()));
    VARIANT result;
    VariantInit(&result);
    ComPtr<kelp::_KelpGzip3> three;
    if (job.compress && SUCCEEDED(c.ctl->QueryInterface(kelp::IID__KelpGzip3, three.outv())))
        three->put_StoreName(job.storename ? VARIANT_TRUE : VARIANT_FALSE);
    HRESULT hr = job.compress ? c.ctl->Compress(a.get(), b.get(), level, &result)
                              : c.ctl->Uncompress(a.get(), b.get(), &result);
    VariantClear(&result);
    if (FAILED(hr)) {
        c.events.message = callerror(hr);
        return false;
    }
    // A refused start has raised its events inside the call, and a refusal
    // for a running job (13) raises no Finished: there is nothing to wait for.
    if (c.events.started) followjob(c);
    return true;
}

bool followjob(Control& c, const std::function<void()>& abort) {
    // How often a cancelled stream job's calls are broken off again, and how
    // long it is waited for.
    constexpr DWORD kAbortMs = 50, kCancelMs = 2000;
    DWORD cancelled = 0;
    while (!c.events.finished) {
        if (interrupted && !cancelled) {
            VARIANT result;
            VariantInit(&result);
            c.ctl->CancelExecution(&result);
            VariantClear(&result);
            cancelled = GetTickCount();
        }
        if (interrupted && abort) {
            if (GetTickCount() - cancelled > kCancelMs) return false;
            abort();
        }
        DWORD wait = interrupted && abort ? kAbortMs : INFINITE;
        if (MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) continue;
        MSG msg;
        while (!c.events.finished && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return false;
            if (msg.message == WM_CANCELJOB && !msg.hwnd) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

bool finishjob(Control& c, bool called, const Job& job, Report& report) {
    const Events& e = c.events;
    if (!called) {
        if (job.restore != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(job.out.c_str(), job.restore);
        report.error(job.shownin + L": " + e.message);
        return false;
    }
    bool cancelled = interrupted != 0;
    bool good = e.finished && e.number == 0 && !cancelled;
    if (!good) {
        // Only a job that started has written the output, and only one
        // that ended well has replaced an old one: a refused start left
        // whatever is there untouched, and an old output is as it was.
        bool removes = e.started && job.removeoutput && !job.replaces;
        if (removes) DeleteFileW(job.out.c_str());
        if (job.restore != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(job.out.c_str(), job.restore);
        if (cancelled)
            report.error(job.shownin + (removes ? L": interrupted; partial output removed" : L": interrupted"));
        else
            report.error((kelp::aboutoutput(e.number) ? job.shownout : job.shownin) + L": " +
                         (e.message.empty() ? L"the job did not finish" : e.message));
        return false;
    }
    if (job.keeptimes) copytimes(job.in, job.out);
    if (job.keeptimes && job.mtime > 0) setwritetime(job.out, job.mtime);
    if (job.removeinput && !DeleteFileW(job.in.c_str()))
        report.warning(job.shownin + L": not removed: " + systemmessage(::GetLastError()));
    return true;
}

} // namespace cli
