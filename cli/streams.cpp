// Standard input and output (streams.h).
#include "streams.h"

#include <cstring>
#include <vector>

#include "interrupt.h"
#include "raii.h"
#include "run.h"

namespace cli {

namespace {

constexpr DWORD kCopyBlock = 1 << 16;

} // namespace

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
        // Opened to be deleted on close: from here on the file goes with
        // its handle, even if the process is ended during the copy.
        kelp::UniqueHandle f(CreateFileW(scratch.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_DELETE_ON_CLOSE,
                                         nullptr));
        std::wstring why;
        if (!f) report.error(scratch + L": " + systemmessage(::GetLastError()));
        else if (!copystream(f.get(), GetStdHandle(STD_OUTPUT_HANDLE), scratch, L"stdout", why)) report.error(why);
    }
    DeleteFileW(scratch.c_str());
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

} // namespace cli
