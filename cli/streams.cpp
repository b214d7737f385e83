// Standard input and output: jobs of the engine on the process's own
// handles, read and written as they go, with no temporary file (engine.h).
// What a stream job wrote stays written: a job that fails part-way has
// passed on the output it had made, as gzip has, and the run's status says
// it failed.
#include "engine.h"
#include "interrupt.h"
#include "jobmessages.h"
#include "raii.h"
#include "run.h"

namespace cli {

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
void Run::tostdout(const std::wstring& shown, const std::wstring& path) {
    StreamWork w;
    w.compress = !o.decompress;
    w.storename = o.name != 0;
    w.in.path = path;
    w.out.handle = GetStdHandle(STD_OUTPUT_HANDLE);
    stream(w, shown, L"stdout");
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
