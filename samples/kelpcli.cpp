// kelpcli: a command-line gzip that drives the registered KelpGzip control.
//
//   kelpcli [OPTION]... [FILE]...
//
// Every FILE is compressed to FILE.gz (with -d, FILE.gz is decompressed to
// FILE), one job after another through one control created by its ProgID.
// As with gzip, the input is removed once its job has ended well, unless -k;
// an existing output is never overwritten without -f; messages go to
// standard error and name the file; the exit status is 0 for success, 1
// when any file failed and 2 when there were only warnings.
//
// What may destroy a file is decided in one place, finishjob(): the input is
// removed only after the control has reported the end of a job that it
// started (its Finished event comes after the engine has closed both files)
// with number 0 and no Ctrl+C seen while it ran; an output the job wrote is
// removed whenever that is not the case, because it is then incomplete.
//
// Ctrl+C (or Ctrl+Break) cancels the running job through the control, keeps
// its input, removes its partial output and ends the run with status 1.
#include <windows.h>
#include <ocidl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "event_sink.h"
#include "kelpgzip_iface.h"
#include "raii.h"

using kelp::ComPtr;

namespace {

constexpr wchar_t kVersion[] = L"1.5.0";
constexpr wchar_t kSuffix[] = L".gz";

// Exit statuses, as gzip has them: an error outranks a warning.
enum Status { kOk = 0, kError = 1, kWarning = 2 };

struct Options {
    bool decompress = false, keep = false, force = false, test = false, roundtrip = false;
    int verbosity = 1;  // 0 with -q, 2 with -v
    LONG level = 6;
    bool threadsgiven = false;
    LONG threads = 0;
    std::vector<std::wstring> files;
};

// --- Output -------------------------------------------------------------------

bool isconsole(HANDLE h) {
    DWORD mode;
    return GetConsoleMode(h, &mode) != 0;
}

// Writes text as it is to a console, and as UTF-8 to a file or pipe, so
// that no file name is lost in a redirected log.
void write(DWORD which, const std::wstring& text) {
    HANDLE h = GetStdHandle(which);
    DWORD done;
    if (isconsole(h)) {
        WriteConsoleW(h, text.c_str(), static_cast<DWORD>(text.size()), &done, nullptr);
        return;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], n, nullptr, nullptr);
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

void writeerr(const std::wstring& text) { write(STD_ERROR_HANDLE, text); }
void writeout(const std::wstring& text) { write(STD_OUTPUT_HANDLE, text); }

// Keeps the worst status of the run and prints its messages.
struct Report {
    int verbosity = 1;
    int status = kOk;

    void error(const std::wstring& text) {
        writeerr(L"kelpcli: " + text + L"\n");
        status = kError;
    }
    void warning(const std::wstring& text) {
        if (verbosity > 0) writeerr(L"kelpcli: " + text + L"\n");
        if (status == kOk) status = kWarning;
    }
};

std::wstring systemmessage(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring s = text ? text : L"";
    LocalFree(text);
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L'.')) s.pop_back();
    if (s.empty()) s = L"system error " + std::to_wstring(code);
    return s;
}

// --- Command line ---------------------------------------------------------------

void usage() {
    writeout(
        L"Usage: kelpcli [OPTION]... [FILE]...\n"
        L"Compress FILEs (by default, in place) into FILE.gz with the KelpGzip control.\n"
        L"\n"
        L"  -d, --decompress  decompress FILE.gz into FILE\n"
        L"  -f, --force       overwrite an existing output file\n"
        L"  -k, --keep        keep (don't delete) input files\n"
        L"  -t, --test        test compressed files\n"
        L"  -q, --quiet       suppress all warnings\n"
        L"  -v, --verbose     verbose mode: one line per file\n"
        L"  -1, --fast        compress faster\n"
        L"  -9, --best        compress better (the default is -6)\n"
        L"      --threads N   compression threads: 0 = one per logical processor\n"
        L"      --roundtrip   compress FILE, decompress it again and compare (keeps FILE)\n"
        L"  -h, --help        give this help\n"
        L"  -V, --version     display version number\n"
        L"\n"
        L"Exit status: 0 success, 1 an error, 2 a warning (the worst over all files).\n"
        L"Ctrl+C cancels the running job and removes its partial output.\n");
}

