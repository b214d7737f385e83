// Starting, running and ending a file job; the percentage; the file size.
// The order of the stores is explained at the top of state.h.
#include <windows.h>

#include <cstdio>

#include "state.h"

namespace engine {

namespace {

// Publishes the end of a job: its result, then finished, then busy cleared.
void endjob(int32_t result) {
    put(intret, result);
    put(finished, 1);
    put(busy, 0);
}

DWORD WINAPI jobthread(LPVOID) {
    int32_t result = get(jobkind) == KIND_COMPRESS ? compressfile(srcpath.c_str(), dstpath.c_str())
                                                   : uncompressfile(srcpath.c_str(), dstpath.c_str());
    endjob(result);
    return 0;
}

// Copies the staged paths into the job's own and starts the job thread. A
// thread that cannot be created ends the job at once with JOB_NO_THREAD, so
// no job is left showing that does not exist.
int32_t startjob(JobKind kind) {
    put(jobkind, kind);
    put(intret, 0);
    dstpath = stageddst;
    srcpath = stagedsrc;
    DWORD id;
    HANDLE thread = CreateThread(nullptr, 0, jobthread, nullptr, 0, &id);
    if (!thread) {
        endjob(JOB_NO_THREAD);
        return 0;
    }
    CloseHandle(thread);
    return 0;
}

} // namespace

// The start commands. Returns 0 once the job is started; returns 1 and
// touches nothing while another job is still busy.
int32_t startcommand(JobKind kind, const char* src, const char* dst) {
    int32_t idle = 0;
    if (!busy.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) return 1;
    stagedsrc = src ? src : "";
    stageddst = dst ? dst : "";
    return startjob(kind);
}

// Progress of the current or last job, 0 to 100: 100 / totalbytes first, then
// times donebytes, in double precision, truncated; anything above 100 (taken
// unsigned, so negatives too) is 100.
int32_t percentage() {
    int64_t total = totalbytes.load(std::memory_order_acquire);
    if (total == 0) return 0;
    double quotient = 100.0 / static_cast<double>(total);
    double value = quotient * static_cast<double>(donebytes.load(std::memory_order_acquire));
    int64_t truncated = static_cast<int64_t>(value);
    if (static_cast<uint64_t>(truncated) > 100) return 100;
    return static_cast<int32_t>(truncated);
}

// Size in bytes of the file at path, or 0 when it cannot be opened for reading.
int64_t filesize(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    int64_t size = 0;
    if (_fseeki64(f, 0, SEEK_END) == 0) size = _ftelli64(f);
    std::fclose(f);
    return size < 0 ? 0 : size;
}

// Looked at once per block: a paused job waits one pause interval and then
// stops if it was cancelled; otherwise it goes on with the block.
bool stoprequested() {
    if (get(paused) == 0) return false;
    Sleep(PAUSE_WAIT_MS);
    return get(cancelled) != 0;
}

} // namespace engine
