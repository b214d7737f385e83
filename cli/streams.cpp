// Standard input and output (streams.h).
#include "streams.h"

#include <cstring>
#include <vector>

#include "engine.h"
#include "interrupt.h"
#include "jobmessages.h"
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

EngineJobs* Run::streams() {
    if (engine || noengine) return engine.get();
    Control* c = get();
    if (!c) return nullptr;
    engine.reset(new EngineJobs);
    if (!engine->find(*c)) {
        report.error(L"the control's engine takes no streams: kelpgzips150.ocx is older than kelpcli");
        engine.reset();
        noengine = true;
    }
    return engine.get();
}

// The thread count a stream job gets: --threads, else the control's own.
LONG Run::streamthreads() {
    if (o.threadsgiven) return o.threads;
    LONG threads = 0;
    kelp::ComPtr<kelp::_KelpGzip2> two;
    Control* c = get();
    if (c && SUCCEEDED(c->ctl->QueryInterface(kelp::IID__KelpGzip2, two.outv()))) two->get_Threads(&threads);
    return threads;
}

// One job on standard output or input, and what its end says: shownin and
// shownout name the two sides in messages. Once standard output has failed
// (its reader gone, for one) no later job can write it: the run stops there,
// with one message.
bool Run::stream(StreamWork& w, const std::wstring& shownin, const std::wstring& shownout) {
    EngineJobs* e = streams();
    if (!e) return false;
    w.level = o.level;
    w.threads = streamthreads();
    w.bar = !w.in.handle && o.verbosity > 0 && isconsole(GetStdHandle(STD_ERROR_HANDLE));
    w.shown = shownin;
    StreamEnd end = e->run(w);
    if (!end.ran) {
        report.error(shownin + L": " + kelp::kUnexpectedMessage);
        return false;
    }
    if (end.interrupted) {
        report.error(shownin + L": interrupted");
        return false;
    }
    int32_t number = end.result == kelp::JOB_OK && end.readerror ? kelp::kDataErrorNumber : end.result;
    if (number == kelp::JOB_OK) return true;
    const wchar_t* m = kelp::jobmessage(number);
    bool aboutoutput = number == kelp::JOB_DST_GZOPEN || number == kelp::JOB_DST_OPEN ||
                       number == kelp::JOB_WRITE_FAILED;
    report.error((aboutoutput ? shownout : shownin) + L": " + (m ? m : kelp::kUnexpectedMessage));
    if (aboutoutput && w.out.handle) outputfailed = true;
    return false;
}

// -c FILE and -dc FILE: the file, by its name, into standard output as the
// job goes.
void Run::tostdout(const std::wstring& shown, const std::wstring& path) {
    StreamWork w;
    w.compress = !o.decompress;
    w.storename = o.name != 0;
    w.in.path = path;
    w.out.handle = GetStdHandle(STD_OUTPUT_HANDLE);
    stream(w, shown, L"stdout");
}

// Standard input: into standard output, or with -t into the null device;
// -l copies it into a scratch file for its last bytes.
void Run::fromstdin() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (o.list) {
        std::wstring spool = scratchfile();
        std::wstring why;
        if (spool.empty()) {
            report.error(L"stdin: no temporary file: " + systemmessage(::GetLastError()));
            return;
        }
        bool spooled;
        {
            kelp::UniqueHandle f(CreateFileW(spool.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_TEMPORARY, nullptr));
            spooled = f && copystream(in, f.get(), L"stdin", spool, why);
            if (!f) why = spool + L": " + systemmessage(::GetLastError());
        }
        GzipFacts g;
        if (!spooled) report.error(why);
        else if (!readfacts(spool, g, why)) report.error(L"stdin: " + why);
        else listed(L"stdout", g);
        DeleteFileW(spool.c_str());
        return;
    }
    StreamWork w;
    w.compress = !o.decompress && !o.test;
    // A handle has no name to store; its time is that of the file it is.
    w.storename = o.name != 0;
    w.in.handle = in;
    if (o.test) w.out.path = L"NUL";
    else w.out.handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (stream(w, L"stdin", o.test ? L"NUL" : L"stdout") && o.test && o.verbosity > 1) writeerr(L"stdin:\t OK\n");
}

} // namespace cli
