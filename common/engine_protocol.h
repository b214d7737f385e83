// The engine's protocol, shared by the engine, its host, the samples, the
// bench and the tests: the name of its entry, its command words, the numbers
// a file job leaves behind, and the one way to call the entry at either width.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelp {

// The engine's single command entry, looked up by this name.
constexpr char kEntryName[] = "interface1";

// A command word as the engine compares it (8-bit) and as the control's
// wide-text calls spell it. It converts to either form where one is expected.
struct CommandWord {
    const char* narrow;
    const wchar_t* wide;
    constexpr operator const char*() const { return narrow; }
    constexpr operator const wchar_t*() const { return wide; }
    operator std::wstring() const { return wide; }
};

// Every command word, each spelled once: X(identifier, "word"). The start
// words ending in "w" take their two paths as zero-terminated UTF-16 text,
// the others as 8-bit text in the code page of the system's file functions.
#define KELP_COMMAND_WORDS(X)                                                                                          \
    X(netcompress, "netcompress")                                                                                      \
    X(compress, "compress")                                                                                            \
    X(netuncompress, "netuncompress")                                                                                  \
    X(uncompress, "uncompress")                                                                                        \
    X(compressw, "compressw")                                                                                          \
    X(uncompressw, "uncompressw")                                                                                      \
    X(setfinished, "setfinished")                                                                                      \
    X(getfinished, "getfinished")                                                                                      \
    X(getporcentagem, "getporcentagem")                                                                                \
    X(pause, "pause")                                                                                                  \
    X(resume, "resume")                                                                                                \
    X(cancel, "cancel")                                                                                                \
    X(getintret, "getintret")                                                                                          \
    X(compressionlevel, "compressionlevel")                                                                            \
    X(status, "status")                                                                                                \
    X(cpuspeed, "cpuspeed")                                                                                            \
    X(getcpuname, "getcpuname")                                                                                        \
    X(getbrandstring, "getbrandstring")                                                                                \
    X(readerror, "readerror")                                                                                          \
    X(stringcompresslen, "stringcompresslen")                                                                          \
    X(stringcompresslen2, "stringcompresslen2")                                                                        \
    X(stringcompress, "stringcompress")                                                                                \
    X(sourcelen, "sourcelen")                                                                                          \
    X(destlen, "destlen")                                                                                              \
    X(stringuncompress, "stringuncompress")                                                                            \
    X(myversion, "myversion")                                                                                          \
    X(notifywindow, "notifywindow")                                                                                    \
    X(waitjobthread, "waitjobthread")                                                                                  \
    X(compressionthreads, "compressionthreads")                                                                        \
    X(getcompressionthreads, "getcompressionthreads")                                                              \
    X(jobcancelled, "jobcancelled")                                                                                    \
    X(jobopen, "jobopen")                                                                                              \
    X(jobstart, "jobstart")                                                                                            \
    X(jobquery, "jobquery")                                                                                            \
    X(jobpause, "jobpause")                                                                                            \
    X(jobresume, "jobresume")                                                                                          \
    X(jobcancel, "jobcancel")                                                                                          \
    X(jobclose, "jobclose")                                                                                            \
    X(compressdata, "compressdata")                                                                                    \
    X(uncompressdata, "uncompressdata")                                                                                \
    X(freedata, "freedata")                                                                                            \
    X(pipelinestats, "pipelinestats")

namespace cmd {
#define KELP_DEFINE_WORD(name, text) constexpr CommandWord name{text, L"" text};
KELP_COMMAND_WORDS(KELP_DEFINE_WORD)
#undef KELP_DEFINE_WORD
} // namespace cmd

// The numbers a file job leaves in intret ("getintret").
enum JobResult : int32_t {
    JOB_OK = 0,            // the source was read to its end, or the job was cancelled
    JOB_SRC_OPEN = 7,      // compression: the source cannot be opened
    JOB_DST_GZOPEN = 8,    // compression: gzopen cannot create the destination
    JOB_BAD_GZIP = 9,      // decompression: the header test failed
    JOB_SRC_GZOPEN = 10,   // decompression: gzopen cannot open the source
    JOB_DST_OPEN = 11,     // decompression: the destination cannot be created
    JOB_READ_FAILED = 15,  // the source failed to read part-way
    JOB_WRITE_FAILED = 16, // the destination failed to take data (full disk)
    JOB_NO_THREAD = 255,   // the job thread, or a parallel job's workers, buffers or deflate
                           // state, could not be had
};

