// What the benchmark's pieces share: the measures and the files
// (measure.cpp), the corpus (corpus.cpp), the plain loop (plainloop.cpp),
// the control driver (control.h) and the tables, a file each (jobs.cpp,
// many.cpp, together.cpp, data.cpp), which main (kelpbench.cpp) runs.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <psapi.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_protocol.h"
#include "event_sink.h"
#include "kelpgzip_iface.h"
#include "raii.h"

namespace bench {

using kelp::ComPtr;
using kelp::UniqueHandle;
namespace cmd = kelp::cmd;

constexpr size_t kBlock = 4096;  // the plain loop's block, as the job's
constexpr UINT kWatchPeriodMs = 1;
constexpr int kManyLevel = 6;  // the small files' level, GNU gzip's default, which the script compares with

// Clocks, processor times, memory and files (measure.cpp).
double seconds();
double filetimeseconds(const FILETIME& a, const FILETIME& b);
double threadcpu(HANDLE thread);
double processcpu();
size_t peakworkingset();
int64_t sizeoffile(const std::string& path);
std::string readall(const std::string& path);
bool writeall(const std::string& path, const std::string& data);
bool samebytes(const std::string& a, const std::string& b);
std::wstring widen(const std::string& s);
double median(std::vector<double> v);
double sum(const std::vector<double>& v);

// The corpus (corpus.cpp).
int makecorpus(const char* path, uint64_t mib, const char* kind);

// The plain loop (plainloop.cpp).
bool plaincompress(const std::string& src, const std::string& dst, int level);
bool plainuncompress(const std::string& src, const std::string& dst);
double plainrun(bool compress, const std::string& src, const std::string& dst, int level);

// The tables: one control job's case, its thread counts and its peak
// (jobs.cpp), many small files (many.cpp), several controls at once
// (together.cpp), the data methods (data.cpp) and the stream jobs
// (streamjobs.cpp).
bool parsecase(const char* name, bool& compress, int& level);
int runcase(const char* name, const std::string& src, const std::string& dst, int repeats);
int runthreads(const char* name, const std::string& src, const std::string& dst, int repeats, LONG threads);
int runpeak(const char* name, const std::string& src, const std::string& dst, LONG threads);
int runmany(const std::string& srcdir, const std::string& outdir, int repeats);
int runtogether(const std::string& src, const std::string& dir, int repeats, LONG threads);
int rundata(const std::string& src, const std::string& dst, size_t mib, int repeats, LONG threads);
int runstreams(const std::string& src, const std::string& dst, size_t mib, int repeats, LONG threads);

} // namespace bench
