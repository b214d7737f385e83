// The engine's exports: the command entry interface1, the two setters and the
// module's entry point.
//
// interface1 has the shape and calling convention of a window procedure so
// that a caller can reach it through CallWindowProcA: the command word comes
// in the window-handle place, slots 2 to 4 in the message and parameter
// places. Slots that carry an address are pointer-wide.
#include <windows.h>
#include <zlib.h>

#include <cstring>

#include "cpu/cpuinfo.h"
#include "data/data.h"
#include "jobs/jobs.h"
#include "parallel/pipeline.h"
#include "parallel/pool.h"
#include "reading/reading.h"
#include "writing/writing.h"

using namespace engine;

namespace {

typedef int32_t (*Command)(UINT_PTR slot2, UINT_PTR slot3);
// The one command that also reads slot 4.
typedef int32_t (*Command3)(UINT_PTR slot2, UINT_PTR slot3, LONG_PTR slot4);

const char* text(UINT_PTR slot) { return reinterpret_cast<const char*>(slot); }
const wchar_t* wide(UINT_PTR slot) { return reinterpret_cast<const wchar_t*>(slot); }
char* buffer(UINT_PTR slot) { return reinterpret_cast<char*>(slot); }

// Copies a text with its terminating zero to the start of the caller's buffer;
// the bytes behind the zero stay as they were.
int32_t copytext(UINT_PTR slot, const char* s) {
    std::memcpy(buffer(slot), s, std::strlen(s) + 1);
    return 0;
}

int32_t copyknown(UINT_PTR slot, const char* s) { return copytext(slot, *s ? s : "Unavailable"); }

int32_t storelevel(UINT_PTR value) {
    if (!validlevel(static_cast<int32_t>(value))) return 1;
    state.level.put(static_cast<int32_t>(value));
    return 0;
}

// The thread count is refused while the default job runs, like a start, so
// that what "getcompressionthreads" answers is what its next run uses.
int32_t storethreads(UINT_PTR value) {
    if (static_cast<uint32_t>(value) > static_cast<uint32_t>(kMaxThreads) || defaultjob.busy.get() != 0) return 1;
    state.threads.put(static_cast<int32_t>(value));
    return 0;
}

int32_t docompress(UINT_PTR a, UINT_PTR b) { return startcommand(KIND_COMPRESS, text(a), text(b)); }
int32_t douncompress(UINT_PTR a, UINT_PTR b) { return startcommand(KIND_UNCOMPRESS, text(a), text(b)); }
int32_t docompressw(UINT_PTR a, UINT_PTR b) { return startcommandw(KIND_COMPRESS, wide(a), wide(b)); }
int32_t douncompressw(UINT_PTR a, UINT_PTR b) { return startcommandw(KIND_UNCOMPRESS, wide(a), wide(b)); }
int32_t dosetfinished(UINT_PTR a, UINT_PTR) { defaultjob.finished.put(static_cast<int32_t>(a)); return 0; }
int32_t dogetfinished(UINT_PTR, UINT_PTR) { return defaultjob.finished.get(); }
int32_t dopercentage(UINT_PTR, UINT_PTR) { return percentage(defaultjob); }
int32_t dopause(UINT_PTR, UINT_PTR) { defaultjob.paused.put(1); return 0; }
int32_t doresume(UINT_PTR, UINT_PTR) { defaultjob.paused.put(0); return 0; }
int32_t docancel(UINT_PTR, UINT_PTR) { defaultjob.paused.put(1); defaultjob.cancelled.put(1); return 0; }
int32_t dogetintret(UINT_PTR, UINT_PTR) { return defaultjob.intret.get(); }
int32_t dolevel(UINT_PTR a, UINT_PTR) { return storelevel(a); }
int32_t dostatus(UINT_PTR, UINT_PTR) { return defaultjob.busy.get(); }
int32_t docpuspeed(UINT_PTR a, UINT_PTR) { return copytext(a, speedtext()); }
int32_t dovendor(UINT_PTR a, UINT_PTR) { return copyknown(a, vendortext()); }
int32_t dobrand(UINT_PTR a, UINT_PTR) { return copyknown(a, brandtext()); }
int32_t doreaderror(UINT_PTR, UINT_PTR) { return defaultjob.readerror.get(); }
int32_t dojobcancelled(UINT_PTR, UINT_PTR) { return defaultjob.stopped.get(); }
int32_t dosourcelen(UINT_PTR a, UINT_PTR) { state.sourcelen.put(static_cast<int32_t>(a)); return 0; }
int32_t dogetdestlen(UINT_PTR, UINT_PTR) { return state.destlen.get(); }
int32_t dostringcompress(UINT_PTR a, UINT_PTR b) {
    return stringcompress(reinterpret_cast<const void*>(a), reinterpret_cast<void*>(b));
}
int32_t dodestlen(UINT_PTR a, UINT_PTR) { state.destlen.put(static_cast<int32_t>(a)); return 0; }
int32_t dostringuncompress(UINT_PTR a, UINT_PTR b) {
    return stringuncompress(reinterpret_cast<const void*>(a), reinterpret_cast<void*>(b));
}
int32_t dothreads(UINT_PTR a, UINT_PTR) { return storethreads(a); }
int32_t dogetthreads(UINT_PTR, UINT_PTR) { return resolvethreads(state.threads.get()); }
int32_t doversion(UINT_PTR a, UINT_PTR) { return copytext(a, zlibVersion()); }
DataRequest* request(UINT_PTR slot) { return reinterpret_cast<DataRequest*>(slot); }
int32_t docompressdata(UINT_PTR a, UINT_PTR) { return compressdata(request(a)); }
int32_t douncompressdata(UINT_PTR a, UINT_PTR) { return uncompressdata(request(a)); }
int32_t dofreedata(UINT_PTR a, UINT_PTR) { return freedata(reinterpret_cast<void*>(a)); }
int32_t dostats(UINT_PTR a, UINT_PTR b) { return pipelinestats(reinterpret_cast<PipelineStats*>(a), b != 0); }
int32_t donotify(UINT_PTR a, UINT_PTR b, LONG_PTR c) { return notifywindow(a, b, c); }
int32_t dowaitthread(UINT_PTR a, UINT_PTR) { return waitjobthread(static_cast<uint32_t>(a)); }
// The job words: a handle is a 32-bit number in slot 3, a request or status
// block's address in slot 2.
int32_t handle(UINT_PTR slot) { return static_cast<int32_t>(slot); }
int32_t dojobopen(UINT_PTR, UINT_PTR) { return jobopen(); }
int32_t dojobstart(UINT_PTR a, UINT_PTR b) { return jobstart(reinterpret_cast<const JobRequest*>(a), handle(b)); }
int32_t dojobquery(UINT_PTR a, UINT_PTR b) { return jobquery(reinterpret_cast<JobStatus*>(a), handle(b)); }
int32_t dojobpause(UINT_PTR, UINT_PTR b) { return jobpause(handle(b)); }
int32_t dojobresume(UINT_PTR, UINT_PTR b) { return jobresume(handle(b)); }
int32_t dojobcancel(UINT_PTR, UINT_PTR b) { return jobcancel(handle(b)); }
int32_t dojobclose(UINT_PTR, UINT_PTR b) { return jobclose(handle(b)); }

struct Entry {
    const char* word;
    Command run;
    Command3 run3 = nullptr;  // instead of run
};

// Tried in this order; matching is exact, so the order decides nothing.
const Entry commands[] = {
    {cmd::netcompress, docompress},
    {cmd::compress, docompress},
    {cmd::netuncompress, douncompress},
    {cmd::uncompress, douncompress},
    {cmd::compressw, docompressw},
    {cmd::uncompressw, douncompressw},
    {cmd::setfinished, dosetfinished},
    {cmd::getfinished, dogetfinished},
    {cmd::getporcentagem, dopercentage},
    {cmd::pause, dopause},
    {cmd::resume, doresume},
    {cmd::cancel, docancel},
    {cmd::getintret, dogetintret},
    {cmd::compressionlevel, dolevel},
    {cmd::status, dostatus},
    {cmd::cpuspeed, docpuspeed},
    {cmd::getcpuname, dovendor},
    {cmd::getbrandstring, dobrand},
    {cmd::readerror, doreaderror},
    {cmd::stringcompresslen, dosourcelen},
    {cmd::stringcompresslen2, dogetdestlen},
    {cmd::stringcompress, dostringcompress},
    {cmd::sourcelen, dosourcelen},
    {cmd::destlen, dodestlen},
    {cmd::stringuncompress, dostringuncompress},
    {cmd::myversion, doversion},
    {cmd::notifywindow, nullptr, donotify},
    {cmd::waitjobthread, dowaitthread},
    {cmd::compressionthreads, dothreads},
    {cmd::getcompressionthreads, dogetthreads},
    {cmd::jobcancelled, dojobcancelled},
    {cmd::jobopen, dojobopen},
    {cmd::jobstart, dojobstart},
    {cmd::jobquery, dojobquery},
    {cmd::jobpause, dojobpause},
    {cmd::jobresume, dojobresume},
    {cmd::jobcancel, dojobcancel},
    {cmd::jobclose, dojobclose},
    {cmd::compressdata, docompressdata},
    {cmd::uncompressdata, douncompressdata},
    {cmd::freedata, dofreedata},
    {cmd::pipelinestats, dostats},
};

} // namespace