// What a start command ("compress", "uncompress", their "net" forms and their
// wide forms) answers while an earlier job is still busy; it answers 0 otherwise.
constexpr int32_t kStartRefused = 1;

// Jobs of a caller's own, beside the one job the words above share: "jobopen"
// answers a handle (a positive number; 0 when no more jobs can be open), and
// the other job words take that handle in slot 3. "jobstart" takes a
// JobRequest's address in slot 2, "jobquery" a JobStatus's; "jobpause",
// "jobresume", "jobcancel" and "jobclose" read no other slot. Each answers 0,
// kNoSuchJob for a handle that names no open job (closed already, or never
// given out), and "jobstart" also kStartRefused while that job runs and
// kBadRequest for a request it cannot take. Addresses travel in slot 2, so on
// 64-bit Windows the entry is called directly, as callengine does.
constexpr int32_t kNoSuchJob = -1;
constexpr int32_t kBadRequest = 2;

enum JobKindWord : int32_t { JOBKIND_COMPRESS = 0, JOBKIND_UNCOMPRESS = 1 };
// JobRequest's flags. JOBFLAG_STORENAME: compression writes the source's
// file name (when ISO 8859-1 can spell it) and modification time into the
// gzip header, as gzip does; without it the header holds neither.
enum JobFlag : uint32_t { JOBFLAG_STORENAME = 1 };

// Everything a job is started with; the engine copies it, so it need not
// outlive the call. size is sizeof(JobRequest) of the caller's width, or
// kJobRequestPathsSize for the first form of the request, which ends at
// flags and has paths only.
//
// Either side may be an open handle instead of a path (a pipe, a console, a
// character device or a file; its path is then null): the engine duplicates
// it before "jobstart" returns, so the caller may close its own at once, and
// the job closes the duplicate at its end. The job reads or writes it from
// where it stands, in its own blocks, and never moves its position: a source
// is read to its end, a destination is written as the job goes, with no copy
// aside and no index of ours in the header (that would mean going back).
//
// Either side may also be a stream of the caller's: functions that the job
// calls to read or write it (JobStream), with the side's path and handle
// null. A stream side is what a handle side is, read or written once, in
// order, with no going back; the source's size, where the caller knows it,
// comes with it for the percentage.
//
// A stream's functions are called on the job's threads, one call at a time
// for the side, and never after its done(). When "jobstart" answers 0 the
// engine calls done() of every stream side it was given exactly once, after
// the side's last read or write and before the job's end is published (so a
// caller that has seen the end may let go of the side's context); when it
// answers anything else it calls nothing. The engine copies the JobStream;
// its context must live until done().
struct JobStream {
    void* context;
    // Up to n bytes (n > 0) into buffer, *got set to how many: 0 only at the
    // stream's end. 0, or any other value for a failure, which ends the job
    // with JOB_READ_FAILED.
    int32_t(WINAPI* read)(void* context, void* buffer, uint32_t n, uint32_t* got);
    // All n bytes (n > 0) of data. 0, or any other value for a failure, which
    // ends the job with its write error; nothing more is written then.
    int32_t(WINAPI* write)(void* context, const void* data, uint32_t n);
    void(WINAPI* done)(void* context);
};

struct JobRequest {
    uint32_t size;
    int32_t kind;                // JOBKIND_COMPRESS or JOBKIND_UNCOMPRESS
    const wchar_t* source;       // zero-terminated UTF-16 paths
    const wchar_t* destination;
    int32_t level;               // 0 to 9; compression only
    int32_t threads;             // 0 to kMaxThreads: compression's workers, and decompression's
    HWND window;                 // posted message with lParam cookie at the job's end; null: nothing posted
    UINT message;
    LPARAM cookie;
    uint32_t flags;              // JobFlag bits; any other bit is a bad request
    HANDLE sourcehandle;         // null: source is the path; else readable, and source null
    HANDLE destinationhandle;    // null: destination is the path; else writable, and destination null
    const JobStream* sourcestream;       // null: see above; else read (source and sourcehandle null)
    const JobStream* destinationstream;  // null: see above; else written (destination, destinationhandle null)
    int64_t sourcesize;          // a source stream's length in bytes, -1 when not known; ignored otherwise
    // What JOBFLAG_STORENAME stores of a source stream: its name (the part
    // after the last slash, as of a path; null: none) and its modification
    // time in seconds since 1970 (0: none). Ignored for a path or a handle.
    const wchar_t* sourcename;
    uint32_t sourcetime;
};