int badusage(const std::wstring& what) {
    writeerr(L"kelpcli: " + what + L"\nTry 'kelpcli --help' for more information.\n");
    return kError;
}

// A whole decimal number, nothing else; false for anything else or one that
// does not fit.
bool parsenumber(const std::wstring& text, LONG& value) {
    if (text.empty() || text.size() > 9) return false;
    LONG v = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + (c - L'0');
    }
    value = v;
    return true;
}

enum class Parsed { Run, Exit };

// Parses the arguments in gzip's way: short options may be grouped (-dkv),
// "--" ends the options, and "--threads N" also takes "--threads=N".
Parsed parse(int argc, wchar_t** argv, Options& o, int& exitstatus) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (!options || a.size() < 2 || a[0] != L'-') {
            if (options && a == L"/?") {
                usage();
                exitstatus = kOk;
                return Parsed::Exit;
            }
            o.files.push_back(a);
            continue;
        }
        if (a == L"--") {
            options = false;
            continue;
        }
        if (a.compare(0, 2, L"--") == 0) {
            std::wstring name = a.substr(2), value;
            size_t eq = name.find(L'=');
            bool hasvalue = eq != std::wstring::npos;
            if (hasvalue) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            if (name == L"threads") {
                if (!hasvalue) {
                    if (i + 1 >= argc) {
                        exitstatus = badusage(L"option '--threads' requires an argument");
                        return Parsed::Exit;
                    }
                    value = argv[++i];
                }
                if (!parsenumber(value, o.threads)) {
                    exitstatus = badusage(L"invalid number of threads '" + value + L"'");
                    return Parsed::Exit;
                }
                o.threadsgiven = true;
                continue;
            }
            if (hasvalue) {
                exitstatus = badusage(L"option '--" + name + L"' doesn't allow an argument");
                return Parsed::Exit;
            }
            if (name == L"decompress" || name == L"uncompress") o.decompress = true;
            else if (name == L"keep") o.keep = true;
            else if (name == L"force") o.force = true;
            else if (name == L"test") o.test = true;
            else if (name == L"verbose") o.verbosity = 2;
            else if (name == L"quiet") o.verbosity = 0;
            else if (name == L"fast") o.level = 1;
            else if (name == L"best") o.level = 9;
            else if (name == L"roundtrip") o.roundtrip = true;
            else if (name == L"help") {
                usage();
                exitstatus = kOk;
                return Parsed::Exit;
            } else if (name == L"version") {
                writeout(std::wstring(L"kelpcli ") + kVersion + L"\n");
                exitstatus = kOk;
                return Parsed::Exit;
            } else {
                exitstatus = badusage(L"unrecognized option '" + a + L"'");
                return Parsed::Exit;
            }
            continue;
        }
        for (size_t k = 1; k < a.size(); ++k) {
            wchar_t c = a[k];
            switch (c) {
            case L'd': o.decompress = true; break;
            case L'k': o.keep = true; break;
            case L'f': o.force = true; break;
            case L't': o.test = true; break;
            case L'v': o.verbosity = 2; break;
            case L'q': o.verbosity = 0; break;
            case L'h':
                usage();
                exitstatus = kOk;
                return Parsed::Exit;
            case L'V':
                writeout(std::wstring(L"kelpcli ") + kVersion + L"\n");
                exitstatus = kOk;
                return Parsed::Exit;
            default:
                if (c >= L'1' && c <= L'9') {
                    o.level = c - L'0';
                    break;
                }
                exitstatus = badusage(std::wstring(L"invalid option -- '") + c + L"'");
                return Parsed::Exit;
            }
        }
    }
    return Parsed::Run;
}

// --- The control ---------------------------------------------------------------

DWORD mainthread;
volatile LONG interrupted = 0;
constexpr UINT WM_CANCELJOB = WM_APP + 1;

