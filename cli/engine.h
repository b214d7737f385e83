// The control's engine, driven directly for the jobs on standard input and
// output: the control reads and writes files by their names, while the
// engine's own jobs also take open handles (the engine protocol in
// docs\reference.md). The control loads its engine into this process on the
// first information method; kelpcli finds it there by its entry and holds
// a reference of its own to it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "engine_protocol.h"
#include "raii.h"

namespace cli {

struct Control;

// One side of a stream job: a path, or an open handle of this process.
struct Side {
    std::wstring path;
    HANDLE handle = nullptr;
};

// What a stream job is to do.
struct StreamWork {
    bool compress = true;
    Side in, out;
    LONG level = 6;
    LONG threads = 0;
    bool storename = false;  // compression: the source's name and time (a handle: its time only)
    bool bar = false;        // draw the progress bar (a path source, whose size is known)
    std::wstring shown;      // the bar's name
};

// How a stream job ended.
struct StreamEnd {
    bool ran = false;         // the engine took the job
    int32_t result = -1;      // its JobResult
    bool readerror = false;   // damaged or cut-short data
    bool interrupted = false; // Ctrl+C came while it ran
};

class EngineJobs {
public:
    EngineJobs() = default;
    ~EngineJobs();
    EngineJobs(const EngineJobs&) = delete;
    EngineJobs& operator=(const EngineJobs&) = delete;

    // Has c load its engine and finds it in this process; false when it is
    // not there (a control without one that takes handles).
    bool find(Control& c);
    // Runs work to its end, dispatching this thread's messages meanwhile;
    // Ctrl+C cancels it.
    StreamEnd run(const StreamWork& work);

private:
    int32_t call(const char* word, UINT_PTR a = 0, UINT_PTR b = 0) const {
        return kelp::callengine(entry_, word, a, b, 0);
    }

    kelp::UniqueModule module_;
    FARPROC entry_ = nullptr;
    int32_t job_ = 0;
    HWND window_ = nullptr;  // message-only: where the job posts its end
};

} // namespace cli
