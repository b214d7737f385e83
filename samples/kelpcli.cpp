// kelpcli: a command-line gzip that drives the registered KelpGzip control.
//
//   kelpcli [OPTION]... [FILE]...
//
// Every FILE is compressed to FILE.gz (with -d, FILE.gz is decompressed to
// FILE), one job after another through one control created by its ProgID.
// As with gzip, the input is removed once its job has ended well, unless -k
// or -c; an existing output is never overwritten without -f or a yes typed
// on the console; messages go to
// standard error and name the file they are about; the exit status is 0 for
// success, 1 when any file failed and 2 when there were only warnings.
//
// What may destroy a file is decided in one place, finishjob(): the input is
// removed only after the control has reported the end of a job that it
// started (its Finished event comes after the engine has closed both files)
// with number 0 and no Ctrl+C seen while it ran; an output the job wrote is
// removed whenever that is not the case, because it is then incomplete; an
// output that -f made writable gets its attributes back when no job started.
//
// The control reads and writes files, not streams. Standard input is spooled
// into a scratch file of the temporary folder before its job, and a job for
// standard output writes a scratch file that is copied out once the job has
// ended well, so nothing of a failed job reaches the pipe; scratch files are
// removed on every path. -t decompresses into the null device and writes
// nothing; -l reads the gzip headers and trailers itself, without the control.
//
// Windows leaves wildcards to the program: the raw command line is split as
// the C runtime splits it, and a FILE with * or ? outside quotes is replaced
// by the names it matches, sorted; one that matches nothing stays as it is
// and is then reported as a missing file.
//
// Ctrl+C (or Ctrl+Break) cancels the running job through the control, keeps
// its input, removes its partial output and ends the run with status 1.
#include <windows.h>
#include <ocidl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "event_sink.h"
#include "kelpgzip_iface.h"
#include "kelpgzip_version.h"
#include "raii.h"

using kelp::ComPtr;