// The runner's transforms, one for each kind of job.
namespace engine {
const Transforms transforms = {compressfile, uncompressfile};
}

// Runs the command named by the zero-terminated word in slot 1 with slots 2
// and 3 as its arguments (slot 4 is read by "notifywindow" only). Returns the
// command's result; an unknown word does nothing and returns 0.
extern "C" __declspec(dllexport) LRESULT CALLBACK interface1(const char* word, UINT_PTR slot2, UINT_PTR slot3,
                                                             LONG_PTR slot4) {
    if (!word) return 0;
    for (const Entry& e : commands)
        if (std::strcmp(word, e.word) == 0) return e.run3 ? e.run3(slot2, slot3, slot4) : e.run(slot2, slot3);
    return 0;
}

// Stores a level of 0 to 9 (compared unsigned) and returns it; returns 10 and
// keeps the level for anything else.
extern "C" __declspec(dllexport) int32_t WINAPI complevel(int32_t value) {
    return storelevel(static_cast<uint32_t>(value)) == 0 ? value : 10;
}

// Stores any value in finished; returns 0.
extern "C" __declspec(dllexport) int32_t WINAPI setfim(int32_t value) {
    defaultjob.finished.put(value);
    return 0;
}

// One debugger line per notification. Every job thread and pool worker
// holds its own reference, so the module is never unloaded under one; an
// unload while the process goes on closes the handles kept of those that
// have left (at
// process exit nothing is torn down: other threads may have been stopped
// holding any lock).
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH: OutputDebugStringA("DLL_PROCESS_ATTACH \n"); break;
    case DLL_THREAD_ATTACH: OutputDebugStringA("DLL_THREAD_ATTACH \n"); break;
    case DLL_THREAD_DETACH: OutputDebugStringA("DLL_THREAD_DETACH \n"); break;
    case DLL_PROCESS_DETACH:
        OutputDebugStringA("DLL_PROCESS_DETACH \n");
        if (!reserved) {
            forgetthreads();
            dropworkers();
            dropstreams();
        }
        break;
    }
    return TRUE;
}
