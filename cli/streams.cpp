// Standard input and output: jobs of the control (CompressStream and
// UncompressStream) on streams of ours over the process's handles
// (handlestream.h), read and written as they go, with no temporary file.
// What a stream job wrote stays written: a job that fails part-way has
// passed on the output it had made, as gzip has, and the run's status says
// it failed.
#include "bar.h"
#include "gzipformat.h"
#include "handlestream.h"
#include "listing.h"
#include "naming.h"
#include "interrupt.h"
#include "jobmessages.h"
#include "raii.h"
#include "run.h"

using kelp::ComPtr;

namespace cli {

namespace {

// What -cv keeps of the first bytes written: room for the longest gzip
// header (an extra field of 65,535 bytes, a name and a comment).
constexpr size_t kHeadBytes = 1 << 17;

// A stream over a standard handle; null when none can be made.
ComPtr<HandleStream> standardstream(DWORD which) {
    ComPtr<HandleStream> s;
    *s.out() = HandleStream::create(GetStdHandle(which));
    return s;
}

// A side as the control takes it: the stream, or the path.
VARIANT sidevariant(const Side& side) {
    VARIANT v;
    VariantInit(&v);
    if (side.stream) {
        V_VT(&v) = VT_UNKNOWN;
        V_UNKNOWN(&v) = static_cast<IStream*>(side.stream.get());
        V_UNKNOWN(&v)->AddRef();
    } else {
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = SysAllocString(side.path.c_str());
    }
    return v;
}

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

// One job on standard output or input, and what its end says: shownin and
// shownout name the two sides in messages, with the words the engine's jobs
// are told in (a stream's failing HRESULT, which the control adds, is left
// out). Once standard output has failed (its reader gone, for one) no later
// job can write it: the run stops there, with one message.
bool Run::stream(const StreamWork& w, const std::wstring& shownin, const std::wstring& shownout) {
    Control* c = get();
    if (!c || nostreams) return false;
    ComPtr<kelp::_KelpGzip5> five;
    if (FAILED(c->ctl->QueryInterface(kelp::IID__KelpGzip5, five.outv()))) {
        report.error(L"the control takes no streams: kelpgzips150.ocx is older than kelpcli");
        nostreams = true;
        return false;
    }
    if ((w.in.path.empty() && !w.in.stream) || (w.out.path.empty() && !w.out.stream)) {
        report.error(shownin + L": " + kelp::kUnexpectedMessage);
        return false;
    }
    // The bar for a file's name only, as for a file job: standard input's
    // size is not known.
    bool bar = !w.in.stream && o.verbosity > 0 && isconsole(GetStdHandle(STD_ERROR_HANDLE));
    c->events.reset(shownin, bar);
    if (w.compress) five->put_StoreName(w.storename ? VARIANT_TRUE : VARIANT_FALSE);
    VARIANT source = sidevariant(w.in), destination = sidevariant(w.out), level, result;
    V_VT(&level) = VT_I4;
    V_I4(&level) = o.level;
    VariantInit(&result);
    HRESULT hr = w.compress ? five->CompressStream(source, destination, level, &result)
                            : five->UncompressStream(source, destination, &result);
    VariantClear(&source);
    VariantClear(&destination);
    VariantClear(&result);
    if (FAILED(hr)) {
        report.error(shownin + L": " + callerror(hr));
        return false;
    }
    // A refused start has raised its ErrorCode and Finished inside the call.
    bool ended = !c->events.started || followjob(*c, [&] {
        if (w.in.stream) w.in.stream->abort();
        if (w.out.stream) w.out.stream->abort();
    });
    if (!ended && bar) endbar(interrupted != 0);
    if (interrupted) {
        report.error(shownin + L": interrupted");
        return false;
    }
    LONG number = ended ? c->events.number : -1;
    if (number == kelp::JOB_OK) return true;
    const wchar_t* m = kelp::jobmessage(number);
    std::wstring text = m ? m : c->events.message.empty() ? kelp::kUnexpectedMessage : c->events.message;
    bool aboutoutput = kelp::aboutoutput(number);
    report.error((aboutoutput ? shownout : shownin) + L": " + text);
    if (aboutoutput && w.out.stream) outputfailed = true;
    return false;
}

// -c FILE and -dc FILE: the file, by its name, into standard output as the
// job goes.
// With -v, the stream counts what went through standard output (and keeps a
// compression's gzip header), and the ratio follows as gzip -v gives it (the
// deflate data's).
void Run::tostdout(const std::wstring& shown, const std::wstring& path) {
    StreamWork w;
    w.compress = !o.decompress;
    w.storename = o.name != 0;
    w.in.path = path;
    w.out.stream = standardstream(STD_OUTPUT_HANDLE);
    bool verbose = o.verbosity > 1;
    if (verbose && w.compress && w.out.stream) w.out.stream->keephead(kHeadBytes);
    if (!stream(w, shown, L"stdout") || !verbose) return;
    LONGLONG size = filesize(path), passed = static_cast<LONGLONG>(w.out.stream->written()), headerbytes = 0;
    if (w.compress) {
        headerbytes = headerandtrailer(w.out.stream->head().data(), w.out.stream->head().size());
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
    // Standard input has no name to store; its time is that of the file it
    // is (the stream's Stat).
    w.storename = o.name != 0;
    w.in.stream = standardstream(STD_INPUT_HANDLE);
    if (o.test) w.out.path = L"NUL";
    else w.out.stream = standardstream(STD_OUTPUT_HANDLE);
    if (stream(w, L"stdin", o.test ? L"NUL" : L"stdout") && o.test && o.verbosity > 1) writeerr(L"stdin:\t OK\n");
}

} // namespace cli
