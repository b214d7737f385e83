// A run of kelpcli: the options, the one control every job goes through
// (created for the first job), and what is done for each FILE.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "control.h"
#include "handlestream.h"
#include "job.h"
#include "listing.h"
#include "naming.h"
#include "options.h"

namespace cli {

// One side of a stream job: a path, or a stream over a standard handle.
struct Side {
    std::wstring path;
    kelp::ComPtr<HandleStream> stream;
};

// What a stream job is to do.
struct StreamWork {
    bool compress = true;
    Side in, out;
    bool storename = false;  // compression: the source's name and time (a stream: its time only)
};

struct Run {
    Options o;
    std::vector<Suffix> suffixes;
    Report report;
    std::unique_ptr<Control> control;
    bool nocontrol = false;  // creating it failed: no further job can run
    bool nostreams = false;  // the control has no stream jobs: no later one is tried
    bool outputfailed = false;  // standard output refused a job's data: no later job can write it
    Listing listing;

    // The control, created for the first job; null when it cannot be had.
    Control* get();
    // Runs a job to its end through finishjob(); false when it did not end
    // well or no control could be had.
    bool job(const Job& j, const std::wstring& barname);
    // gzip names a skipped file only when it is not recursing, or with -v.
    bool tellskip() const { return o.verbosity > 1 || (!o.recursive && o.verbosity > 0); }

    // A FILE argument, or an entry of a folder with -r.
    void file(const std::wstring& given);
    void folder(const std::wstring& name);

    // Each in the file of its concern: listing.cpp, streams.cpp, filejob.cpp.
    void list(const std::wstring& shown, const std::wstring& path);
    void listed(const std::wstring& name, const GzipFacts& g);
    void test(const std::wstring& shown, const std::wstring& path);
    void fromstdin();
    void tostdout(const std::wstring& shown, const std::wstring& path);
    void inplace(const std::wstring& name, const std::wstring& in);

private:
    bool stream(const StreamWork& w, const std::wstring& shownin, const std::wstring& shownout);
    bool outputname(const std::wstring& name, const std::wstring& in, std::wstring& outname, double& mtime);
    void roundtrip(const std::wstring& name, const std::wstring& in, const Job& j);
    void summary(const std::wstring& name, const Job& j, LONGLONG insize, LONGLONG headerbytes);
};

} // namespace cli