namespace {

constexpr wchar_t kVersion[] = L"" KELPGZIP_VERSION;
constexpr size_t kMaxSuffix = 30;  // as gzip allows
constexpr DWORD kCopyBlock = 1 << 16;

// Exit statuses, as gzip has them: an error outranks a warning.
enum Status { kOk = 0, kError = 1, kWarning = 2 };

struct Options {
    bool decompress = false, keep = false, force = false, test = false, list = false, tostdout = false,
         recursive = false, roundtrip = false;
    int verbosity = 1;  // 0 with -q, 2 with -v
    LONG level = 6;
    bool threadsgiven = false;
    LONG threads = 0;
    // -N 1, -n 0; -1 when neither is given: names and times are stored when
    // compressing and not restored when decompressing, as gzip does.
    int name = -1;
    std::wstring suffix = L".gz";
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
    // A message that changes no status, as gzip's notes about skipped files.
    void note(const std::wstring& text) { writeerr(L"kelpcli: " + text + L"\n"); }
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

struct Arg {
    std::wstring text;
    bool pattern = false;  // holds * or ? outside quotes (and none inside)
};

// Splits the command line as the C runtime does (blanks separate, quotes
// group, 2n backslashes before a quote are n and the quote counts, 2n+1 are
// n and a literal quote, "" inside quotes is a quote) and notes which
// arguments were left for the program to expand. The program's own name
// ends at the first blank outside quotes.
std::vector<Arg> splitcommandline(const wchar_t* p) {
    std::vector<Arg> args;
    bool quoted = false;
    for (; *p && (quoted || (*p != L' ' && *p != L'\t')); ++p)
        if (*p == L'"') quoted = !quoted;
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (!*p) break;
        Arg a;
        bool openwild = false, quotedwild = false;
        quoted = false;
        for (;;) {
            size_t slashes = 0;
            while (*p == L'\\') ++slashes, ++p;
            if (*p == L'"') {
                a.text.append(slashes / 2, L'\\');
                if (slashes % 2) {
                    a.text += L'"';
                } else if (quoted && p[1] == L'"') {
                    a.text += L'"';
                    ++p;
                } else {
                    quoted = !quoted;
                }
                ++p;
                continue;
            }
            a.text.append(slashes, L'\\');
            if (!*p || (!quoted && (*p == L' ' || *p == L'\t'))) break;
            if (*p == L'*' || *p == L'?') (quoted ? quotedwild : openwild) = true;
            a.text += *p++;
        }
        a.pattern = openwild && !quotedwild;
        args.push_back(a);
    }
    return args;
}

bool lessname(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
}

bool samechar(wchar_t a, wchar_t b) { return CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL; }

// * and ? against a whole name, ignoring case. The search also matches short
// 8.3 names, which the user never typed: each long name is checked again.
bool matches(const wchar_t* pattern, const wchar_t* name) {
    if (!*pattern) return !*name;
    if (*pattern == L'*') {
        for (const wchar_t* n = name;; ++n) {
            if (matches(pattern + 1, n)) return true;
            if (!*n) return false;
        }
    }
    return *name && (*pattern == L'?' || samechar(*pattern, *name)) && matches(pattern + 1, name + 1);
}

// What a FILE argument names: the entries its last part matches (never "."
// or ".."), in name order, each with the folder part as it was typed; the
// argument itself when it is no pattern or matches nothing. As on Windows, a
// pattern ending in ".*" also matches names without a dot.
std::vector<std::wstring> expand(const Arg& arg) {
    if (!arg.pattern) return {arg.text};
    size_t cut = arg.text.find_last_of(L"\\/:");
    std::wstring folder = cut == std::wstring::npos ? L"" : arg.text.substr(0, cut + 1);
    std::wstring last = arg.text.substr(folder.size());
    if (folder.find_first_of(L"*?") != std::wstring::npos) return {arg.text};
    std::wstring plain = last.size() > 2 && last.compare(last.size() - 2, 2, L".*") == 0
                             ? last.substr(0, last.size() - 2)
                             : L"";
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW d;
    kelp::UniqueFind find(FindFirstFileExW(arg.text.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0));
    if (find) {
        do {
            if (!wcscmp(d.cFileName, L".") || !wcscmp(d.cFileName, L"..")) continue;
            if (matches(last.c_str(), d.cFileName) ||
                (!plain.empty() && !wcschr(d.cFileName, L'.') && matches(plain.c_str(), d.cFileName)))
                names.push_back(d.cFileName);
        } while (FindNextFileW(find.get(), &d));
    }
    if (names.empty()) return {arg.text};
    std::sort(names.begin(), names.end(), lessname);
    for (std::wstring& n : names) n = folder + n;
    return names;
}

void usage() {
    writeout(
        L"Usage: kelpcli [OPTION]... [FILE]...\n"
        L"Compress FILEs (by default, in place) into FILE.gz with the KelpGzip control.\n"
        L"With no FILE, or when FILE is -, read standard input and write standard output.\n"
        L"\n"
        L"  -c, --stdout      write on standard output, keep the input files\n"
        L"  -d, --decompress  decompress FILE.gz into FILE\n"
        L"  -f, --force       overwrite existing (also read-only) output files; write\n"
        L"                    compressed data to a console\n"
        L"  -k, --keep        keep (don't delete) input files\n"
        L"  -l, --list        list compressed file contents\n"
        L"  -n, --no-name     do not save or restore the original name and timestamp\n"
        L"  -N, --name        save or restore the original name and timestamp\n"
        L"  -r, --recursive   operate recursively on folders\n"
        L"  -S, --suffix=SUF  use suffix SUF on compressed files\n"
        L"  -t, --test        test compressed files (writes nothing)\n"
        L"  -q, --quiet       suppress all warnings\n"
        L"  -v, --verbose     verbose mode: one line per file\n"
        L"  -1, --fast        compress faster\n"
        L"  -9, --best        compress better (the default is -6)\n"
        L"      --threads N   compression threads: 0 = one per logical processor\n"
        L"      --roundtrip   compress FILE, decompress it again and compare (keeps FILE)\n"
        L"  -h, --help        give this help\n"
        L"  -V, --version     display version number\n"
        L"\n"
        L"FILE may hold the wildcards * and ?; quote it to keep them literal.\n"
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
// one that takes a value takes the rest of its group or the next argument
// (-S.z, -S .z), "--" ends the options, long ones also take "--name=value".
// FILE arguments are expanded here, options never.
Parsed parse(const std::vector<Arg>& args, Options& o, int& exitstatus) {
    auto exitwith = [&](int status) {
        exitstatus = status;
        return Parsed::Exit;
    };
    auto version = [&] {
        writeout(std::wstring(L"kelpcli ") + kVersion + L"\n");
        return exitwith(kOk);
    };
    bool options = true, suffixgiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i].text;
        if (!options || a.size() < 2 || a[0] != L'-') {
            if (options && a == L"/?") {
                usage();
                return exitwith(kOk);
            }
            for (std::wstring& f : expand(args[i])) o.files.push_back(f);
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
            if (name == L"threads" || name == L"suffix") {
                if (!hasvalue) {
                    if (i + 1 >= args.size()) return exitwith(badusage(L"option '--" + name + L"' requires an argument"));
                    value = args[++i].text;
                }
                if (name == L"suffix") {
                    o.suffix = value;
                    suffixgiven = true;
                } else if (!parsenumber(value, o.threads)) {
                    return exitwith(badusage(L"invalid number of threads '" + value + L"'"));
                } else {
                    o.threadsgiven = true;
                }
                continue;
            }
            if (hasvalue) return exitwith(badusage(L"option '--" + name + L"' doesn't allow an argument"));
            if (name == L"decompress" || name == L"uncompress") o.decompress = true;
            else if (name == L"stdout" || name == L"to-stdout") o.tostdout = true;
            else if (name == L"keep") o.keep = true;
            else if (name == L"force") o.force = true;
            else if (name == L"list") o.list = true;
            else if (name == L"name") o.name = 1;
            else if (name == L"no-name") o.name = 0;
            else if (name == L"recursive") o.recursive = true;
            else if (name == L"test") o.test = true;
            else if (name == L"verbose") o.verbosity = 2;
            else if (name == L"quiet") o.verbosity = 0;
            else if (name == L"fast") o.level = 1;
            else if (name == L"best") o.level = 9;
            else if (name == L"roundtrip") o.roundtrip = true;
            else if (name == L"help") {
                usage();
                return exitwith(kOk);
            } else if (name == L"version") {
                return version();
            } else {
                return exitwith(badusage(L"unrecognized option '" + a + L"'"));
            }
            continue;
        }
        for (size_t k = 1; k < a.size(); ++k) {
            wchar_t c = a[k];
            switch (c) {
            case L'c': o.tostdout = true; break;
            case L'd': o.decompress = true; break;
            case L'k': o.keep = true; break;
            case L'f': o.force = true; break;
            case L'l': o.list = true; break;
            case L'N': o.name = 1; break;
            case L'n': o.name = 0; break;
            case L'r': o.recursive = true; break;
            case L't': o.test = true; break;
            case L'v': o.verbosity = 2; break;
            case L'q': o.verbosity = 0; break;
            case L'S':
                if (k + 1 < a.size()) {
                    o.suffix = a.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    o.suffix = args[++i].text;
                } else {
                    return exitwith(badusage(L"option requires an argument -- 'S'"));
                }
                suffixgiven = true;
                k = a.size();
                break;
            case L'h':
                usage();
                return exitwith(kOk);
            case L'V':
                return version();
            default:
                if (c >= L'1' && c <= L'9') {
                    o.level = c - L'0';
                    break;
                }
                return exitwith(badusage(std::wstring(L"invalid option -- '") + c + L"'"));
            }
        }
    }
    if (suffixgiven && (o.suffix.empty() || o.suffix.size() > kMaxSuffix ||
                        o.suffix.find_first_of(L"\\/:") != std::wstring::npos)) {
        writeerr(L"kelpcli: invalid suffix '" + o.suffix + L"'\n");
        return exitwith(kError);
    }
    return Parsed::Run;
}

// --- Suffixes -------------------------------------------------------------------

// A suffix a compressed file's name may end in, and what replaces it in the
// decompressed file's name.
struct Suffix {
    std::wstring text, replacement;
};

// The suffixes gzip knows, the one of -S first. Names are compared without
// regard to case, as Windows compares them.
std::vector<Suffix> knownsuffixes(const Options& o) {
    std::vector<Suffix> all{{o.suffix, L""}};
    for (const Suffix& s : {Suffix{L".gz", L""}, Suffix{L".z", L""}, Suffix{L".taz", L".tar"},
                            Suffix{L".tgz", L".tar"}, Suffix{L"-gz", L""}, Suffix{L"-z", L""}, Suffix{L"_z", L""}})
        if (CompareStringOrdinal(s.text.c_str(), -1, o.suffix.c_str(), -1, TRUE) != CSTR_EQUAL) all.push_back(s);
    return all;
}

bool endswith(const std::wstring& s, const std::wstring& suffix) {
    size_t n = suffix.size();
    return s.size() > n && CompareStringOrdinal(s.c_str() + s.size() - n, static_cast<int>(n), suffix.c_str(),
                                                static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

// The known suffix that name ends in, or null. A name that is only the
// suffix has none, and neither has a folder's separator before it.
const Suffix* suffixof(const std::vector<Suffix>& known, const std::wstring& name) {
    for (const Suffix& s : known) {
        if (!endswith(name, s.text)) continue;
        wchar_t before = name[name.size() - s.text.size() - 1];
        if (before != L'\\' && before != L'/' && before != L':') return &s;
    }
    return nullptr;
}

std::wstring withoutsuffix(const std::wstring& name, const Suffix& s) {
    return name.substr(0, name.size() - s.text.size()) + s.replacement;
}

// --- The control ---------------------------------------------------------------

DWORD mainthread;
HANDLE mainthreadhandle;
volatile LONG interrupted = 0;
constexpr UINT WM_CANCELJOB = WM_APP + 1;

BOOL WINAPI onctrl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&interrupted, 1);
    // The control belongs to the main thread's apartment: ask that thread.
    // A copy of a standard stream that blocks in a read or write stops too.
    PostThreadMessageW(mainthread, WM_CANCELJOB, 0, 0);
    if (mainthreadhandle) CancelSynchronousIo(mainthreadhandle);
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
    // A cancelled job still ends with Progress 100: the bar stays where the
    // job was when Ctrl+C came.
    void Progress(LONG value) override {
        if (number < 0) started = true;
        if (bar && !interrupted) draw(value);
    }
    void ErrorCode(LONG* n, BSTR* text) override {
        number = *n;
        message.assign(*text ? *text : L"", *text ? SysStringLen(*text) : 0);
    }
    void Finished() override {
        finished = true;
        if (bar && started) writeerr(interrupted ? L"\n" : L"\r" + std::wstring(70, L' ') + L"\r");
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

// What the control's ReadGzipHeader read of a gzip file's first header.
struct StoredHeader {
    std::wstring name;  // as stored: ISO 8859-1, each byte a character
    double mtime = 0;   // seconds since 1970; 0: none
    double length = -1; // exact uncompressed bytes from the control's index; -1: none
};

bool storedheader(Control& c, const std::wstring& path, StoredHeader& h) {
    ComPtr<kelp::_KelpGzip3> three;
    if (FAILED(c.ctl->QueryInterface(kelp::IID__KelpGzip3, three.outv()))) return false;
    kelp::UniqueBstr p(SysAllocString(path.c_str()));
    VARIANT r;
    VariantInit(&r);
    if (FAILED(three->ReadGzipHeader(p.get(), &r))) return false;
    BSTR name = nullptr;
    three->get_GzipName(&name);
    h.name = name ? name : L"";
    SysFreeString(name);
    three->get_GzipTime(&h.mtime);
    three->get_GzipLength(&h.length);
    return true;
}

// The file name to restore from a stored one, or "" when it names no plain
// file: only its last part is taken (a header may say anything), and a
// name that Windows would read as a device, a stream or another folder is
// refused. gzip on Unix stores the bytes of the system's character set,
// mostly UTF-8: bytes that are valid UTF-8 are read so, others as ISO 8859-1.
std::wstring restoredname(const std::wstring& stored) {
    size_t slash = stored.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? stored : stored.substr(slash + 1);
    std::string bytes;
    bool wide = false;
    for (wchar_t ch : name) {
        bytes += static_cast<char>(ch);
        wide = wide || ch >= 0x80;
    }
    if (wide) {
        int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, 0);
        if (n > 0) {
            std::wstring utf8(n, L'\0');
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), &utf8[0], n);
            name = utf8;
        }
    }
    if (name.empty() || name == L"." || name == L".." || name.back() == L'.' || name.back() == L' ' ||
        name.find_first_of(L"<>:\"|?*") != std::wstring::npos)
        return L"";
    for (wchar_t ch : name)
        if (ch < 0x20) return L"";
    // CON, NUL, COM1 and the like name devices with any extension.
    std::wstring stem = name.substr(0, name.find(L'.'));
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"COM1", L"COM2", L"COM3", L"COM4", L"COM5",
                                  L"COM6", L"COM7", L"COM8", L"COM9", L"LPT1", L"LPT2", L"LPT3", L"LPT4", L"LPT5",
                                  L"LPT6", L"LPT7", L"LPT8", L"LPT9", L"CONIN$", L"CONOUT$"})
        if (CompareStringOrdinal(stem.c_str(), -1, device, -1, TRUE) == CSTR_EQUAL) return L"";
    return name;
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

