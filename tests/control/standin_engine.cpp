// A stand-in for the engine, built only for the control's tests. Deployed
// where the control looks for its engine, it answers the words the control
// sends as the engine's contract says, but from a script: the percentages a
// job reports, one per poll, and the result and read error it ends with.
// That reaches what the real engine cannot be made to give on demand: exact
// percentages near the end, equal percentages across jobs, and every result
// number, known or not.
#include <windows.h>

#include <cstring>
#include <vector>

#include "engine_protocol.h"

namespace {

namespace cmd = kelp::cmd;

struct Job {
    std::vector<int> percents;
    int result = 0;
    int readerror = 0;
};

// The control calls from its own thread only, and the test from the same
// one: no lock.
Job next;      // the job the next start runs
Job current;   // the job running or last run
size_t polled = 0;
int busy = 0, finished = 0;

bool is(const char* word, const char* name) { return std::strcmp(word, name) == 0; }

} // namespace

// The script for the next job started: count percentages, answered one per
// poll, then the end with result and readerror.
extern "C" __declspec(dllexport) void standin_nextjob(const int* percents, int count, int result, int readerror) {
    next.percents.assign(percents, percents + count);
    next.result = result;
    next.readerror = readerror;
}

// A job ends at the first poll of finished after its last percentage has
// been answered, and publishes its end there.
extern "C" __declspec(dllexport) LRESULT CALLBACK interface1(const char* word, UINT_PTR slot2, UINT_PTR, LONG_PTR);
extern "C" __declspec(dllexport) LRESULT CALLBACK interface1(const char* word, UINT_PTR slot2, UINT_PTR, LONG_PTR) {
    if (!word) return 0;
    if (is(word, cmd::status)) return busy;
    if (is(word, cmd::compressionlevel)) return slot2 > 9 ? 1 : 0;
    // Every count is taken, and none is kept: the scripted jobs run no workers.
    if (is(word, cmd::compressionthreads) || is(word, cmd::getcompressionthreads)) return 0;
    if (is(word, cmd::setfinished)) {
        finished = static_cast<int>(slot2);
        return 0;
    }
    // One job of the caller's own, handle 1, scripted like the default one:
    // each query is one poll.
    if (is(word, cmd::jobopen)) return 1;
    if (is(word, cmd::jobclose) || is(word, cmd::jobpause) || is(word, cmd::jobresume) || is(word, cmd::jobcancel))
        return 0;
    if (is(word, cmd::jobquery)) {
        auto* status = reinterpret_cast<kelp::JobStatus*>(slot2);
        status->finished = static_cast<int32_t>(interface1(cmd::getfinished, 0, 0, 0));
        status->busy = busy;
        status->result = static_cast<int32_t>(interface1(cmd::getintret, 0, 0, 0));
        status->readerror = status->finished ? current.readerror : 0;
        status->cancelled = 0;
        status->percentage = status->finished ? 100 : static_cast<int32_t>(interface1(cmd::getporcentagem, 0, 0, 0));
        return 0;
    }
    if (is(word, cmd::jobstart)) finished = 0;
    if (is(word, cmd::compress) || is(word, cmd::uncompress) || is(word, cmd::compressw) ||
        is(word, cmd::uncompressw) || is(word, cmd::jobstart)) {
        if (busy) return 1;
        current = next;
        next = Job();
        polled = 0;
        busy = 1;
        return 0;
    }
    // Accepted, and nothing is ever posted: a job here ends only at a poll of
    // finished, which a tick makes already.
    if (is(word, cmd::notifywindow)) return 0;
    // No job thread to wait for: gone at once.
    if (is(word, cmd::waitjobthread)) return 0;
    if (is(word, cmd::getfinished)) {
        if (busy && polled >= current.percents.size()) {
            finished = 1;
            busy = 0;
        }
        return finished;
    }
    if (is(word, cmd::getporcentagem)) {
        if (current.percents.empty()) return 0;
        size_t at = polled < current.percents.size() ? polled++ : current.percents.size() - 1;
        return current.percents[at];
    }
    if (is(word, cmd::readerror)) return current.readerror;
    if (is(word, cmd::getintret)) return busy ? 0 : current.result;
    return 0;
}
