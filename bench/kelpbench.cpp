// kelpbench: the registered KelpGzip control against a plain loop over the
// same zlib in this process, measured side by side. scripts/bench.sh runs it
// and adds GNU gzip; this program only measures, and prints "kelpbench" lines
// of key=value pairs that the script turns into its table.
//
//   kelpbench corpus FILE MIB [KIND]           writes the corpus (MIB MiB)
//   kelpbench case CASE SRC DST REPEATS        control and plain loop
//   kelpbench peak CASE SRC DST [THREADS]      one control job, alone
//   kelpbench many SRCDIR OUTDIR REPEATS       every file of SRCDIR at -6
//   kelpbench threads CASE SRC DST REPEATS THREADS   the control only
//   kelpbench together SRC DIR REPEATS THREADS      four controls at once
//
// KIND is the corpus's mix: "corpus" (the default, below), "text" (its prose
// and logs only) or "mixed" (text, records and random bytes in about equal
// parts, in runs of 1 to 4 MiB, so that a run of chunks costs alike and the
// next run costs several times more or less).
// CASE is c1, c6 or c9 (compress at that level) or d (decompress). "case"
// runs the control (into DST.control) and the plain loop (into DST.plain) in
// turn, REPEATS times each, and prints one line per run and one for the case:
// median wall times, the median of the pairs' ratios, the processor times
// summed over the runs, the job's end to Finished, the output sizes and the
// peak working set after the first control job. "peak" runs one control job
// and prints the process's peak working set. "many" compresses every file of
// SRCDIR through the control, one job after another (each call returns at its
// job's Finished), and then with the plain loop over the same files on one
// thread, REPEATS times in turn, and prints the median wall times of the
// whole set and the median of the pairs' ratios. "threads" runs the control
// alone at the control's Threads value THREADS (decompression uses it too, for
// files with an index), REPEATS times, and prints the
// median wall time (the call, which returns once the job has ended and
// Finished is raised) and job time (to the job's end as the engine publishes
// it), the processor times, the output size, the thread count the engine
// resolved and the peak working set; then it runs one more job with the
// engine's pipeline counting on ("pipelinestats") and prints its
// "kelpbench breakdown" line: the job thread's seconds in fill, emit, finish
// and work and waiting for the oldest unit (fill on the pipeline's reader
// thread, with its wait for a free slot, once it has one), the lock's acquisitions,
// contended ones and seconds waited, the waits for units, the units in
// flight and each worker's busy share. The timed jobs run with counting off. "case", "many" and "peak" run the
// control at Threads 1, the single stream the plain loop matches, unless
// "peak" is given THREADS. "together" cuts SRC into four equal files in DIR
// and compresses them at -6 through four controls on this thread at once,
// and SRC whole through one, at THREADS each, REPEATS times in turn, and
// prints the median wall times and the median of the pairs' ratios.
//
// Threads: the main thread is the control's apartment; it calls Compress or
// Uncompress with WaitExecution set, so the call returns only after the tick
// that saw the job end has raised Finished. A second thread, the end watch,
// looks for the job's output every millisecond from the job's start (the
// Progress 0 that follows the start checks) and notes when it appears: a job
// writes aside and puts its output in place just
// before it publishes its end, so that is the job's end, independent of the
// control's timer.
// The plain loop runs on a thread of its own too, as the engine's job does.
#include <windows.h>
#include <ocidl.h>
#include <psapi.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_protocol.h"
#include "event_sink.h"
#include "kelpgzip_iface.h"
#include "loadedengine.h"
#include "raii.h"
#include "settings.h"

using kelp::ComPtr;
using kelp::UniqueHandle;
namespace cmd = kelp::cmd;

namespace {

constexpr size_t kBlock = 4096; // the plain loop's block, as the job's
constexpr UINT kWatchPeriodMs = 1;

// ---- clocks ---------------------------------------------------------------

double seconds() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(freq.QuadPart);
}

double filetimeseconds(const FILETIME& a, const FILETIME& b) {
    ULARGE_INTEGER x, y;
    x.LowPart = a.dwLowDateTime, x.HighPart = a.dwHighDateTime;
    y.LowPart = b.dwLowDateTime, y.HighPart = b.dwHighDateTime;
    return static_cast<double>(x.QuadPart + y.QuadPart) / 1e7;
}

// User plus kernel processor time of a thread or of the whole process.
double threadcpu(HANDLE thread) {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(thread, &created, &ended, &kernel, &user)) return 0;
    return filetimeseconds(kernel, user);
}

double processcpu() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    return filetimeseconds(kernel, user);
}

size_t peakworkingset() {
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return 0;
    return pmc.PeakWorkingSetSize;
}

int64_t sizeoffile(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA fa;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &fa)) return -1;
    return (static_cast<int64_t>(fa.nFileSizeHigh) << 32) | fa.nFileSizeLow;
}

// True when the two files hold the same bytes, read in pieces: they are as
// large as the corpus.
std::string readall(const std::string& path) {
    std::string data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
    return data;
}

bool writeall(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f && std::fclose(f) != 0) ok = false;
    return ok;
}

bool samebytes(const std::string& a, const std::string& b) {
    FILE* x = std::fopen(a.c_str(), "rb");
    FILE* y = std::fopen(b.c_str(), "rb");
    bool same = x && y;
    static char bx[65536], by[65536];
    while (same) {
        size_t n = std::fread(bx, 1, sizeof bx, x), m = std::fread(by, 1, sizeof by, y);
        same = n == m && std::memcmp(bx, by, n) == 0;
        if (n == 0) break;
    }
    if (x) std::fclose(x);
    if (y) std::fclose(y);
    return same;
}

// ---- the corpus -----------------------------------------------------------

// xorshift64*: fast, and the same sequence on every machine.
struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ULL;
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) % n); }
};