// Gives a file the last write time seconds (since 1970, UTC).
void setwritetime(const std::wstring& path, double seconds) {
    ULARGE_INTEGER t;
    t.QuadPart = (static_cast<ULONGLONG>(seconds) + 11644473600ULL) * 10000000ULL;
    FILETIME written{t.LowPart, t.HighPart};
    kelp::UniqueHandle h(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) SetFileTime(h.get(), nullptr, nullptr, &written);
}

// A fresh, empty file in the temporary folder, for data nobody keeps.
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
    std::vector<char> ba(kCopyBlock), bb(kCopyBlock);
    for (;;) {
        DWORD na = 0, nb = 0;
        if (!ReadFile(fa.get(), ba.data(), kCopyBlock, &na, nullptr) ||
            !ReadFile(fb.get(), bb.data(), kCopyBlock, &nb, nullptr) || na != nb)
            return false;
        if (na == 0) return true;
        if (memcmp(ba.data(), bb.data(), na) != 0) return false;
    }
}

// Copies everything from one handle to another. On failure says which side
// failed and why; a pipe whose reader has gone is an ordinary end for gzip,
// but the run must still not count as a success.
bool copystream(HANDLE from, HANDLE to, const std::wstring& fromname, const std::wstring& toname,
                std::wstring& why) {
    std::vector<char> buffer(kCopyBlock);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from, buffer.data(), kCopyBlock, &got, nullptr)) {
            DWORD e = ::GetLastError();
            if (e == ERROR_BROKEN_PIPE && !interrupted) return true;  // the writer closed its end
            why = fromname + L": " + (interrupted ? L"interrupted" : systemmessage(e));
            return false;
        }
        if (interrupted) {
            why = fromname + L": interrupted";
            return false;
        }
        if (got == 0) return true;
        for (DWORD done = 0; done < got;) {
            DWORD put = 0;
            if (!WriteFile(to, buffer.data() + done, got - done, &put, nullptr)) {
                why = toname + L": " + (interrupted ? L"interrupted" : systemmessage(::GetLastError()));
                return false;
            }
            done += put;
        }
    }
}

