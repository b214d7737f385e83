// Standard input and output: jobs of the engine on the process's own
// handles, read and written as they go, with no temporary file (engine.h).
// What a stream job wrote stays written: a job that fails part-way has
// passed on the output it had made, as gzip has, and the run's status says
// it failed.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine.h"
#include "gzipformat.h"
#include "listing.h"
#include "naming.h"
#include "interrupt.h"
#include "jobmessages.h"
#include "raii.h"
#include "run.h"

namespace cli {

namespace {

// -v's count of what a job writes to standard output: the job writes into a
// pipe of ours, and a thread passes it on as it comes, counting it and
// keeping its first bytes (a compression's gzip header). When standard
// output refuses a write, the thread closes the pipe, so that the job's next
// write fails as it would on standard output itself.
class CountedOutput {
public:
    CountedOutput() = default;
    CountedOutput(const CountedOutput&) = delete;
    CountedOutput& operator=(const CountedOutput&) = delete;
    ~CountedOutput() { finish(); }

    bool open() {
        if (!CreatePipe(&read_, &write_, nullptr, 1 << 16)) return false;
        thread_ = CreateThread(nullptr, 0, relay, this, 0, nullptr);
        return thread_ != nullptr;
    }
    HANDLE handle() const { return write_; }
    // After the job: the pipe's end of ours closed and the rest passed on.
    void finish() {
        if (write_) CloseHandle(write_);
        write_ = nullptr;
        if (thread_) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        thread_ = nullptr;
        if (read_) CloseHandle(read_);
        read_ = nullptr;
    }

    ULONGLONG count = 0;  // bytes passed on
    // The first of them: room for the longest gzip header (an extra field of
    // 65,535 bytes, a name and a comment).
    std::vector<unsigned char> head = std::vector<unsigned char>(1 << 17);
    size_t headlength = 0;

private:
    static DWORD WINAPI relay(LPVOID self) {
        static_cast<CountedOutput*>(self)->run();
        return 0;
    }
    void run() {
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD got = 0;
        while (ReadFile(read_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got) {
            size_t keep = std::min<size_t>(got, head.size() - headlength);
            std::memcpy(head.data() + headlength, buffer.data(), keep);
            headlength += keep;
            for (DWORD done = 0, put = 0; done < got; done += put) {
                if (!WriteFile(out, buffer.data() + done, got - done, &put, nullptr) || !put) {
                    CloseHandle(read_);
                    read_ = nullptr;
                    return;
                }
            }
            count += got;
        }
    }

    HANDLE read_ = nullptr, write_ = nullptr, thread_ = nullptr;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(1 << 16);
};

// The length of the gzip header at the start of n bytes, and its trailer's
// 8: what gzip -v leaves out of its ratio. 0 when they hold no whole header.
LONGLONG headerandtrailer(const unsigned char* p, size_t n) {
    namespace gz = kelp::gzip;
    gz::MemorySource source(p, n);
    gz::Header h;
    if (gz::readfixed(source, h) != gz::Read::Ok || gz::readfields(source, h, nullptr, false) != gz::Read::Ok)
        return 0;
    return static_cast<LONGLONG>(h.length) + static_cast<LONGLONG>(gz::TRAILER);
}

} // namespace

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
    int32_t number = kelp::jobnumber(end.result, end.readerror);
    if (number == kelp::JOB_OK) return true;
    const wchar_t* m = kelp::jobmessage(number);
    bool aboutoutput = kelp::aboutoutput(number);
    report.error((aboutoutput ? shownout : shownin) + L": " + (m ? m : kelp::kUnexpectedMessage));
    if (aboutoutput && w.out.handle) outputfailed = true;
    return false;
}

// -c FILE and -dc FILE: the file, by its name, into standard output as the
// job goes.
// With -v, what went through standard output is counted on its way, and
// the ratio follows as gzip -v gives it (the deflate data's).
void Run::tostdout(const std::wstring& shown, const std::wstring& path) {
    StreamWork w;
    w.compress = !o.decompress;
    w.storename = o.name != 0;
    w.in.path = path;
    w.out.handle = GetStdHandle(STD_OUTPUT_HANDLE);
    CountedOutput counted;
    bool verbose = o.verbosity > 1 && counted.open();
    if (verbose) w.out.handle = counted.handle();
    bool ok = stream(w, shown, L"stdout");
    if (!verbose) return;
    counted.finish();
    if (!ok) return;
    LONGLONG size = filesize(path), passed = static_cast<LONGLONG>(counted.count), headerbytes = 0;
    if (w.compress) {
        headerbytes = headerandtrailer(counted.head.data(), counted.headlength);
    } else {
        GzipFacts g;
        std::wstring why;
        if (readfacts(path, g, why)) headerbytes = g.headerbytes;
    }
    LONGLONG plain = w.compress ? size : passed, packed = w.compress ? passed : size;
    writeerr(shown + L":\t" + gzipratio(plain - (packed - headerbytes), plain) + L" -- replaced with stdout\n");
}

// Standard input: into standard output, or with -t into the null device;
// with -l read through for its header and its last bytes.
void Run::fromstdin() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (o.list) {
        GzipFacts g;
        std::wstring why;
        if (!readfacts(in, false, g, why)) report.error(L"stdin: " + why);
        else listed(L"stdout", g);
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