// The first form's size: the fields up to flags, at the caller's width.
constexpr uint32_t kJobRequestPathsSize = offsetof(JobRequest, sourcehandle);
static_assert(kJobRequestPathsSize == (sizeof(void*) == 8 ? 64 : 40), "the first request form keeps its layout");
// The second form's: up to the handles.
constexpr uint32_t kJobRequestHandlesSize = offsetof(JobRequest, sourcestream);
static_assert(kJobRequestHandlesSize == (sizeof(void*) == 8 ? 80 : 48), "the second request form keeps its layout");

// What "jobquery" fills in. Once finished is 1 the fields after it are the
// job's final ones. size is sizeof(JobStatus), set by the caller, or
// kJobStatusFirstSize for the first form, which ends at percentage.
struct JobStatus {
    uint32_t size;
    int32_t busy;        // 1 from the start until the job's end is published
    int32_t finished;    // 1 once the job has ended; 0 from its start
    int32_t result;      // a JobResult; 0 until the end
    int32_t readerror;   // 1 when decompression met damaged data
    int32_t cancelled;   // 1 when the job stopped for a cancel
    int32_t percentage;  // 0 to 100; 0 throughout for a source handle, whose size is not known
    uint64_t donebytes;  // bytes of the source the job has taken so far
};

constexpr uint32_t kJobStatusFirstSize = offsetof(JobStatus, percentage) + sizeof(int32_t);
static_assert(kJobStatusFirstSize == 28, "the first status form keeps its layout");

// A compression level the engine takes: 0 to 9, compared unsigned.
constexpr bool validlevel(int32_t level) { return static_cast<uint32_t>(level) <= 9; }

// The compression thread counts "compressionthreads" takes: 0 (one per
// logical processor available to the process, at most kMaxThreads) to
// kMaxThreads; 1 is the single stream.
constexpr int32_t kMaxThreads = 64;

// How long a caller about to report a job's end (after which its process may
// exit or free the engine) lets "waitjobthread" wait for the job's thread to
// finish leaving. It takes well under a millisecond unless the loader lock is
// busy elsewhere; the bound only keeps a caller from hanging on a thread that
// never goes.
constexpr uint32_t kThreadLeaveMs = 2000;

// The data words: "compressdata" and "uncompressdata" take the address of a
// DataRequest in slot 2 and answer a DataResult; "freedata" takes the output
// one of them left in the request and answers 0. They work on the caller's
// thread, keep nothing between calls, touch no word of the file jobs and may
// run on several threads at once, beside a job.
enum DataFormat : int32_t {
    DATA_GZIP = 0,  // one gzip member (RFC 1952); several, read back
    DATA_ZLIB = 1,  // one zlib stream (RFC 1950), HTTP's "deflate"
    DATA_RAW = 2,   // one raw deflate stream (RFC 1951)
};

struct DataRequest {
    uint32_t size;        // sizeof(DataRequest), so that the request can grow
    int32_t format;       // a DataFormat
    int32_t level;        // compressdata: 0 to 9
    int32_t threads;      // compressdata, gzip at levels 1 to 9: as "compressionthreads" takes it
    const void* input;    // inputlength bytes; may be null when there are none
    size_t inputlength;
    size_t maxsize;       // uncompressdata: the most bytes of output (SIZE_MAX: no limit)
    void* output;         // out: the engine's buffer of outputlength bytes, for "freedata";
    size_t outputlength;  // null when the call failed
};