// --- Jobs -----------------------------------------------------------------------

// One job of the control and what its end may do to the files it names.
struct Job {
    bool compress = true;
    std::wstring in, out;            // full paths, as the control gets them
    std::wstring shownin, shownout;  // as the messages name them
    bool removeinput = false;        // once it ended well
    bool keeptimes = false;          // give the output the input's times
    double mtime = 0;                // with keeptimes: the last write time instead, in seconds since 1970
    bool storename = false;          // compression: the input's name and time go into the header
    bool removeoutput = true;        // after a failure or cancel, if it started (never the null device)
    DWORD restore = INVALID_FILE_ATTRIBUTES;  // the output's attributes before -f cleared them
};

// Runs one job and pumps messages until its Finished. False when the call
// itself failed (the control could not prepare its engine); the description
// is then in events.message.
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

// The control's numbers that are about the output file; all others are
// about the input.
bool aboutoutput(LONG number) { return number == 4 || number == 6 || number == 8 || number == 11 || number == 16; }

// One job's end: reports it, and removes either its input (after success,
// if asked) or its output (after a failure or a cancel). Returns true when
// the job succeeded and was not cancelled.
bool finishjob(Control& c, bool called, const Job& job, Report& report) {
    const Events& e = c.events;
    if (!called) {
        report.error(job.shownin + L": " + e.message);
        return false;
    }
    bool cancelled = interrupted != 0;
    bool good = e.finished && e.number == 0 && !cancelled;
    if (!good) {
        // Only a job that started has written the output; a refused start
        // left whatever is there untouched, and it must stay so.
        if (e.started && job.removeoutput) DeleteFileW(job.out.c_str());
        if (!e.started && job.restore != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(job.out.c_str(), job.restore);
        if (cancelled)
            report.error(job.shownin +
                         (e.started && job.removeoutput ? L": interrupted; partial output removed" : L": interrupted"));
        else
            report.error((aboutoutput(e.number) ? job.shownout : job.shownin) + L": " +
                         (e.message.empty() ? L"the job did not finish" : e.message));
        return false;
    }
    if (job.keeptimes) copytimes(job.in, job.out);
    if (job.keeptimes && job.mtime > 0) setwritetime(job.out, job.mtime);
    if (job.removeinput && !DeleteFileW(job.in.c_str()))
        report.warning(job.shownin + L": not removed: " + systemmessage(::GetLastError()));
    return true;
}

// --- Listing --------------------------------------------------------------------

// What gzip -l shows of a gzip file: its size, its header's length, the
// last member's trailer (the CRC and the size modulo 2^32), and for -v the
// file's time.
struct GzipFacts {
    LONGLONG packed = 0;
    LONGLONG headerbytes = 0;  // the header's length and the trailer's 8 bytes
    int method = 0, flags = 0;
    DWORD mtime = 0, crc = 0, isize = 0;  // mtime in seconds since 1970
    LONGLONG length = -1;  // the exact uncompressed size, where the control's index gives it
};

// Reads the facts from a gzip file; on failure says why, in the control's
// words where it has them.
bool readfacts(const std::wstring& path, GzipFacts& g, std::wstring& why) {
    kelp::UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size;
    FILETIME written;
    if (!f || !GetFileSizeEx(f.get(), &size) || !GetFileTime(f.get(), nullptr, nullptr, &written)) {
        why = systemmessage(::GetLastError());
        return false;
    }
    g.packed = size.QuadPart;
    // gzip -lv shows the file's modification time, not the header's.
    ULARGE_INTEGER when;
    when.LowPart = written.dwLowDateTime;
    when.HighPart = written.dwHighDateTime;
    g.mtime = static_cast<DWORD>(when.QuadPart / 10000000ULL - 11644473600ULL);
    std::vector<unsigned char> buf(kCopyBlock);
    DWORD have = 0, at = 0;
    bool eof = false;
    auto byte = [&](int& b) {
        if (at == have) {
            if (eof || !ReadFile(f.get(), buf.data(), kCopyBlock, &have, nullptr) || have == 0) return eof = true, false;
            at = 0;
        }
        b = buf[at++];
        ++g.headerbytes;
        return true;
    };
    int h[10];
    for (int& b : h)
        if (!byte(b)) break;
    if (eof || h[0] != 0x1f || h[1] != 0x8b) {
        why = L"Invalid gzip file";
        return false;
    }
    g.method = h[2];
    if (g.method != 8) {
        why = L"unknown method " + std::to_wstring(g.method) + L" -- not supported";
        return false;
    }
    int flags = g.flags = h[3], b = 0;
    if (flags & 4) {  // FEXTRA: a length, then that many bytes
        int lo = 0, hi = 0;
        byte(lo), byte(hi);
        for (int n = lo | hi << 8; n > 0 && byte(b); --n) {}
    }
    for (int zeroended : {8, 16})  // FNAME, FCOMMENT
        if (flags & zeroended)
            while (byte(b) && b != 0) {}
    if (flags & 2) byte(b), byte(b);  // FHCRC
    g.headerbytes += 8;
    unsigned char t[8];
    DWORD got = 0;
    LARGE_INTEGER tail;
    tail.QuadPart = g.packed - 8;
    if (eof || g.packed < g.headerbytes || !SetFilePointerEx(f.get(), tail, nullptr, FILE_BEGIN) ||
        !ReadFile(f.get(), t, 8, &got, nullptr) || got != 8) {
        why = L"unexpected end of file";
        return false;
    }
    g.crc = t[0] | t[1] << 8 | t[2] << 16 | static_cast<DWORD>(t[3]) << 24;
    g.isize = t[4] | t[5] << 8 | t[6] << 16 | static_cast<DWORD>(t[7]) << 24;
    return true;
}

// gzip's ratio: the share of the uncompressed size saved, counting the
// header and trailer as overhead.
std::wstring listratio(LONGLONG packed, LONGLONG plain, LONGLONG headerbytes) {
    wchar_t s[32];
    double r = plain == 0 ? 0.0 : 100.0 * static_cast<double>(plain - (packed - headerbytes)) / static_cast<double>(plain);
    swprintf(s, 32, L"%5.1f%%", r);
    return s;
}

struct Listing {
    bool headed = false;
    LONGLONG packed = 0, plain = 0, headerbytes = 0;
};

void listline(const Options& o, Listing& l, const std::wstring& name, const GzipFacts* g, LONGLONG packed,
              LONGLONG plain, LONGLONG headerbytes) {
    if (!l.headed && o.verbosity > 0) {
        writeout(o.verbosity > 1 ? L"method  crc     date  time           compressed        uncompressed  ratio "
                                   L"uncompressed_name\n"
                                 : L"         compressed        uncompressed  ratio uncompressed_name\n");
    }
    l.headed = true;
    wchar_t line[128];
    std::wstring text;
    if (o.verbosity > 1 && g) {
        static const wchar_t* months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                          L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
        time_t when = g->mtime;
        struct tm* tm = localtime(&when);
        swprintf(line, 128, L"defla %08lx ", static_cast<unsigned long>(g->crc));
        text = line;
        if (tm) {
            swprintf(line, 128, L"%ls%3d %02d:%02d ", months[tm->tm_mon], tm->tm_mday, tm->tm_hour, tm->tm_min);
            text += line;
        } else {
            text += L"??? ?? ??:?? ";
        }
    } else if (o.verbosity > 1) {
        text = std::wstring(28, L' ');
    }
    swprintf(line, 128, L"%19lld %19lld ", static_cast<long long>(packed), static_cast<long long>(plain));
    writeout(text + line + listratio(packed, plain, headerbytes) + L" " + name + L"\n");
}

// --- The run ----------------------------------------------------------------------

struct Run {
    Options o;
    std::vector<Suffix> suffixes;
    Report report;
    std::unique_ptr<Control> control;
    bool nocontrol = false;  // creating it failed: no further job can run
    Listing listing;

    // The control, created for the first job.
    Control* get() {
        if (control || nocontrol) return control.get();
        control.reset(new Control);
        if (!create(*control)) {
            report.error(std::wstring(L"cannot create the control ") + kelp::kProgId +
                         L": is kelpgzips150.ocx registered (regsvr32)?");
        } else if (!o.threadsgiven || setthreads(*control, o.threads, report)) {
            return control.get();
        }
        control.reset();
        nocontrol = true;
        return nullptr;
    }

    bool bar() const { return isconsole(GetStdHandle(STD_ERROR_HANDLE)) && o.verbosity > 0; }

    // Runs a job to its end through finishjob(); false when it did not end
    // well or no control could be had.
    bool job(const Job& j, const std::wstring& barname) {
        Control* c = get();
        if (!c) return false;
        c->events.reset(barname, bar());
        bool called = runjob(*c, j, o.level);
        return finishjob(*c, called, j, report);
    }

    // gzip names a skipped file only when it is not recursing, or with -v.
    bool tellskip() const { return o.verbosity > 1 || (!o.recursive && o.verbosity > 0); }

    void file(const std::wstring& given);
    void folder(const std::wstring& name);
    void fromstdin();
    void list(const std::wstring& shown, const std::wstring& path);
    void listed(const std::wstring& name, const GzipFacts& g);
    void test(const std::wstring& shown, const std::wstring& path);
    // named: a file's name and time may go into the header (not stdin's).
    void tostdout(const std::wstring& shown, const std::wstring& path, bool named = true);
    void inplace(const std::wstring& name, const std::wstring& in);
};

void Run::list(const std::wstring& shown, const std::wstring& path) {
    GzipFacts g;
    std::wstring why;
    if (!readfacts(path, g, why)) {
        report.error(shown + L": " + why);
        return;
    }
    const Suffix* s = suffixof(suffixes, shown);
    std::wstring name = s ? withoutsuffix(shown, *s) : shown;
    // The control's index gives the exact size where the trailer has it
    // only modulo 4 GiB; -N shows the stored name and time, as gzip -lN.
    StoredHeader h;
    Control* c = (g.flags & 4) || o.name == 1 ? get() : nullptr;
    if (c && storedheader(*c, path, h)) {
        if (h.length >= 0) g.length = static_cast<LONGLONG>(h.length);
        std::wstring stored = o.name == 1 ? restoredname(h.name) : L"";
        if (!stored.empty()) name = stored;
        if (o.name == 1 && h.mtime > 0) g.mtime = static_cast<DWORD>(h.mtime);
    }
    listed(name, g);
}

void Run::listed(const std::wstring& name, const GzipFacts& g) {
    LONGLONG plain = g.length >= 0 ? g.length : g.isize;
    listline(o, listing, name, &g, g.packed, plain, g.headerbytes);
    listing.packed += g.packed;
    listing.plain += plain;
    listing.headerbytes = g.headerbytes;
}

// -t: the whole file through the decompression, into the null device.
void Run::test(const std::wstring& shown, const std::wstring& path) {
    Job j;
    j.compress = false;
    j.in = path;
    j.out = L"NUL";
    j.shownin = shown;
    j.shownout = L"NUL";
    j.removeoutput = false;
    if (job(j, shown) && o.verbosity > 1) writeerr(shown + L":\t OK\n");
}

// -c, and standard input: the job writes a scratch file, copied out only
// after the job ended well.
void Run::tostdout(const std::wstring& shown, const std::wstring& path, bool named) {
    std::wstring scratch = scratchfile();
    if (scratch.empty()) {
        report.error(shown + L": no temporary file for standard output: " + systemmessage(::GetLastError()));
        return;
    }
    Job j;
    j.compress = !o.decompress;
    j.storename = named && o.name != 0;
    j.in = path;
    j.out = scratch;
    j.shownin = shown;
    j.shownout = scratch;
    if (job(j, shown)) {
        kelp::UniqueHandle f(CreateFileW(scratch.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        std::wstring why;
        if (!f) report.error(scratch + L": " + systemmessage(::GetLastError()));
        else if (!copystream(f.get(), GetStdHandle(STD_OUTPUT_HANDLE), scratch, L"stdout", why)) report.error(why);
    }
    DeleteFileW(scratch.c_str());
}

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

// A file to a file beside it: FILE to FILE.gz, or back.
void Run::inplace(const std::wstring& name, const std::wstring& in) {
    const Suffix* s = suffixof(suffixes, name);
    std::wstring outname;
    bool storename = false;
    double restoretime = 0;
    if (o.decompress) {
        if (!s) {
            if (tellskip()) report.warning(name + L": unknown suffix -- ignored");
            return;
        }
        outname = withoutsuffix(name, *s);
    } else {
        storename = o.name != 0;
        if (s && !o.force) {
            // gzip leaves such a file as it is without a warning's status.
            if (tellskip()) report.note(name + L" already has " + s->text + L" suffix -- unchanged");
            return;
        }
        outname = name + o.suffix;
    }
    if (o.decompress && o.name == 1) {
        // -N: the name the header stores, in the compressed file's folder,
        // and its time.
        Control* c = get();
        if (!c) return;
        StoredHeader h;
        if (storedheader(*c, in, h)) {
            std::wstring stored = restoredname(h.name);
            size_t folder = name.find_last_of(L"\\/:");
            if (!stored.empty()) outname = (folder == std::wstring::npos ? L"" : name.substr(0, folder + 1)) + stored;
            restoretime = h.mtime;
        }
    }
    Job j;
    j.compress = !o.decompress;
    j.storename = storename;
    j.mtime = restoretime;
    j.in = in;
    j.out = fullpath(outname);
    j.shownin = name;
    j.shownout = outname;
    j.removeinput = !o.keep && !o.roundtrip;
    j.keeptimes = true;
    DWORD attributes = GetFileAttributesW(j.out.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (!o.force && !overwrite(outname)) {
            // A warning as with gzip, since nothing was changed, but shown
            // even with -q: a refusal must never pass unseen.
            report.note(outname + L" already exists; not overwritten");
            if (report.status == kOk) report.status = kWarning;
            return;
        }
        // gzip replaces a read-only output; so does -f here, and the
        // control refuses hidden and system files as outputs.
        const DWORD locked = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & locked)) {
            if (!SetFileAttributesW(j.out.c_str(), attributes & ~locked)) {
                report.error(outname + L": " + systemmessage(::GetLastError()));
                return;
            }
            j.restore = attributes;
        }
    }

    LONGLONG insize = filesize(in);
    if (!job(j, name)) return;

    if (o.roundtrip) {
        std::wstring back = scratchfile();
        if (back.empty()) {
            report.error(name + L": no temporary file for the round trip");
            return;
        }
        Job r;
        r.compress = false;
        r.in = j.out;
        r.out = back;
        r.shownin = outname;
        r.shownout = back;
        if (job(r, outname)) {
            bool same = samecontents(in, back);
            writeout(std::wstring(L"round trip: ") + (same ? L"identical" : L"DIFFERENT") + L"\n");
            if (!same) report.error(name + L": the round trip gave different bytes");
        }
        DeleteFileW(back.c_str());
        return;
    }
    if (o.verbosity > 1) {
        LONGLONG outsize = filesize(j.out);
        LONGLONG plain = o.decompress ? outsize : insize, packed = o.decompress ? insize : outsize;
        double r = plain > 0 ? 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(plain)) : 0.0;
        wchar_t ratio[32];
        swprintf(ratio, 32, L"%5.1f%%", r);
        writeerr(name + L":\t" + ratio + (o.keep ? L" -- created " : L" -- replaced with ") + outname + L"\n");
    }
}