BOOL WINAPI onctrl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&interrupted, 1);
    // The control belongs to the main thread's apartment: ask that thread.
    PostThreadMessageW(mainthread, WM_CANCELJOB, 0, 0);
    return TRUE;
}

// Receives the control's events. A Progress before ErrorCode means the start
// passed its checks and a job ran: only then can there be an output of ours.
class Events : public kelp::KelpEvents {
public:
    bool finished = false, started = false, bar = false;
    LONG number = -1;
    std::wstring message, name;

    void reset(const std::wstring& shown, bool drawbar) {
        finished = started = false;
        number = -1;
        message.clear();
        name = shown;
        bar = drawbar;
    }
    void Progress(LONG value) override {
        if (number < 0) started = true;
        if (bar) draw(value);
    }
    void ErrorCode(LONG* n, BSTR* text) override {
        number = *n;
        message.assign(*text ? *text : L"", *text ? SysStringLen(*text) : 0);
    }
    void Finished() override {
        finished = true;
        if (bar && started) writeerr(L"\r" + std::wstring(70, L' ') + L"\r");
    }

private:
    void draw(LONG percent) {
        constexpr int kWidth = 30;
        std::wstring shown = name.size() > 30 ? L"..." + name.substr(name.size() - 27) : name;
        std::wstring line = L"\r" + shown + L" [";
        LONG filled = percent * kWidth / 100;
        for (int i = 0; i < kWidth; ++i) line += i < filled ? L'#' : L'.';
        wchar_t tail[16];
        swprintf(tail, 16, L"] %3ld%%", static_cast<long>(percent));
        writeerr(line + tail);
    }
};

struct Control {
    ComPtr<kelp::_KelpGzip> ctl;
    Events events;
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;

    ~Control() {
        if (point) point->Unadvise(cookie);
    }
};

bool create(Control& c) {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(kelp::kProgId, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kelp::IID__KelpGzip, c.ctl.outv())))
        return false;
    ComPtr<IConnectionPointContainer> cpc;
    if (SUCCEEDED(c.ctl->QueryInterface(IID_IConnectionPointContainer, cpc.outv())))
        cpc->FindConnectionPoint(kelp::DIID___KelpGzip, c.point.out());
    if (!c.point || FAILED(c.point->Advise(&c.events, &c.cookie))) {
        c.point.reset();
        return false;
    }
    return true;
}

// The description of a failed call: the control's error information, or
// the system's text for the status.
std::wstring callerror(HRESULT hr, const EXCEPINFO* ex = nullptr) {
    if (ex && ex->bstrDescription) return ex->bstrDescription;
    ComPtr<IErrorInfo> info;
    BSTR text = nullptr;
    if (!ex && GetErrorInfo(0, info.out()) == S_OK) info->GetDescription(&text);
    std::wstring s = text ? text : systemmessage(static_cast<DWORD>(hr));
    SysFreeString(text);
    return s;
}

// Sets the Threads property by name, so that this program also runs with a
// control that has none as long as the option is not used.
bool setthreads(Control& c, LONG threads, Report& report) {
    ComPtr<IDispatch> disp;
    DISPID id;
    LPOLESTR name = const_cast<LPOLESTR>(L"Threads");
    if (FAILED(c.ctl->QueryInterface(IID_IDispatch, disp.outv())) ||
        disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id) != S_OK) {
        report.error(L"--threads: the registered control has no Threads property; it needs a newer "
                     L"kelpgzips150.ocx");
        return false;
    }
    VARIANT value;
    V_VT(&value) = VT_I4;
    V_I4(&value) = threads;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &named, 1, 1};
    EXCEPINFO ex = {};
    HRESULT hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, &ex, nullptr);
    if (hr == DISP_E_EXCEPTION && ex.pfnDeferredFillIn) ex.pfnDeferredFillIn(&ex);
    bool ok = SUCCEEDED(hr);
    if (!ok) report.error(L"--threads " + std::to_wstring(threads) + L": " + callerror(hr, &ex));
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    return ok;
}

