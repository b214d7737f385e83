// The control driver: the registered control, its events, the engine it
// loaded and the watch for a job's end, for every table that runs jobs.
#pragma once

#include "bench.h"

namespace bench {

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

// The engine the control has loaded, for the figures only the engine keeps
// (the thread count it resolves, its pipelines' counts). The benchmark does
// not look for the engine in the process: the control tells its module
// through its hidden EngineModule property (a whole number in a Variant, 0
// before it has loaded one). A control without that property leaves those
// figures out.
class Engine {
public:
    bool find(IUnknown* control) {
        ComPtr<IDispatch> disp;
        DISPID id;
        LPOLESTR name = const_cast<LPOLESTR>(L"EngineModule");
        if (FAILED(control->QueryInterface(IID_IDispatch, disp.outv())) ||
            disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id) != S_OK)
            return false;
        DISPPARAMS none = {};
        VARIANT v;
        VariantInit(&v);
        if (FAILED(disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)) ||
            FAILED(VariantChangeType(&v, &v, 0, VT_I8)))
            return false;
        // A 32-bit handle may come as a negative Long: its bits are the handle.
        HMODULE m = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(V_I8(&v)));
        FARPROC e = m ? GetProcAddress(m, kelp::kEntryName) : nullptr;
        HMODULE held = nullptr;
        // A reference of our own, so that the module outlives the control.
        if (!e || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(e), &held))
            return false;
        module_.reset(held);
        entry_ = e;
        return true;
    }
    bool found() const { return entry_ != nullptr; }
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
        // pay for it.
        kelp::UniqueBstr version;
        ctl_->ZlibVersion(version.out());
        engine_.find(ctl_.get());
        ctl5_.reset();
        ctl_->QueryInterface(kelp::IID__KelpGzip5, ctl5_.outv());
        watch_ = std::make_unique<EndWatch>();
        threads_ = threads;
        return true;
    }
    // The thread count the engine resolves the control's for, asked through
    // the engine's shared job, which resolves the same way; -1 when the
    // control does not tell its engine.
    int32_t resolvedthreads() const {
        if (!engine_.found()) {
            std::fprintf(stderr, "kelpbench: the control does not tell its engine: no resolved count, no breakdown\n");
            return -1;
        }
        engine_.call(cmd::compressionthreads, static_cast<UINT_PTR>(threads_));
        return engine_.call(cmd::getcompressionthreads);
    }
    // Counting of the engine's pipelines on or off; the last counted one's
    // figures into *stats.
    bool count(bool on, kelp::PipelineStats* stats) const {
        *stats = kelp::PipelineStats{};
        stats->size = sizeof *stats;
        return engine_.found() && engine_.call(cmd::pipelinestats, reinterpret_cast<UINT_PTR>(stats), on ? 1 : 0) == 0;
    }
    void close() {
        watch_.reset();
        if (point_) point_->Unadvise(cookie_);
        point_.reset();
        ctl5_.reset();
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

    // One Compress or Uncompress through the control and nothing else: the
    // call, with WaitExecution set, returns after the job's Finished.
    bool filejob(bool compress, const std::string& src, const std::string& dst, int level) {
        kelp::UniqueBstr a(SysAllocString(widen(src).c_str())), b(SysAllocString(widen(dst).c_str()));
        events_.number = -1;
        VARIANT result;
        HRESULT hr = compress ? ctl_->Compress(a.get(), b.get(), level, &result)
                              : ctl_->Uncompress(a.get(), b.get(), &result);
        if (SUCCEEDED(hr) && events_.number == 0) return true;
        std::fprintf(stderr, "kelpbench: the control failed on %s (0x%08lx, error %ld)\n", src.c_str(),
                     static_cast<unsigned long>(hr), static_cast<long>(events_.number));
        return false;
    }

    // One CompressStream or UncompressStream, WaitExecution set: the call
    // returns after the job's Finished, dispatching this thread's messages
    // (which serve a stream that is not free-threaded). False (reported)
    // when the control has no stream jobs or reported an error.
    bool runstream(bool compress, const VARIANT& src, const VARIANT& dst, int level) {
        if (!ctl5_) {
            std::fprintf(stderr, "kelpbench: the control has no CompressStream\n");
            return false;
        }
        events_.number = -1;
        VARIANT l, result;
        V_VT(&l) = VT_I4;
        V_I4(&l) = level;
        VariantInit(&result);
        HRESULT hr = compress ? ctl5_->CompressStream(src, dst, l, &result) : ctl5_->UncompressStream(src, dst, &result);
        VariantClear(&result);
        if (SUCCEEDED(hr) && events_.number == 0) return true;
        std::fprintf(stderr, "kelpbench: the control failed on a stream job (0x%08lx, error %ld)\n",
                     static_cast<unsigned long>(hr), static_cast<long>(events_.number));
        return false;
    }

private:
    ComPtr<kelp::_KelpGzip2> ctl_;
    ComPtr<kelp::_KelpGzip5> ctl5_;
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    Events events_;
    Engine engine_;
    std::unique_ptr<EndWatch> watch_;
    LONG threads_ = 1;
};

} // namespace bench