// Writes bytes of three kinds in segments of 16 to 256 KiB, the kind drawn
// for each segment: text-like (about half: prose and log lines), binary
// records (about 30%) and random bytes (about 20%). The stream depends on the
// seed only, so a shorter corpus is a prefix of a longer one. A change here
// changes the corpus: scripts/bench.sh then needs a new version in its name.
class Corpus {
public:
    enum Kind { MIX, TEXT, MIXED };
    explicit Corpus(Kind kind = MIX) : rng_{0x4b656c70475a6970ULL}, kind_(kind) {
        // Letters about as frequent as in English, words of 1 to 10 letters,
        // and phrases of 2 to 6 words that recur as phrases do.
        static const char letters[] = "eeeeeeeeeeeetttttttttaaaaaaaaooooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrdd"
                                      "ddllllluuucccmmmwwffggyyppbbvkjxqz";
        for (int i = 0; i < 8000; ++i) {
            int n = 1 + static_cast<int>(rng_.below(3) + rng_.below(4) + rng_.below(4));
            std::string w;
            for (int k = 0; k < n; ++k) w += letters[rng_.below(sizeof letters - 1)];
            words_.push_back(w);
        }
        for (int i = 0; i < 3000; ++i) {
            std::string p;
            for (int k = 0, n = 2 + static_cast<int>(rng_.below(5)); k < n; ++k) {
                if (k) p += ' ';
                p += words_[rank(words_.size())];
            }
            phrases_.push_back(p);
        }
        static const char names[16][9] = {"pump-01", "pump-02", "valve-a", "valve-b", "meter-1", "meter-2",
                                          "gauge-x", "gauge-y", "fan-000", "fan-001", "heat-01", "heat-02",
                                          "cool-01", "cool-02", "door-in", "door-ou"};
        for (int i = 0; i < 16; ++i) {
            std::memcpy(devices_[i].name, names[i], 8);
            devices_[i].unit = static_cast<uint16_t>(i * 3);
            devices_[i].config = static_cast<uint32_t>(rng_.next());
            devices_[i].value = static_cast<int32_t>(rng_.below(100000));
        }
    }

    void write(FILE* f, uint64_t total) {
        std::vector<char> seg;
        uint64_t written = 0;
        while (written < total) {
            size_t len = 16384 + rng_.below(240 * 1024);
            uint32_t kind = rng_.below(10);
            if (kind_ == TEXT) kind = rng_.below(5);
            if (kind_ == MIXED) {
                len = (1u << 20) + rng_.below(3u << 20);
                uint32_t third = rng_.below(3);
                kind = third == 0 ? rng_.below(5) : third == 1 ? 5 : 8;
            }
            seg.clear();
            if (kind < 3) prose(seg, len);
            else if (kind < 5) logs(seg, len);
            else if (kind < 8) records(seg, len);
            else noise(seg, len);
            size_t n = static_cast<size_t>(std::min<uint64_t>(seg.size(), total - written));
            std::fwrite(seg.data(), 1, n, f);
            written += n;
        }
    }

private:
    // A rank from 0 to n-1, small ranks far more often (log-uniform, about
    // as word frequencies fall off).
    size_t rank(size_t n) {
        double u = static_cast<double>(rng_.next() >> 11) / 9007199254740992.0;
        size_t r = static_cast<size_t>(std::exp(u * std::log(static_cast<double>(n))));
        return std::min(r, n) - 1;
    }

    // Sentences of phrases and single words, with numbers now and then, in
    // lines of at most 72 characters.
    void prose(std::vector<char>& out, size_t len) {
        size_t column = 0;
        bool capital = true;
        while (out.size() < len) {
            std::string w = rng_.below(3) == 0 ? words_[rank(words_.size())] : phrases_[rank(phrases_.size())];
            if (rng_.below(30) == 0) w = std::to_string(rng_.below(10000));
            if (capital && w[0] >= 'a') w[0] = static_cast<char>(w[0] - 32);
            capital = false;
            if (rng_.below(5) == 0) {
                w += rng_.below(3) == 0 ? "," : ".";
                capital = w.back() == '.';
            }
            if (column + w.size() > 72) {
                out.push_back('\n');
                column = 0;
            } else if (column) {
                out.push_back(' ');
                ++column;
            }
            out.insert(out.end(), w.begin(), w.end());
            column += w.size();
        }
        out.resize(len);
    }

    // A server's log: a clock that creeps forward, levels, components and
    // message templates with numbers in them.
    void logs(std::vector<char>& out, size_t len) {
        static const char* levels[] = {"INFO ", "INFO ", "INFO ", "DEBUG", "DEBUG", "WARN ", "ERROR"};
        static const char* parts[] = {"http.server", "db.pool", "cache",   "scheduler", "auth",         "storage",
                                      "mailer",      "queue",   "metrics", "gateway",   "search.index", "billing"};
        static const char* messages[] = {"request %u completed in %u ms",
                                         "connection %u returned to pool after %u ms",
                                         "cache miss for key user:%u:profile (%u bytes)",
                                         "job %u scheduled, next run in %u s",
                                         "token refreshed for session %u, ttl %u",
                                         "uploaded object part %u of %u",
                                         "message %u queued for delivery, retry %u",
                                         "consumer lag %u messages on partition %u",
                                         "gauge cpu.load=%u.%u",
                                         "upstream %u responded 200 in %u ms",
                                         "reindexed %u documents in %u ms",
                                         "invoice %u settled, amount %u cents",
                                         "slow query took %u ms on shard %u",
                                         "user %u logged in from 10.0.%u.0"};
        char line[256];
        while (out.size() < len) {
            clock_ += rng_.below(40);
            uint64_t s = clock_ / 1000;
            int n = std::snprintf(line, sizeof line, "2024-03-%02u %02u:%02u:%02u.%03u %s [%s] ",
                                  static_cast<unsigned>(1 + s / 86400 % 28), static_cast<unsigned>(s / 3600 % 24),
                                  static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60),
                                  static_cast<unsigned>(clock_ % 1000), levels[rng_.below(7)], parts[rng_.below(12)]);
            request_ += rng_.below(5);
            n += std::snprintf(line + n, sizeof line - n - 1, messages[rng_.below(14)], request_, rng_.below(1000));
            line[n++] = '\n';
            out.insert(out.end(), line, line + n);
        }
        out.resize(len);
    }

    // 32-byte little-endian records of sixteen devices: a counter, a time
    // stamp, the device's name, a status that changes now and then, its unit,
    // a value that wanders, its configuration word and two noisy bytes.
    void records(std::vector<char>& out, size_t len) {
        while (out.size() < len) {
            Device& d = devices_[rng_.below(16)];
            if (rng_.below(8) == 0) d.status = static_cast<uint16_t>(rng_.below(6));
            d.value += static_cast<int32_t>(rng_.below(61)) - 30;
            uint32_t id = ++records_;
            stamp_ += rng_.below(64);
            uint16_t noise = static_cast<uint16_t>(rng_.below(65536));
            unsigned char r[32] = {};
            std::memcpy(r, &id, 4);
            std::memcpy(r + 4, &stamp_, 4);
            std::memcpy(r + 8, d.name, 8);
            std::memcpy(r + 16, &d.status, 2);
            std::memcpy(r + 18, &d.unit, 2);
            std::memcpy(r + 20, &d.value, 4);
            std::memcpy(r + 24, &d.config, 4);
            std::memcpy(r + 28, &noise, 2);
            out.insert(out.end(), r, r + sizeof r);
        }
        out.resize(len);
    }

    void noise(std::vector<char>& out, size_t len) {
        out.resize(len);
        for (size_t i = 0; i < len; i += 8) {
            uint64_t v = rng_.next();
            std::memcpy(&out[i], &v, std::min<size_t>(8, len - i));
        }
    }

    struct Device {
        char name[8];
        uint16_t status = 0, unit = 0;
        int32_t value = 0;
        uint32_t config = 0;
    };

    Rng rng_;
    Kind kind_;
    std::vector<std::string> words_, phrases_;
    Device devices_[16];
    uint64_t clock_ = 1700000000000ULL;
    uint32_t request_ = 100000, records_ = 0, stamp_ = 1700000000;
};

