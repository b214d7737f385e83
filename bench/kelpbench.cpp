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
//   kelpbench data SRC DST MIB REPEATS THREADS      the data methods
//   kelpbench streams SRC DST MIB REPEATS THREADS   the stream jobs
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
// "data" runs the data methods on SRC's first MIB MiB against the file job
// and a plain zlib loop (data.cpp); "streams" runs CompressStream and
// UncompressStream on them over memory streams and over file streams against
// Compress and Uncompress, at THREADS, the ways in turn REPEATS times, and
// prints the median wall times and the medians of each round's ratio to the
// file job's (streamjobs.cpp).
//
// The engine's own figures ("resolved", the breakdown) need the engine the
// control has loaded, which the control tells through its hidden
// EngineModule property; with a control that does not, they are left out.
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: kelpbench corpus FILE MIB [corpus|text|mixed]\n"
                 "       kelpbench case c1|c6|c9|d SRC DST REPEATS\n"
                 "       kelpbench peak c1|c6|c9|d SRC DST [THREADS]\n"
                 "       kelpbench many SRCDIR OUTDIR REPEATS\n"
                 "       kelpbench threads c1|c6|c9|d SRC DST REPEATS THREADS\n"
                 "       kelpbench together SRC DIR REPEATS THREADS\n"
                 "       kelpbench data SRC DST MIB REPEATS THREADS\n"
                 "       kelpbench streams SRC DST MIB REPEATS THREADS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using namespace bench;
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "corpus") == 0)
        return makecorpus(argv[2], std::strtoull(argv[3], nullptr, 10), argc == 5 ? argv[4] : "corpus");
    bool iscase = argc == 6 && std::strcmp(argv[1], "case") == 0;
    bool ispeak = (argc == 5 || argc == 6) && std::strcmp(argv[1], "peak") == 0;
    bool ismany = argc == 5 && std::strcmp(argv[1], "many") == 0;
    bool isthreads = argc == 7 && std::strcmp(argv[1], "threads") == 0;
    bool istogether = argc == 6 && std::strcmp(argv[1], "together") == 0;
    bool isdata = argc == 7 && std::strcmp(argv[1], "data") == 0;
    bool isstreams = argc == 7 && std::strcmp(argv[1], "streams") == 0;
    if (!iscase && !ispeak && !ismany && !isthreads && !istogether && !isdata && !isstreams) return usage();
    CoInitialize(nullptr);
    int status = istogether ? runtogether(argv[2], argv[3], std::max(1, std::atoi(argv[4])), std::atol(argv[5]))
                 : isdata   ? rundata(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                                      std::max(1, std::atoi(argv[5])), std::atol(argv[6]))
                 : isstreams ? runstreams(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                                          std::max(1, std::atoi(argv[5])), std::atol(argv[6]))
                 : iscase  ? runcase(argv[2], argv[3], argv[4], std::max(1, std::atoi(argv[5])))
                 : ismany  ? runmany(argv[2], argv[3], std::max(1, std::atoi(argv[4])))
                 : ispeak  ? runpeak(argv[2], argv[3], argv[4], argc == 6 ? std::atol(argv[5]) : 1)
                           : runthreads(argv[2], argv[3], argv[4], std::max(1, std::atoi(argv[5])), std::atol(argv[6]));
    CoUninitialize();
    std::fflush(stdout);
    return status;
}