// What the data words answer; the numbers are the control's for the same
// failures.
enum DataResult : int32_t {
    DATA_OK = 0,
    DATA_NOT_GZIP = 9,       // gzip input fails the header test of the decompression job
    DATA_BAD_LEVEL = 12,     // a level other than 0 to 9
    DATA_DAMAGED = 14,       // damaged data, a stream cut short, bytes after a zlib or raw stream
    DATA_BAD_REQUEST = 17,   // a request of another size, a null pointer, a thread count out of range
    DATA_BAD_FORMAT = 18,    // a format other than the three
    DATA_TOO_LARGE = 19,     // the output would exceed maxsize
    DATA_NO_MEMORY = 20,     // memory (or a worker thread) could not be had
};

// For the benchmark: "pipelinestats" with a PipelineStats's address in slot
// 2 (its size set) and 1 or 0 in slot 3 turns the counting of the chunk
// pipelines (the parallel writer's and reader's) on or off for those that
// start after it, and fills the block with the figures of the last pipeline
// that counted (zeros when none did). It answers 0, or kBadRequest for a
// block of another size. Nothing is counted, and nothing costs more than a
// test of one flag per pipeline, while counting is off.
struct PipelineStats {
    uint32_t size;          // sizeof(PipelineStats), set by the caller
    uint32_t units;         // units published
    uint32_t visits;        // pool threads' stays in the pipeline
    uint32_t peakworkers;   // the most workers it had at once
    uint32_t maxinflight;   // the most units published and not yet emitted
    uint32_t slots;         // the ring's length
    uint64_t inflight;      // units in flight, summed at each publication
    uint64_t locks;         // the pipeline's acquisitions of its lock
    uint64_t contended;     // of those, the ones that found it held
    uint64_t workerwaits;   // waits of a worker for a unit to take
    uint64_t jobwaits;      // waits of the job thread for the oldest unit
    uint64_t handed;        // finishes left to the job thread
    double wall;            // seconds, from the pipeline's start to its end
    double fill;            // job thread, or its reader thread: seconds in the stage's fill (reading)
    double emit;            // job thread: seconds in the stage's emit (writing)
    double finish;          // job thread: seconds finishing units its workers left it
    double work;            // job thread: seconds working units itself
    double wait;            // job thread: seconds waiting for the oldest unit
    double lockwait;        // seconds all threads waited for the lock
    double idle;            // seconds the workers waited for a unit
    double fillwait;        // reader thread: seconds waiting for a free slot
    uint32_t reader;        // 1 when the fills ran on a reader thread of their own
    double busy[kMaxThreads];  // each stay's seconds of work and finish, in the order they came
    // The parallel reader's own counts (zeros for the writer's pipeline).
    uint32_t accepted;      // chunks taken as a worker decoded them
    uint32_t redecoded;     // chunks decoded again on the job thread from the confirmed end
    uint32_t overflowed;    // chunks whose worker's output did not fit its room
    uint32_t workerfailed;  // chunks a worker found no start in that decoded to its end
    uint32_t handedback;    // 1 when the sequential decoder took the rest before the data's end
    uint64_t markers;       // wide symbols (markers, and bytes among them) the job thread resolved
    uint64_t decoded;       // bytes the pipeline gave
    double resolve;         // job thread: seconds resolving markers
    double redecode;        // job thread: seconds decoding chunks again
    double write;           // job thread: seconds writing
};

// Calls the engine's entry with the command word in slot 1 and three further
// slots, and returns its 32-bit result. On 32-bit Windows the call goes
// through CallWindowProcA: the entry has a window procedure's shape, the word
// in the window-handle place. On 64-bit Windows the message place is 32 bits
// wide while slot 2 may carry an address, so the entry is called directly.
inline int32_t callengine(FARPROC entry, const char* word, UINT_PTR slot2, UINT_PTR slot3, LONG_PTR slot4) {
#ifdef _WIN64
    typedef LRESULT(CALLBACK * Entry)(const char*, UINT_PTR, UINT_PTR, LONG_PTR);
    return static_cast<int32_t>(reinterpret_cast<Entry>(entry)(word, slot2, slot3, slot4));
#else
    return static_cast<int32_t>(CallWindowProcA(reinterpret_cast<WNDPROC>(entry),
                                                reinterpret_cast<HWND>(const_cast<char*>(word)),
                                                static_cast<UINT>(slot2), slot3, slot4));
#endif
}

} // namespace kelp