int makecorpus(const char* path, uint64_t mib, const char* kind) {
    Corpus::Kind k = std::strcmp(kind, "text") == 0    ? Corpus::TEXT
                     : std::strcmp(kind, "mixed") == 0 ? Corpus::MIXED
                                                       : Corpus::MIX;
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "kelpbench: cannot write %s\n", path);
        return 1;
    }
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    Corpus(k).write(f, mib << 20);
    bool ok = std::fflush(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}

// ---- the plain loop -------------------------------------------------------

// The baseline: the job's loop written the plain way, with zlib's and the
// runtime's default buffers. Returns false when a file cannot be opened or
// zlib cannot finish the output.
bool plaincompress(const std::string& src, const std::string& dst, int level) {
    const char mode[] = {'w', 'b', static_cast<char>('0' + level), '\0'};
    FILE* in = std::fopen(src.c_str(), "rb");
    if (!in) return false;
    gzFile out = gzopen(dst.c_str(), mode);
    if (!out) {
        std::fclose(in);
        return false;
    }
    unsigned char block[kBlock];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) gzwrite(out, block, static_cast<unsigned>(n));
    std::fclose(in);
    return gzclose(out) == Z_OK;
}

bool plainuncompress(const std::string& src, const std::string& dst) {
    gzFile in = gzopen(src.c_str(), "rb");
    if (!in) return false;
    FILE* out = std::fopen(dst.c_str(), "wb");
    if (!out) {
        gzclose(in);
        return false;
    }
    unsigned char block[kBlock];
    int n;
    while ((n = gzread(in, block, sizeof block)) > 0) std::fwrite(block, 1, static_cast<size_t>(n), out);
    gzclose(in);
    return std::fclose(out) == 0;
}

// Runs the plain loop on a thread of its own, as the engine runs its job,
// while this thread waits: both runners meet the scheduler the same way.
// Returns the wall time in seconds, or -1 when the loop failed.
double plainrun(bool compress, const std::string& src, const std::string& dst, int level) {
    struct Job {
        bool compress;
        const std::string &src, &dst;
        int level;
        bool ok;
        static DWORD WINAPI run(LPVOID p) {
            Job* j = static_cast<Job*>(p);
            j->ok = j->compress ? plaincompress(j->src, j->dst, j->level) : plainuncompress(j->src, j->dst);
            return 0;
        }
    } job{compress, src, dst, level, false};
    double t0 = seconds();
    UniqueHandle thread(CreateThread(nullptr, 0, Job::run, &job, 0, nullptr));
    if (!thread) return -1;
    WaitForSingleObject(thread.get(), INFINITE);
    double wall = seconds() - t0;
    return job.ok ? wall : -1;
}

// ---- the control ----------------------------------------------------------

// Receives the control's events: the number ErrorCode reports and the moment
// Finished arrives.
class Events : public kelp::KelpEvents {
public:
    LONG number = -1;
    double finishedat = 0;
    // Run once, at the first Progress 0, when the start has passed its
    // checks: the output check tries the output's name for real, so the end
    // watch may look for the output only from then on. A later job of the
    // control raises Progress 0 again when its first poll finds it at 0 and
    // the previous job ended elsewhere (the last percentage outlives its
    // job), which must not arm the watch a second time.
    std::function<void()> onstart;

    void Finished() override { finishedat = seconds(); }
    void ErrorCode(LONG* ErrorNumber, BSTR*) override { number = *ErrorNumber; }
    void Progress(LONG value) override {
        if (value != 0 || !onstart) return;
        std::function<void()> once = std::move(onstart);
        onstart = nullptr;
        once();
    }
};

// The engine module the control has deployed and loaded, wherever the host
// had it deployed.
class Engine {
public:
    bool find() { return kelp::findloadedengine(&entry_, &module_); }
    // The command word in the window handle's place, as the control sends it.
    int32_t call(const char* word, UINT_PTR a = 0, UINT_PTR b = 0) const {
        return kelp::callengine(entry_, word, a, b, 0);
    }

private:
    FARPROC entry_ = nullptr;
    kelp::UniqueModule module_;
};

// The end watch: armed before a start with the job's output, it looks for
// that file until the job has put it in place and notes the moment.
class EndWatch {
public:
    EndWatch()
        : arm_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          seen_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          thread_(CreateThread(nullptr, 0, run, this, 0, nullptr)) {}
    ~EndWatch() {
        quit_ = true;
        SetEvent(arm_.get());
        WaitForSingleObject(thread_.get(), INFINITE);
    }
    EndWatch(const EndWatch&) = delete;
    EndWatch& operator=(const EndWatch&) = delete;
    void arm(const std::string& output) {
        output_ = output;
        SetEvent(arm_.get());
    }
    // The moment the job's end was seen, 0 when it was not within ms.
    double endedat(DWORD ms = 10000) {
        return WaitForSingleObject(seen_.get(), ms) == WAIT_OBJECT_0 ? endedat_ : 0;
    }
    double cpu() const { return threadcpu(thread_.get()); }

private:
    static DWORD WINAPI run(LPVOID self) {
        static_cast<EndWatch*>(self)->loop();
        return 0;
    }
    void loop() {
        while (WaitForSingleObject(arm_.get(), INFINITE) == WAIT_OBJECT_0 && !quit_) {
            while (GetFileAttributesA(output_.c_str()) == INVALID_FILE_ATTRIBUTES && !quit_) Sleep(kWatchPeriodMs);
            endedat_ = seconds();
            SetEvent(seen_.get());
        }
    }

