// A file to a file beside it: FILE to FILE.gz, or back; and -t, a file into
// the null device.
#include <cstring>
#include <cwchar>
#include <vector>

#include "listing.h"
#include "raii.h"
#include "run.h"

namespace cli {

namespace {

constexpr DWORD kCopyBlock = 1 << 16;

// A fresh, empty file in the temporary folder, for data nobody keeps; ""
// when none can be made.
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

} // namespace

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

// The output's name for name (whose full path is in), as gzip names it, and
// with -dN the stored time for it in mtime; false when the file is skipped
// (reported) or no control could be had.
bool Run::outputname(const std::wstring& name, const std::wstring& in, std::wstring& outname, double& mtime) {
    const Suffix* s = suffixof(suffixes, name);
    if (o.decompress) {
        if (!s) {
            if (tellskip()) report.warning(name + L": unknown suffix -- ignored");
            return false;
        }
        outname = withoutsuffix(name, *s);
    } else {
        if (s && !o.force) {
            // gzip leaves such a file as it is without a warning's status.
            if (tellskip()) report.note(name + L" already has " + s->text + L" suffix -- unchanged");
            return false;
        }
        outname = name + o.suffix;
    }
    if (o.decompress && o.name == 1) {
        // -N: the name the header stores, in the compressed file's folder,
        // and its time.
        Control* c = get();
        if (!c) return false;
        StoredHeader h;
        if (storedheader(*c, in, h)) {
            std::wstring stored = restoredname(h.name);
            if (!stored.empty()) outname = folderpart(name) + stored;
            mtime = h.mtime;
        }
    }
    return true;
}

void Run::inplace(const std::wstring& name, const std::wstring& in) {
    std::wstring outname;
    double restoretime = 0;
    if (!outputname(name, in, outname, restoretime)) return;
    Job j;
    j.compress = !o.decompress;
    j.storename = !o.decompress && o.name != 0;
    j.mtime = restoretime;
    j.in = in;
    j.out = fullpath(outname);
    j.shownin = name;
    j.shownout = outname;
    j.removeinput = !o.keep && !o.roundtrip;
    j.keeptimes = true;
    if (!makeroom(j, o.force, report)) return;
    LONGLONG insize = filesize(in);
    // -v's ratio is the deflate data's, as gzip's: the gzip file's header
    // and trailer (of the input, which the job removes) are left out.
    LONGLONG headerbytes = 0;
    GzipFacts g;
    std::wstring why;
    if (o.verbosity > 1 && o.decompress && readfacts(in, g, why)) headerbytes = g.headerbytes;
    if (!job(j, name)) return;
    if (o.verbosity > 1 && !o.decompress && readfacts(j.out, g, why)) headerbytes = g.headerbytes;
    if (o.roundtrip) roundtrip(name, in, j);
    else if (o.verbosity > 1) summary(name, j, insize, headerbytes);
}

// --roundtrip: the output decompressed again into a scratch file, which must
// hold the input's bytes.
void Run::roundtrip(const std::wstring& name, const std::wstring& in, const Job& j) {
    std::wstring back = scratchfile();
    if (back.empty()) {
        report.error(name + L": no temporary file for the round trip");
        return;
    }
    Job r;
    r.compress = false;
    r.in = j.out;
    r.out = back;
    r.shownin = j.shownout;
    r.shownout = back;
    if (job(r, j.shownout)) {
        bool same = samecontents(in, back);
        writeout(std::wstring(L"round trip: ") + (same ? L"identical" : L"DIFFERENT") + L"\n");
        if (!same) report.error(name + L": the round trip gave different bytes");
    }
    DeleteFileW(back.c_str());
}

// -v: what the job did, as gzip -v says it.
void Run::summary(const std::wstring& name, const Job& j, LONGLONG insize, LONGLONG headerbytes) {
    LONGLONG outsize = filesize(j.out);
    LONGLONG plain = o.decompress ? outsize : insize, packed = o.decompress ? insize : outsize;
    writeerr(name + L":\t" + gzipratio(plain - (packed - headerbytes), plain) +
             (o.keep ? L" -- created " : L" -- replaced with ") + j.shownout + L"\n");
}

} // namespace cli
