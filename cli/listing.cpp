// -l (listing.h).
#include "listing.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "console.h"
#include "gzipformat.h"
#include "raii.h"
#include "run.h"

namespace cli {

namespace {

constexpr DWORD kReadBlock = 1 << 16;

// A file read front to back for the header reader; eof() once it has ended
// or failed.
class FileBytes final : public kelp::gzip::ByteSource {
public:
    explicit FileBytes(HANDLE f) : f_(f), buf_(kReadBlock) {}
    int next() override {
        if (at_ == have_ && !fill()) return -1;
        return buf_[at_++];
    }
    bool eof() const { return eof_; }
    // Reads the rest to its end: how many bytes it held, and its last
    // gz::TRAILER bytes in tail (false when it held fewer).
    bool rest(LONGLONG& count, unsigned char* tail) {
        namespace gz = kelp::gzip;
        std::vector<unsigned char> last;
        count = 0;
        while (at_ < have_ || fill()) {
            count += have_ - at_;
            last.insert(last.end(), buf_.begin() + at_, buf_.begin() + have_);
            if (last.size() > gz::TRAILER) last.erase(last.begin(), last.end() - gz::TRAILER);
            at_ = have_;
        }
        if (last.size() < gz::TRAILER) return false;
        std::copy(last.begin(), last.end(), tail);
        return true;
    }

private:
    bool fill() {
        if (eof_ || !ReadFile(f_, buf_.data(), kReadBlock, &have_, nullptr) || have_ == 0) {
            eof_ = true;
            have_ = at_ = 0;
            return false;
        }
        at_ = 0;
        return true;
    }

    HANDLE f_;
    std::vector<unsigned char> buf_;
    DWORD have_ = 0, at_ = 0;
    bool eof_ = false;
};

// gzip's ratio: the share of the uncompressed size saved, counting the
// header and trailer as overhead.
std::wstring listratio(LONGLONG packed, LONGLONG plain, LONGLONG headerbytes) {
    wchar_t s[32];
    double r = plain == 0 ? 0.0 : 100.0 * static_cast<double>(plain - (packed - headerbytes)) / static_cast<double>(plain);
    swprintf(s, 32, L"%5.1f%%", r);
    return s;
}

} // namespace

std::wstring gzipratio(LONGLONG num, LONGLONG den) {
    LONGLONG ratio = den == 0 ? 0 : den < 2147483 ? 1000 * num / den : num / (den / 1000);
    wchar_t s[32];
    swprintf(s, 32, L"%lc%2lld.%1lld%%", ratio < 0 ? L'-' : L' ', static_cast<long long>((ratio < 0 ? -ratio : ratio) / 10),
             static_cast<long long>((ratio < 0 ? -ratio : ratio) % 10));
    return s;
}

bool readfacts(const std::wstring& path, GzipFacts& g, std::wstring& why) {
    kelp::UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!f) {
        why = systemmessage(::GetLastError());
        return false;
    }
    return readfacts(f.get(), true, g, why);
}

// A file opened whole is measured and its trailer read from its end; a
// stream (standard input) is read through to its end once, and has the time
// of the file it is, or the present for a pipe.
bool readfacts(HANDLE f, bool whole, GzipFacts& g, std::wstring& why) {
    namespace gz = kelp::gzip;
    LARGE_INTEGER size;
    FILETIME written;
    if (!GetFileTime(f, nullptr, nullptr, &written)) {
        if (whole) {
            why = systemmessage(::GetLastError());
            return false;
        }
        GetSystemTimeAsFileTime(&written);
    }
    if (whole && !GetFileSizeEx(f, &size)) {
        why = systemmessage(::GetLastError());
        return false;
    }
    g.packed = whole ? size.QuadPart : 0;
    // gzip -lv shows the file's modification time, not the header's.
    ULARGE_INTEGER when;
    when.LowPart = written.dwLowDateTime;
    when.HighPart = written.dwHighDateTime;
    g.mtime = static_cast<DWORD>(when.QuadPart / 10000000ULL - 11644473600ULL);
    FileBytes in(f);
    gz::Header h;
    gz::Read read = gz::readfixed(in, h);
    if (read == gz::Read::NotGzip) {
        why = L"Invalid gzip file";
        return false;
    }
    g.method = h.method;
    if (read == gz::Read::Method) {
        why = L"unknown method " + std::to_wstring(g.method) + L" -- not supported";
        return false;
    }
    g.flags = h.flags;
    // As gzip -l: reserved flags and the header CRC are not looked at here.
    read = gz::readfields(in, h, nullptr, false);
    g.headerbytes = static_cast<LONGLONG>(h.length) + gz::TRAILER;
    unsigned char t[gz::TRAILER];
    DWORD got = 0;
    LARGE_INTEGER tail;
    tail.QuadPart = g.packed - gz::TRAILER;
    LONGLONG rest = 0;
    bool ended = read == gz::Read::Ok && !whole && in.rest(rest, t);
    if (!whole) g.packed = static_cast<LONGLONG>(h.length) + rest;
    if (!whole ? !ended || g.packed < g.headerbytes
               : read != gz::Read::Ok || g.packed < g.headerbytes ||
                     !SetFilePointerEx(f, tail, nullptr, FILE_BEGIN) ||
                     !ReadFile(f, t, sizeof t, &got, nullptr) || got != sizeof t) {
        why = L"unexpected end of file";
        return false;
    }
    g.crc = gz::getle32(t);
    g.isize = gz::getle32(t + 4);
    return true;
}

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
    Control* c = (g.flags & kelp::gzip::FEXTRA) || o.name == 1 ? get() : nullptr;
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

} // namespace cli