    std::string output_;  // written before the arming event, read after it
    std::atomic<bool> quit_{false};
    double endedat_ = 0;
    UniqueHandle arm_, seen_;
    // Last: the thread starts in the constructor and uses everything above.
    UniqueHandle thread_;
};

std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], n);
    return w;
}

// What one control job cost.
struct ControlRun {
    double wall = 0;     // the call, from Compress or Uncompress to its return
    double job = 0;      // from the call to the job's end, as the end watch saw it
    double delay = 0;    // from the job's end to Finished; -1 when either went unseen
    double hostcpu = 0;  // processor time of this thread during the call
    double jobcpu = 0;   // processor time of the rest of the process: the job's thread
};

class Bench {
public:
    bool open(LONG threads) {
        HRESULT hr = CoCreateInstance(kelp::CLSID_KelpGzip, nullptr, CLSCTX_INPROC_SERVER, kelp::IID__KelpGzip2,
                                      ctl_.outv());
        if (FAILED(hr)) {
            std::fprintf(stderr, "kelpbench: the control is not registered (0x%08lx)\n", static_cast<unsigned long>(hr));
            return false;
        }
        ComPtr<IConnectionPointContainer> cpc;
        if (FAILED(ctl_->QueryInterface(IID_IConnectionPointContainer, cpc.outv())) ||
            FAILED(cpc->FindConnectionPoint(kelp::DIID___KelpGzip, point_.out())) ||
            FAILED(point_->Advise(&events_, &cookie_)))
            return false;
        VARIANT_BOOL wait = VARIANT_TRUE;
        ctl_->put_WaitExecution(&wait);
        if (FAILED(ctl_->put_Threads(threads))) return false;
        // Deploys and loads the engine, so that the first measured job does not
        // pay for it and the end watch can find the module.
        kelp::UniqueBstr version;
        ctl_->ZlibVersion(version.out());
        if (!engine_.find()) {
            std::fprintf(stderr, "kelpbench: the control did not load its engine\n");
            return false;
        }
        watch_ = std::make_unique<EndWatch>();
        threads_ = threads;
        return true;
    }
    // The thread count the engine resolves the control's for, asked through
    // the engine's shared job, which resolves the same way.
    int32_t resolvedthreads() const {
        engine_.call(cmd::compressionthreads, static_cast<UINT_PTR>(threads_));
        return engine_.call(cmd::getcompressionthreads);
    }
    // Counting of the engine's pipelines on or off; the last counted one's
    // figures into *stats.
    bool count(bool on, kelp::PipelineStats* stats) const {
        *stats = kelp::PipelineStats{};
        stats->size = sizeof *stats;
        return engine_.call(cmd::pipelinestats, reinterpret_cast<UINT_PTR>(stats), on ? 1 : 0) == 0;
    }
    void close() {
        watch_.reset();
        if (point_) point_->Unadvise(cookie_);
        point_.reset();
        ctl_.reset();
    }

    // One job through the control, WaitExecution set: returns false when the
    // control reported an error.
    bool run(bool compress, const std::string& src, const std::string& dst, int level, ControlRun& r) {
        kelp::UniqueBstr a(SysAllocString(widen(src).c_str())), b(SysAllocString(widen(dst).c_str()));
        events_.number = -1;
        events_.finishedat = 0;
        // The caller has removed the output: the watch starts looking once the
        // start checks have passed, before the job starts.
        events_.onstart = [this, dst] { watch_->arm(dst); };
        HANDLE self = GetCurrentThread();
        double watchcpu = watch_->cpu(), hostcpu = threadcpu(self), allcpu = processcpu();
        double t0 = seconds();
        VARIANT result;
        HRESULT hr = compress ? ctl_->Compress(a.get(), b.get(), level, &result)
                              : ctl_->Uncompress(a.get(), b.get(), &result);
        double t1 = seconds();
        events_.onstart = nullptr;
        r.hostcpu = std::max(0.0, threadcpu(self) - hostcpu);
        double ended = watch_->endedat();
        r.jobcpu = std::max(0.0, processcpu() - allcpu - r.hostcpu - (watch_->cpu() - watchcpu));
        r.wall = t1 - t0;
        r.job = ended > 0 ? ended - t0 : -1;
        r.delay = ended > 0 && events_.finishedat > 0 ? events_.finishedat - ended : -1;
        if (FAILED(hr) || events_.number != 0) {
            std::fprintf(stderr, "kelpbench: the control failed on %s (0x%08lx, error %ld)\n", src.c_str(),
                         static_cast<unsigned long>(hr), static_cast<long>(events_.number));
            return false;
        }
        return true;
    }

