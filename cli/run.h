// A run of kelpcli: the options, the one control every job goes through
// (created for the first job), and what is done for each FILE.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "control.h"
#include "job.h"
#include "listing.h"
#include "naming.h"
#include "options.h"

namespace cli {

struct Run {
    Options o;
    std::vector<Suffix> suffixes;
    Report report;
    std::unique_ptr<Control> control;
    bool nocontrol = false;  // creating it failed: no further job can run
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
    // named: a file's name and time may go into the header (not stdin's).
    void tostdout(const std::wstring& shown, const std::wstring& path, bool named = true);
    void inplace(const std::wstring& name, const std::wstring& in);

private:
    bool outputname(const std::wstring& name, const std::wstring& in, std::wstring& outname, double& mtime);
    void roundtrip(const std::wstring& name, const std::wstring& in, const Job& j);
    void summary(const std::wstring& name, const Job& j, LONGLONG insize);
};

} // namespace cli