// The entries of a folder for -r, in name order; folders that are reparse
// points (junctions, links) are not entered, so that no loop can form.
void Run::folder(const std::wstring& name) {
    std::wstring prefix = name;
    if (prefix.back() != L'\\' && prefix.back() != L'/' && prefix.back() != L':') prefix += L'\\';
    std::vector<std::wstring> entries;
    WIN32_FIND_DATAW d;
    kelp::UniqueFind find(FindFirstFileExW((prefix + L"*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch,
                                           nullptr, 0));
    if (!find) {
        report.error(name + L": " + systemmessage(::GetLastError()));
        return;
    }
    do {
        if (!wcscmp(d.cFileName, L".") || !wcscmp(d.cFileName, L"..")) continue;
        if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        entries.push_back(d.cFileName);
    } while (FindNextFileW(find.get(), &d));
    find.reset();
    std::sort(entries.begin(), entries.end(), lessname);
    for (const std::wstring& e : entries) {
        if (interrupted || nocontrol) return;
        file(prefix + e);
    }
}

void Run::file(const std::wstring& given) {
    if (given == L"-") {
        fromstdin();
        return;
    }
    std::wstring name = given;
    if (!exists(fullpath(name))) {
        // As gzip: with -d, -t or -l a name without its suffix finds the
        // compressed file.
        bool found = false;
        if (o.decompress || o.test || o.list) {
            std::vector<std::wstring> tries{o.suffix};
            for (const wchar_t* s : {L".gz", L".z", L"-z"})
                if (CompareStringOrdinal(s, -1, o.suffix.c_str(), -1, TRUE) != CSTR_EQUAL) tries.push_back(s);
            for (const std::wstring& s : tries)
                if (exists(fullpath(given + s))) {
                    name = given + s;
                    found = true;
                    break;
                }
        }
        if (!found) {
            report.error(given + L": No such file or directory");
            return;
        }
    }
    std::wstring in = fullpath(name);
    if (isdirectory(in)) {
        if (o.recursive) folder(name);
        else report.warning(name + L" is a directory -- ignored");
        return;
    }
    if ((o.list || o.test) && o.recursive && !suffixof(suffixes, name)) {
        // With -r only the files with a known suffix are tried.
        if (o.verbosity > 1) report.warning(name + L": unknown suffix -- ignored");
        return;
    }
    if (o.list) list(name, in);
    else if (o.test) test(name, in);
    else if (o.tostdout) tostdout(name, in);
    else inplace(name, in);
}

// Standard input, spooled whole into a scratch file, then treated as a
// file whose output is standard output.
void Run::fromstdin() {
    std::wstring spool = scratchfile();
    if (spool.empty()) {
        report.error(L"stdin: no temporary file: " + systemmessage(::GetLastError()));
        return;
    }
    bool spooled;
    std::wstring why;
    {
        kelp::UniqueHandle f(CreateFileW(spool.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_TEMPORARY, nullptr));
        spooled = f && copystream(GetStdHandle(STD_INPUT_HANDLE), f.get(), L"stdin", spool, why);
        if (!f) why = spool + L": " + systemmessage(::GetLastError());
    }
    if (!spooled) report.error(why);
    else if (o.list) {
        GzipFacts g;
        if (!readfacts(spool, g, why)) report.error(L"stdin: " + why);
        else listed(L"stdout", g);
    } else if (o.test) {
        test(L"stdin", spool);
    } else {
        tostdout(L"stdin", spool, false);
    }
    DeleteFileW(spool.c_str());
}

} // namespace