    // One compression through the control and nothing else: the call, with
    // WaitExecution set, returns after the job's Finished.
    bool compressonly(const std::string& src, const std::string& dst, int level) {
        kelp::UniqueBstr a(SysAllocString(widen(src).c_str())), b(SysAllocString(widen(dst).c_str()));
        events_.number = -1;
        VARIANT result;
        HRESULT hr = ctl_->Compress(a.get(), b.get(), level, &result);
        if (SUCCEEDED(hr) && events_.number == 0) return true;
        std::fprintf(stderr, "kelpbench: the control failed on %s (0x%08lx, error %ld)\n", src.c_str(),
                     static_cast<unsigned long>(hr), static_cast<long>(events_.number));
        return false;
    }

private:
    ComPtr<kelp::_KelpGzip2> ctl_;
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    Events events_;
    Engine engine_;
    std::unique_ptr<EndWatch> watch_;
    LONG threads_ = 1;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

double sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

bool parsecase(const char* name, bool& compress, int& level) {
    if (std::strcmp(name, "d") == 0) {
        compress = false;
        level = 0;
        return true;
    }
    if (name[0] == 'c' && name[1] >= '0' && name[1] <= '9' && name[2] == 0) {
        compress = true;
        level = name[1] - '0';
        return true;
    }
    return false;
}

// Both runners on the same input, one run of each in turn, the order changing
// from one pair to the next so that neither always follows the other. The
// ratio is the median of the pairs' ratios: the machine's speed drifts, and
// two runs made back to back meet the same drift. The peak working set is
// taken after the first control job, before the plain loop has run at all.
int runcase(const char* name, const std::string& src, const std::string& dst, int repeats) {
    bool compress;
    int level;
    if (!parsecase(name, compress, level)) return 2;
    Bench bench;
    if (!bench.open(1)) return 1;
    const std::string outcontrol = dst + ".control", outplain = dst + ".plain";
    std::vector<double> cwall, chost, cjob, cdelay, cend, pwall, ratios;
    size_t peak = 0;
    bool ok = true;
    for (int i = 0; i < repeats && ok; ++i) {
        for (int turn = 0; turn < 2 && ok; ++turn) {
            bool controlturn = (turn == 0) == (i % 2 == 0);
            // Each runner writes a new file: emptying the old one would make
            // the run wait for the kernel to write back and drop its pages.
            DeleteFileA((controlturn ? outcontrol : outplain).c_str());
            if (controlturn) {
                ControlRun r;
                ok = bench.run(compress, src, outcontrol, level, r);
                if (!peak) peak = peakworkingset();
                cwall.push_back(r.wall);
                chost.push_back(r.hostcpu);
                cjob.push_back(r.jobcpu);
                cdelay.push_back(r.delay);
                cend.push_back(r.job);
            } else {
                double wall = plainrun(compress, src, outplain, level);
                ok = wall >= 0;
                if (!ok) std::fprintf(stderr, "kelpbench: the plain loop failed on %s\n", src.c_str());
                pwall.push_back(wall);
            }
        }
        if (ok) ratios.push_back(cwall.back() / pwall.back());
    }
    bench.close();
    if (!ok) return 1;
    for (size_t i = 0; i < cwall.size(); ++i)
        std::printf("kelpbench-run case=%s n=%zu control=%.4f plain=%.4f job=%.4f delay=%.4f host_cpu=%.3f "
                    "job_cpu=%.3f\n",
                    name, i, cwall[i], pwall[i], cend[i], cdelay[i], chost[i], cjob[i]);
    std::printf("kelpbench case=%s runs=%zu in=%lld control=%.4f control_min=%.4f control_max=%.4f plain=%.4f "
                "plain_min=%.4f plain_max=%.4f ratio=%.4f ratio_min=%.4f ratio_max=%.4f host_cpu=%.3f job_cpu=%.3f "
                "delay=%.4f delay_max=%.4f out_control=%lld out_plain=%lld same=%d peak=%llu\n",
                name, cwall.size(), static_cast<long long>(sizeoffile(src)), median(cwall),
                *std::min_element(cwall.begin(), cwall.end()), *std::max_element(cwall.begin(), cwall.end()),
                median(pwall), *std::min_element(pwall.begin(), pwall.end()),
                *std::max_element(pwall.begin(), pwall.end()), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                sum(chost), sum(cjob), median(cdelay), *std::max_element(cdelay.begin(), cdelay.end()),
                static_cast<long long>(sizeoffile(outcontrol)), static_cast<long long>(sizeoffile(outplain)),
                samebytes(outcontrol, outplain) ? 1 : 0, static_cast<unsigned long long>(peak));
    return 0;
}

// One "kelpbench breakdown" line of a counted pipeline: the job thread's
// seconds in each of its parts, the lock, the waits and the workers' busy
// shares of the pipeline's wall time.
void printbreakdown(const char* name, LONG threads, int32_t resolved, const kelp::PipelineStats& s) {
    uint32_t stays = std::min<uint32_t>(s.visits, kelp::kMaxThreads);
    double busy = 0, least = stays ? 1e300 : 0, most = 0;
    for (uint32_t i = 0; i < stays; ++i) {
        busy += s.busy[i];
        least = std::min(least, s.busy[i]);
        most = std::max(most, s.busy[i]);
    }
    double wall = s.wall > 0 ? s.wall : 1;
    // Fills made on a reader thread of the pipeline's own are not the job
    // thread's.
    double jobbusy = (s.reader ? 0 : s.fill) + s.emit + s.finish + s.work;
    std::printf("kelpbench breakdown case=%s threads=%ld resolved=%d units=%u slots=%u wall=%.4f job_busy=%.4f "
                "fill=%.4f emit=%.4f finish=%.4f work=%.4f wait=%.4f job_waits=%llu handed=%llu locks=%llu "
                "contended=%llu lockwait=%.4f worker_waits=%llu idle=%.4f inflight=%.2f maxinflight=%u "
                "visits=%u peak=%u busy=%.4f share=%.3f share_min=%.3f share_max=%.3f reader=%u fillwait=%.4f\n",
                name, static_cast<long>(threads), resolved, s.units, s.slots, s.wall, jobbusy, s.fill, s.emit,
                s.finish, s.work, s.wait, static_cast<unsigned long long>(s.jobwaits),
                static_cast<unsigned long long>(s.handed), static_cast<unsigned long long>(s.locks),
                static_cast<unsigned long long>(s.contended), s.lockwait,
                static_cast<unsigned long long>(s.workerwaits), s.idle,
                s.units ? static_cast<double>(s.inflight) / s.units : 0, s.maxinflight, s.visits, s.peakworkers,
                busy, stays ? busy / stays / wall : 0, least / wall, most / wall, s.reader, s.fillwait);
}

// The control alone at a thread count, REPEATS jobs into DST in turn; the
// peak working set is taken after the first.
int runthreads(const char* name, const std::string& src, const std::string& dst, int repeats, LONG threads) {
    bool compress;
    int level;
    if (!parsecase(name, compress, level)) return 2;
    Bench bench;
    if (!bench.open(threads)) return 1;
    std::vector<double> wall, host, job, ended;
    size_t peak = 0;
    for (int i = 0; i < repeats; ++i) {
        DeleteFileA(dst.c_str());
        ControlRun r;
        if (!bench.run(compress, src, dst, level, r)) {
            bench.close();
            return 1;
        }
        if (!peak) peak = peakworkingset();
        wall.push_back(r.wall);
        host.push_back(r.hostcpu);
        job.push_back(r.jobcpu);
        ended.push_back(r.job);
    }
    int32_t resolved = bench.resolvedthreads();
    // One more job, counted: where its time went.
    kelp::PipelineStats stats;
    ControlRun counted;
    DeleteFileA(dst.c_str());
    bool breakdown = bench.count(true, &stats) && bench.run(compress, src, dst, level, counted) &&
                     bench.count(false, &stats) && stats.units > 0;
    bench.close();
    if (breakdown) printbreakdown(name, threads, resolved, stats);
    std::printf("kelpbench threads case=%s threads=%ld resolved=%d runs=%zu in=%lld wall=%.4f wall_min=%.4f "
                "wall_max=%.4f job=%.4f host_cpu=%.3f job_cpu=%.3f out=%lld peak=%llu\n",
                name, static_cast<long>(threads), resolved, wall.size(), static_cast<long long>(sizeoffile(src)),
                median(wall), *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
                median(ended), sum(host), sum(job), static_cast<long long>(sizeoffile(dst)), static_cast<unsigned long long>(peak));
    return 0;
}

// One control job in a process of its own, for the peak working set.
int runpeak(const char* name, const std::string& src, const std::string& dst, LONG threads) {
    bool compress;
    int level;
    if (!parsecase(name, compress, level)) return 2;
    Bench bench;
    if (!bench.open(threads)) return 1;
    DeleteFileA(dst.c_str());
    ControlRun r;
    bool ok = bench.run(compress, src, dst, level, r);
    size_t peak = peakworkingset();
    bench.close();
    if (!ok) return 1;
    std::printf("kelpbench peak case=%s threads=%ld in=%lld peak=%llu\n", name, static_cast<long>(threads),
                static_cast<long long>(sizeoffile(src)), static_cast<unsigned long long>(peak));
    return 0;
}

// ---- many small files -----------------------------------------------------

constexpr int kManyLevel = 6;  // GNU gzip's default, which the script compares with

// The plain names of the files in dir, sorted.
std::vector<std::string> filesin(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

// The plain loop over every file, on one thread of its own; the wall time,
// or -1 when a file failed.
double plainmany(const std::vector<std::string>& srcs, const std::vector<std::string>& dsts) {
    struct Job {
        const std::vector<std::string>&srcs, &dsts;
        bool ok;
        static DWORD WINAPI run(LPVOID p) {
            Job* j = static_cast<Job*>(p);
            for (size_t i = 0; i < j->srcs.size() && j->ok; ++i) j->ok = plaincompress(j->srcs[i], j->dsts[i], kManyLevel);
            return 0;
        }
    } job{srcs, dsts, true};
    double t0 = seconds();
    HANDLE thread = CreateThread(nullptr, 0, Job::run, &job, 0, nullptr);
    if (!thread) return -1;
    WaitForSingleObject(thread, INFINITE);
    double wall = seconds() - t0;
    CloseHandle(thread);
    return job.ok ? wall : -1;
}

int runmany(const std::string& srcdir, const std::string& outdir, int repeats) {
    std::vector<std::string> names = filesin(srcdir);
    if (names.empty()) {
        std::fprintf(stderr, "kelpbench: no files in %s\n", srcdir.c_str());
        return 1;
    }
    std::vector<std::string> srcs, outcontrol, outplain;
    for (const std::string& n : names) {
        srcs.push_back(srcdir + "\\" + n);
        outcontrol.push_back(outdir + "\\" + n + ".control.gz");
        outplain.push_back(outdir + "\\" + n + ".plain.gz");
    }
    CreateDirectoryA(outdir.c_str(), nullptr);
    Bench bench;
    if (!bench.open(1)) return 1;
    std::vector<double> cwall, pwall, ratios;
    bool ok = true;
    for (int i = 0; i < repeats && ok; ++i) {
        for (int turn = 0; turn < 2 && ok; ++turn) {
            bool controlturn = (turn == 0) == (i % 2 == 0);
            const std::vector<std::string>& outs = controlturn ? outcontrol : outplain;
            for (const std::string& o : outs) DeleteFileA(o.c_str());
            if (controlturn) {
                double t0 = seconds();
                for (size_t k = 0; k < srcs.size() && ok; ++k) ok = bench.compressonly(srcs[k], outcontrol[k], kManyLevel);
                cwall.push_back(seconds() - t0);
            } else {
                double wall = plainmany(srcs, outplain);
                ok = wall >= 0;
                if (!ok) std::fprintf(stderr, "kelpbench: the plain loop failed in %s\n", srcdir.c_str());
                pwall.push_back(wall);
            }
        }
        if (ok) ratios.push_back(cwall.back() / pwall.back());
    }
    bench.close();
    if (!ok) return 1;
    size_t same = 0;
    long long in = 0;
    for (size_t k = 0; k < srcs.size(); ++k) {
        same += samebytes(outcontrol[k], outplain[k]) ? 1 : 0;
        in += sizeoffile(srcs[k]);
        DeleteFileA(outcontrol[k].c_str());
        DeleteFileA(outplain[k].c_str());
    }
    for (size_t i = 0; i < cwall.size(); ++i)
        std::printf("kelpbench-many-run count=%zu n=%zu control=%.4f plain=%.4f\n", srcs.size(), i, cwall[i],
                    pwall[i]);
    std::printf("kelpbench many count=%zu in=%lld runs=%zu control=%.4f control_min=%.4f control_max=%.4f "
                "plain=%.4f ratio=%.4f ratio_min=%.4f ratio_max=%.4f same=%zu\n",
                srcs.size(), in, cwall.size(), median(cwall), *std::min_element(cwall.begin(), cwall.end()),
                *std::max_element(cwall.begin(), cwall.end()), median(pwall), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                same);
    return 0;
}

// ---- several controls at once ---------------------------------------------

// One control for "together": created on this thread, its events counted.
struct Member {
    ComPtr<kelp::_KelpGzip2> ctl;
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    Events events;

    bool open(LONG threads) {
        ComPtr<IConnectionPointContainer> cpc;
        return SUCCEEDED(CoCreateInstance(kelp::CLSID_KelpGzip, nullptr, CLSCTX_INPROC_SERVER, kelp::IID__KelpGzip2,
                                          ctl.outv())) &&
               SUCCEEDED(ctl->QueryInterface(IID_IConnectionPointContainer, cpc.outv())) &&
               SUCCEEDED(cpc->FindConnectionPoint(kelp::DIID___KelpGzip, point.out())) &&
               SUCCEEDED(point->Advise(&events, &cookie)) && SUCCEEDED(ctl->put_Threads(threads));
    }
    bool start(const std::string& src, const std::string& dst) {
        kelp::UniqueBstr a(SysAllocString(widen(src).c_str())), b(SysAllocString(widen(dst).c_str()));
        events.number = -1;
        events.finishedat = 0;
        DeleteFileA(dst.c_str());
        VARIANT result;
        return SUCCEEDED(ctl->Compress(a.get(), b.get(), kManyLevel, &result));
    }
    ~Member() {
        if (point) point->Unadvise(cookie);
    }
};

// Starts every member's job at once and pumps until all have finished; the
// wall time, or -1 when one failed.
double together(std::vector<std::unique_ptr<Member>>& members, const std::vector<std::string>& srcs,
                const std::vector<std::string>& dsts) {
    double t0 = seconds();
    for (size_t i = 0; i < members.size(); ++i)
        if (!members[i]->start(srcs[i], dsts[i])) return -1;
    for (;;) {
        bool all = true;
        for (auto& m : members) all = all && m->events.finishedat > 0;
        if (all) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    double wall = seconds() - t0;
    for (auto& m : members)
        if (m->events.number != 0) return -1;
    return wall;
}

int runtogether(const std::string& src, const std::string& dir, int repeats, LONG threads) {
    constexpr int kParts = 4;
    CreateDirectoryA(dir.c_str(), nullptr);
    std::vector<std::string> parts, partsout;
    {
        std::string data;
        FILE* f = std::fopen(src.c_str(), "rb");
        if (!f) return 1;
        static char buf[1 << 16];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
        std::fclose(f);
        size_t each = data.size() / kParts;
        for (int i = 0; i < kParts; ++i) {
            parts.push_back(dir + "\\part" + std::to_string(i));
            partsout.push_back(parts.back() + ".gz");
            FILE* o = std::fopen(parts.back().c_str(), "wb");
            if (!o) return 1;
            std::fwrite(data.data() + i * each, 1, i + 1 == kParts ? data.size() - i * each : each, o);
            std::fclose(o);
        }
    }
    std::vector<std::unique_ptr<Member>> four, one;
    for (int i = 0; i < kParts; ++i) four.push_back(std::make_unique<Member>());
    one.push_back(std::make_unique<Member>());
    for (auto* set : {&four, &one})
        for (auto& m : *set)
            if (!m->open(threads)) return 1;
    std::vector<double> wfour, wone, ratios;
    for (int i = 0; i < repeats; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            bool fourturn = (turn == 0) == (i % 2 == 0);
            double w = fourturn ? together(four, parts, partsout) : together(one, {src}, {dir + "\\whole.gz"});
            if (w < 0) {
                std::fprintf(stderr, "kelpbench: a job failed\n");
                return 1;
            }
            (fourturn ? wfour : wone).push_back(w);
        }
        ratios.push_back(wfour.back() / wone.back());
    }
    for (const std::string& p : parts) DeleteFileA(p.c_str());
    for (const std::string& p : partsout) DeleteFileA(p.c_str());
    DeleteFileA((dir + "\\whole.gz").c_str());
    four.clear();
    one.clear();
    std::printf("kelpbench together threads=%ld in=%lld runs=%zu four=%.4f one=%.4f ratio=%.4f ratio_min=%.4f "
                "ratio_max=%.4f\n",
                static_cast<long>(threads), static_cast<long long>(sizeoffile(src)), wfour.size(), median(wfour),
                median(wone), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}

// The data methods on the first MIB of SRC held in memory, against the file
// job on the same bytes (DST.in to DST.gz) and the plain zlib loop in memory
// (one deflate and one inflate over the whole buffer), each the median of
// REPEATS; then 100,000 calls of 1 KiB each way, in microseconds per call.
int rundata(const std::string& src, const std::string& dst, size_t mib, int repeats, LONG threads) {
    std::string data = readall(src).substr(0, mib << 20);
    if (data.size() < (mib << 20)) {
        std::fprintf(stderr, "kelpbench: %s holds less than %zu MiB\n", src.c_str(), mib);
        return 1;
    }
    const std::string in = dst + ".in", gz = dst + ".gz";
    if (!writeall(in, data)) return 1;
    Bench bench;
    if (!bench.open(threads)) return 1;
    ComPtr<kelp::_KelpGzip3> ctl;
    if (FAILED(CoCreateInstance(kelp::CLSID_KelpGzip, nullptr, CLSCTX_INPROC_SERVER, kelp::IID__KelpGzip3,
                                ctl.outv())) ||
        FAILED(ctl->put_Threads(threads)))
        return 1;
    auto bytes = [](const char* p, size_t n) {
        VARIANT v;
        V_VT(&v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&v) = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
        void* d;
        SafeArrayAccessData(V_ARRAY(&v), &d);
        std::memcpy(d, p, n);
        SafeArrayUnaccessData(V_ARRAY(&v));
        return v;
    };
    VARIANT missing, level, whole = bytes(data.data(), data.size()), packed, unpacked;
    V_VT(&missing) = VT_ERROR, V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
    V_VT(&level) = VT_I4, V_I4(&level) = 6;
    VariantInit(&packed);
    VariantInit(&unpacked);
    std::vector<double> file, mem, plain, unmem, unplain;
    std::string plainout(data.size() + data.size() / 100 + 1024, '\0'), back(data.size(), '\0');
    bool ok = true, same = false;
    for (int i = 0; i < repeats && ok; ++i) {
        DeleteFileA(gz.c_str());
        double t0 = seconds();
        ok = bench.compressonly(in, gz, 6);
        file.push_back(seconds() - t0);
        VariantClear(&packed);
        t0 = seconds();
        ok = ok && SUCCEEDED(ctl->CompressData(whole, level, missing, &packed));
        mem.push_back(seconds() - t0);
        VariantClear(&unpacked);
        t0 = seconds();
        ok = ok && SUCCEEDED(ctl->UncompressData(packed, missing, missing, &unpacked));
        unmem.push_back(seconds() - t0);
        z_stream z{};
        t0 = seconds();
        deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(&data[0]);
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(&plainout[0]);
        z.avail_out = static_cast<uInt>(plainout.size());
        ok = ok && deflate(&z, Z_FINISH) == Z_STREAM_END;
        size_t plainlength = z.total_out;
        deflateEnd(&z);
        plain.push_back(seconds() - t0);
        z = z_stream{};
        t0 = seconds();
        inflateInit2(&z, 31);
        z.next_in = reinterpret_cast<Bytef*>(&plainout[0]);
        z.avail_in = static_cast<uInt>(plainlength);
        z.next_out = reinterpret_cast<Bytef*>(&back[0]);
        z.avail_out = static_cast<uInt>(back.size());
        ok = ok && inflate(&z, Z_FINISH) == Z_STREAM_END;
        inflateEnd(&z);
        unplain.push_back(seconds() - t0);
    }
    if (ok) {
        std::string file = readall(gz);
        void* p;
        SafeArrayAccessData(V_ARRAY(&packed), &p);
        same = file.size() == V_ARRAY(&packed)->rgsabound[0].cElements && std::memcmp(file.data(), p, file.size()) == 0;
        SafeArrayUnaccessData(V_ARRAY(&packed));
    }
    // Small calls: 1 KiB slices of the data, each compressed and read back.
    const int kCalls = 100000;
    const size_t kSlice = 1024;
    std::vector<VARIANT> slices;
    for (size_t at = 0; slices.size() < 256; at += 40 * kSlice) slices.push_back(bytes(data.data() + at, kSlice));
    std::vector<VARIANT> small(slices.size());
    for (VARIANT& v : small) VariantInit(&v);
    double t0 = seconds();
    for (int i = 0; i < kCalls && ok; ++i) {
        VARIANT& out = small[i % small.size()];
        VariantClear(&out);
        ok = SUCCEEDED(ctl->CompressData(slices[i % slices.size()], level, missing, &out));
    }
    double smallpack = (seconds() - t0) / kCalls * 1e6;
    VARIANT r;
    VariantInit(&r);
    t0 = seconds();
    for (int i = 0; i < kCalls && ok; ++i) {
        VariantClear(&r);
        ok = SUCCEEDED(ctl->UncompressData(small[i % small.size()], missing, missing, &r));
    }
    double smallunpack = (seconds() - t0) / kCalls * 1e6;
    // The plain zlib loop on the same slices: a deflate stream made, used and
    // ended per call, as each call of CompressData does.
    std::string tiny(2 * kSlice, '\0');
    t0 = seconds();
    for (int i = 0; i < kCalls && ok; ++i) {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        size_t at = (i % 256) * 40 * kSlice;
        z.next_in = reinterpret_cast<Bytef*>(&data[at]);
        z.avail_in = static_cast<uInt>(kSlice);
        z.next_out = reinterpret_cast<Bytef*>(&tiny[0]);
        z.avail_out = static_cast<uInt>(tiny.size());
        ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
        deflateEnd(&z);
    }
    double smallplain = (seconds() - t0) / kCalls * 1e6;
    for (VARIANT* v : {&whole, &packed, &unpacked, &r}) VariantClear(v);
    for (VARIANT& v : slices) VariantClear(&v);
    for (VARIANT& v : small) VariantClear(&v);
    bench.close();
    DeleteFileA(in.c_str());
    DeleteFileA(gz.c_str());
    if (!ok) {
        std::fprintf(stderr, "kelpbench: a data call failed\n");
        return 1;
    }
    std::printf("kelpbench data threads=%ld in=%zu runs=%zu file=%.4f data=%.4f plain=%.4f data_file=%.3f "
                "data_plain=%.3f same=%d unpack=%.4f plain_unpack=%.4f unpack_plain=%.3f small_pack_us=%.1f "
                "small_unpack_us=%.1f small_plain_pack_us=%.1f\n",
                static_cast<long>(threads), data.size(), mem.size(), median(file), median(mem), median(plain),
                median(mem) / median(file), median(mem) / median(plain), same ? 1 : 0, median(unmem),
                median(unplain), median(unmem) / median(unplain), smallpack, smallunpack, smallplain);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: kelpbench corpus FILE MIB [corpus|text|mixed]\n"
                 "       kelpbench case c1|c6|c9|d SRC DST REPEATS\n"
                 "       kelpbench peak c1|c6|c9|d SRC DST [THREADS]\n"
                 "       kelpbench many SRCDIR OUTDIR REPEATS\n"
                 "       kelpbench threads c1|c6|c9|d SRC DST REPEATS THREADS\n"
                 "       kelpbench together SRC DIR REPEATS THREADS\n"
                 "       kelpbench data SRC DST MIB REPEATS THREADS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "corpus") == 0)
        return makecorpus(argv[2], std::strtoull(argv[3], nullptr, 10), argc == 5 ? argv[4] : "corpus");
    bool iscase = argc == 6 && std::strcmp(argv[1], "case") == 0;
    bool ispeak = (argc == 5 || argc == 6) && std::strcmp(argv[1], "peak") == 0;
    bool ismany = argc == 5 && std::strcmp(argv[1], "many") == 0;
    bool isthreads = argc == 7 && std::strcmp(argv[1], "threads") == 0;
    bool istogether = argc == 6 && std::strcmp(argv[1], "together") == 0;
    bool isdata = argc == 7 && std::strcmp(argv[1], "data") == 0;
    if (!iscase && !ispeak && !ismany && !isthreads && !istogether && !isdata) return usage();
    CoInitialize(nullptr);
    int status = istogether ? runtogether(argv[2], argv[3], std::max(1, std::atoi(argv[4])), std::atol(argv[5]))
                 : isdata   ? rundata(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                                      std::max(1, std::atoi(argv[5])), std::atol(argv[6]))
                 : iscase  ? runcase(argv[2], argv[3], argv[4], std::max(1, std::atoi(argv[5])))
                 : ismany  ? runmany(argv[2], argv[3], std::max(1, std::atoi(argv[4])))
                 : ispeak  ? runpeak(argv[2], argv[3], argv[4], argc == 6 ? std::atol(argv[5]) : 1)
                           : runthreads(argv[2], argv[3], argv[4], std::max(1, std::atoi(argv[5])), std::atol(argv[6]));
    CoUninitialize();
    std::fflush(stdout);
    return status;
}
