// kelpcli: a command-line gzip that drives the registered KelpGzip control.
//
//   kelpcli [OPTION]... [FILE]...
//
// Every FILE is compressed to FILE.gz (with -d, FILE.gz is decompressed to
// FILE), one job after another through one control created by its ProgID.
// As with gzip, the input is removed once its job has ended well, unless -k
// or -c; an existing output is never overwritten without -f or a yes typed
// on the console, and is replaced only by a job that ended well; messages go
// to standard error and name the file they are about; the exit status is 0
// for success, 1 when any file failed and 2 when there were only warnings.
//
// The files, by concern: options.cpp (the table of options, the parser and
// --help), arguments.cpp (the command line and its wildcards), naming.cpp
// (suffixes, stored names, paths), job.cpp (one job of the control and what
// its end may do to the files: the replace rule), filejob.cpp (a file to a
// file beside it), streams.cpp (standard input and output, as the control's
// stream jobs), handlestream.cpp (the streams over the process's handles),
// listing.cpp (-l, read without the control), control.cpp (the
// control and its events), bar.cpp (the console's progress bar),
// interrupt.cpp (Ctrl+C), console.cpp (messages and the exit status), and
// gzipformat.cpp (gzip's format, shared with the control and its engine).
//
// -t decompresses into the null device and writes nothing.
//
// Windows leaves wildcards to the program: the raw command line is split as
// the C runtime splits it, and a FILE with * or ? outside quotes is replaced
// by the names it matches, sorted; one that matches nothing stays as it is
// and is then reported as a missing file.
//
// Ctrl+C (or Ctrl+Break) cancels the running job through the control, keeps
// its input, removes its partial output (an old output stays as it was) and
// ends the run with status 1.
#include <windows.h>

#include <algorithm>

#include "interrupt.h"
#include "run.h"

using namespace cli;

int wmain(int, wchar_t**) {
    Run run;
    Options& o = run.o;
    int exitstatus = kOk;
    if (parse(splitcommandline(GetCommandLineW()), o, exitstatus) == Parsed::Exit) return exitstatus;
    run.suffixes = knownsuffixes(o);
    run.report.verbosity = o.verbosity;
    if (o.files.empty()) o.files.push_back(L"-");

    // As gzip: compressed data goes to a console, or comes from one, only
    // with -f. Unlike gzip, -c FILE is held to it as well.
    bool readsstdin = std::find(o.files.begin(), o.files.end(), L"-") != o.files.end();
    bool writesstdout = !o.list && !o.test && (o.tostdout || readsstdin);
    if (!o.force && !o.decompress && writesstdout && isconsole(GetStdHandle(STD_OUTPUT_HANDLE))) {
        writeerr(L"kelpcli: compressed data not written to a console. Use -f to force compression.\n"
                 L"For help, type: kelpcli -h\n");
        return kError;
    }
    if (!o.force && !o.list && readsstdin && (o.decompress || o.test) && isconsole(GetStdHandle(STD_INPUT_HANDLE))) {
        writeerr(L"kelpcli: compressed data not read from a console. Use -f to force decompression.\n"
                 L"For help, type: kelpcli -h\n");
        return kError;
    }

    catchinterrupts();
    if (FAILED(CoInitialize(nullptr))) {
        writeerr(L"kelpcli: COM cannot be initialised\n");
        return kError;
    }
    for (const std::wstring& f : o.files) {
        if (interrupted || run.nocontrol || run.outputfailed) break;
        run.file(f);
    }
    if (o.list && o.files.size() > 1 && o.verbosity > 0 && run.listing.headed)
        listline(o, run.listing, L"(totals)", nullptr, run.listing.packed, run.listing.plain,
                 run.listing.headerbytes);
    run.control.reset();
    CoUninitialize();
    if (interrupted) run.report.status = kError;
    return run.report.status;
}