int wmain(int, wchar_t**) {
    Run run;
    Options& o = run.o;
    int exitstatus = kOk;
    if (parse(splitcommandline(GetCommandLineW()), o, exitstatus) == Parsed::Exit) return exitstatus;
    run.suffixes = knownsuffixes(o);
    run.report.verbosity = o.verbosity;
    if (o.files.empty()) o.files.push_back(L"-");

    // As gzip: compressed data goes to a console, or comes from one, only
    // with -f. Unlike gzip, -c FILE is held to it as well.
    bool readsstdin = std::find(o.files.begin(), o.files.end(), L"-") != o.files.end();
    bool writesstdout = !o.list && !o.test && (o.tostdout || readsstdin);
    if (!o.force && !o.decompress && writesstdout && isconsole(GetStdHandle(STD_OUTPUT_HANDLE))) {
        writeerr(L"kelpcli: compressed data not written to a console. Use -f to force compression.\n"
                 L"For help, type: kelpcli -h\n");
        return kError;
    }
    if (!o.force && !o.list && readsstdin && (o.decompress || o.test) && isconsole(GetStdHandle(STD_INPUT_HANDLE))) {
        writeerr(L"kelpcli: compressed data not read from a console. Use -f to force decompression.\n"
                 L"For help, type: kelpcli -h\n");
        return kError;
    }

    mainthread = GetCurrentThreadId();
    mainthreadhandle = OpenThread(THREAD_TERMINATE, FALSE, mainthread);
    // The thread's message queue exists before the handler may post to it.
    MSG peek;
    PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE);
    SetConsoleCtrlHandler(onctrl, TRUE);
    if (FAILED(CoInitialize(nullptr))) {
        writeerr(L"kelpcli: COM cannot be initialised\n");
        return kError;
    }
    for (const std::wstring& f : o.files) {
        if (interrupted || run.nocontrol) break;
        run.file(f);
    }
    if (o.list && o.files.size() > 1 && o.verbosity > 0 && run.listing.headed)
        listline(o, run.listing, L"(totals)", nullptr, run.listing.packed, run.listing.plain,
                 run.listing.headerbytes);
    run.control.reset();
    CoUninitialize();
    if (interrupted) run.report.status = kError;
    return run.report.status;
}