// Runs one job and pumps messages until its Finished. False when the call
// itself failed (the control could not prepare its engine); the description
// is then in events.message.
bool runjob(Control& c, bool compress, const std::wstring& in, const std::wstring& out, LONG level) {
    kelp::UniqueBstr a(SysAllocString(in.c_str())), b(SysAllocString(out.c_str()));
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = compress ? c.ctl->Compress(a.get(), b.get(), level, &result)
                          : c.ctl->Uncompress(a.get(), b.get(), &result);
    VariantClear(&result);
    if (FAILED(hr)) {
        c.events.message = callerror(hr);
        return false;
    }
    // A refused start has raised its events inside the call, and a refusal
    // for a running job (13) raises no Finished: there is nothing to wait for.
    if (!c.events.started) return true;
    bool cancelling = false;
    while (!c.events.finished) {
        if (interrupted && !cancelling) {
            cancelling = true;
            c.ctl->CancelExecution(&result);
        }
        MSG msg;
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
        if (msg.message == WM_CANCELJOB && !msg.hwnd) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

// --- Files --------------------------------------------------------------------

std::wstring fullpath(const std::wstring& name) {
    DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (!n) return name;
    std::wstring s(n, L'\0');
    n = GetFullPathNameW(name.c_str(), n, &s[0], nullptr);
    s.resize(n);
    return s;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool isdirectory(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool endswith(const std::wstring& s, const wchar_t* suffix) {
    size_t n = wcslen(suffix);
    return s.size() > n && CompareStringOrdinal(s.c_str() + s.size() - n, static_cast<int>(n), suffix,
                                                static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

LONGLONG filesize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d)) return -1;
    return (static_cast<LONGLONG>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// Gives the output the input's time stamps, as gzip does.
void copytimes(const std::wstring& from, const std::wstring& to) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &d)) return;
    kelp::UniqueHandle h(CreateFileW(to.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) SetFileTime(h.get(), &d.ftCreationTime, &d.ftLastAccessTime, &d.ftLastWriteTime);
}

// A fresh, empty file in the temporary folder, for output nobody keeps.
std::wstring scratchfile() {
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    if (!n || n > MAX_PATH || !GetTempFileNameW(dir, L"klp", 0, name)) return L"";
    return name;
}

bool samecontents(const std::wstring& a, const std::wstring& b) {
    kelp::UniqueHandle fa(CreateFileW(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    kelp::UniqueHandle fb(CreateFileW(b.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        DWORD na = 0, nb = 0;
        if (!ReadFile(fa.get(), ba.data(), static_cast<DWORD>(ba.size()), &na, nullptr) ||
            !ReadFile(fb.get(), bb.data(), static_cast<DWORD>(bb.size()), &nb, nullptr) || na != nb)
            return false;
        if (na == 0) return true;
        if (memcmp(ba.data(), bb.data(), na) != 0) return false;
    }
}

std::wstring ratio(LONGLONG plain, LONGLONG packed) {
    double r = plain > 0 ? 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(plain)) : 0.0;
    wchar_t s[32];
    swprintf(s, 32, L"%5.1f%%", r);
    return s;
}

// One job's end: reports it, and removes either its input (after success,
// unless kept) or its output (after a failure or a cancel). Returns true
// when the job succeeded and was not cancelled.
bool finishjob(Control& c, bool called, const std::wstring& shown, const std::wstring& in, const std::wstring& out,
               bool removeinput, Report& report) {
    const Events& e = c.events;
    if (!called) {
        report.error(shown + L": " + e.message);
        return false;
    }
    bool cancelled = interrupted != 0;
    bool good = e.finished && e.number == 0 && !cancelled;
    if (!good) {
        // Only a job that started has written the output; a refused start
        // left whatever is there untouched, and it must stay so.
        if (e.started) DeleteFileW(out.c_str());
        if (cancelled) report.error(shown + (e.started ? L": interrupted; partial output removed" : L": interrupted"));
        else report.error(shown + L": " + (e.message.empty() ? L"the job did not finish" : e.message));
        return false;
    }
    copytimes(in, out);
    if (removeinput && !DeleteFileW(in.c_str()))
        report.warning(shown + L": not removed: " + systemmessage(::GetLastError()));
    return true;
}

void processfile(Control& c, const Options& o, const std::wstring& name, Report& report) {
    std::wstring in = fullpath(name);
    if (name == L"-") {
        report.error(L"-: standard input is not supported; name a file");
        return;
    }
    if (!exists(in)) {
        report.error(name + L": No such file or directory");
        return;
    }
    if (isdirectory(in)) {
        report.warning(name + L" is a directory -- ignored");
        return;
    }
    bool console = isconsole(GetStdHandle(STD_ERROR_HANDLE)) && o.verbosity > 0;

    if (o.test) {
        std::wstring scratch = scratchfile();
        if (scratch.empty()) {
            report.error(name + L": no temporary file for the test: " + systemmessage(::GetLastError()));
            return;
        }
        c.events.reset(name, console);
        bool called = runjob(c, false, in, scratch, 0);
        bool good = finishjob(c, called, name, in, scratch, false, report);
        DeleteFileW(scratch.c_str());
        if (good && o.verbosity > 1) writeerr(name + L":\t OK\n");
        return;
    }

    std::wstring outname;
    if (o.decompress) {
        if (!endswith(name, kSuffix)) {
            report.warning(name + L": unknown suffix -- ignored");
            return;
        }
        outname = name.substr(0, name.size() - 3);
    } else {
        if (endswith(name, kSuffix)) {
            report.warning(name + L" already has " + kSuffix + L" suffix -- unchanged");
            return;
        }
        outname = name + kSuffix;
    }
    std::wstring out = fullpath(outname);
    if (!o.force && exists(out)) {
        // A warning as with gzip, since nothing was changed, but shown even
        // with -q: a refusal must never pass unseen.
        writeerr(L"kelpcli: " + outname + L" already exists; not overwritten\n");
        if (report.status == kOk) report.status = kWarning;
        return;
    }

    LONGLONG insize = filesize(in);
    c.events.reset(name, console);
    bool called = runjob(c, !o.decompress, in, out, o.level);
    bool removeinput = !o.keep && !o.roundtrip;
    if (!finishjob(c, called, name, in, out, removeinput, report)) return;

    if (o.roundtrip) {
        std::wstring back = scratchfile();
        if (back.empty()) {
            report.error(name + L": no temporary file for the round trip");
            return;
        }
        c.events.reset(outname, console);
        called = runjob(c, false, out, back, 0);
        if (finishjob(c, called, outname, out, back, false, report)) {
            bool same = samecontents(in, back);
            writeout(std::wstring(L"round trip: ") + (same ? L"identical" : L"DIFFERENT") + L"\n");
            if (!same) report.error(name + L": the round trip gave different bytes");
        }
        DeleteFileW(back.c_str());
        return;
    }
    if (o.verbosity > 1) {
        LONGLONG outsize = filesize(out);
        std::wstring r = o.decompress ? ratio(outsize, insize) : ratio(insize, outsize);
        writeerr(name + L":\t" + r + (o.keep ? L" -- created " : L" -- replaced with ") + outname + L"\n");
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    Options o;
    int exitstatus = kOk;
    if (parse(argc, argv, o, exitstatus) == Parsed::Exit) return exitstatus;
    if (o.files.empty()) return badusage(L"no file given (standard input is not supported)");

    mainthread = GetCurrentThreadId();
    // The thread's message queue exists before the handler may post to it.
    MSG peek;
    PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE);
    SetConsoleCtrlHandler(onctrl, TRUE);
    if (FAILED(CoInitialize(nullptr))) {
        writeerr(L"kelpcli: COM cannot be initialised\n");
        return kError;
    }
    Report report;
    report.verbosity = o.verbosity;
    {
        Control c;
        if (!create(c)) {
            report.error(std::wstring(L"cannot create the control ") + kelp::kProgId +
                         L": is kelpgzips150.ocx registered (regsvr32)?");
        } else if (!o.threadsgiven || setthreads(c, o.threads, report)) {
            for (const std::wstring& f : o.files) {
                if (interrupted) break;
                processfile(c, o, f, report);
            }
        }
    }
    CoUninitialize();
    if (interrupted) report.status = kError;
    return report.status;
}
