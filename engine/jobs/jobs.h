// The jobs part: the job runner, the table of opened jobs, the kept job
// threads and a job's destination, by the file that holds them; and the
// table of the jobs' transforms, which the engine's root gives the runner.
// Command words and job results are the protocol's (engine_protocol.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine_protocol.h"
#include "jobs/state.h"

namespace engine {

using namespace kelp;

enum JobKind : int32_t { KIND_COMPRESS = JOBKIND_COMPRESS, KIND_UNCOMPRESS = JOBKIND_UNCOMPRESS };

constexpr int32_t BLOCK_SIZE = 4096;
constexpr unsigned PAUSE_WAIT_MS = 50;

// The job runner, in jobs.cpp.
int32_t startcommand(JobKind kind, const char* src, const char* dst);
int32_t startcommandw(JobKind kind, const wchar_t* src, const wchar_t* dst);
// "notifywindow": the window and message that later default jobs post at
// their end.
int32_t notifywindow(uintptr_t window, uintptr_t message, intptr_t cookie);
// The notice that posts message with cookie to window (none for a null
// window); false when no window could exist in this process.
bool makenotice(HWND window, UINT message, LPARAM cookie, Notice& notice);
// "waitjobthread": waits a bounded time for the default job's thread to be
// gone.
int32_t waitjobthread(uint32_t ms);
// Hands a job whose busy its starter has set, with its parameters in place,
// to a job thread; one that cannot be had ends the job at once.
void startjob(Job& job);
// A job on its job thread, from its first step to the publication of its
// end; returns the notice the job started with.
Notice runjob(Job& job);
// After the end is published: posts the notice and lets go of the record.
void afterjob(Job& job, const Notice& notice);
int32_t percentage(const Job& job);
int64_t filesize(const wchar_t* path);
// Called by a job once both of its files are open: donebytes counts from 0.
void startcounting(Job& job);
// The job's source as a runtime descriptor for binary reading, which the
// caller closes: its handle, given over to the descriptor, or its path
// opened. -1 when it cannot be opened.
int opensource(Job& job);
// What a source read straight through is read from: the job's stream when
// its source is one, else fd (a handle's, or a path's that is no disk file).
SideReader sourcereader(Job& job, int fd);
// Closes whatever of the job's handles it has not taken and ends its
// streams (done()): the job's sides are let go of.
void closesides(Job& job);
// The top-of-block check shared by both jobs: true when the job must stop.
bool stoprequested(Job& job);
// How a paused job waits, PAUSE_WAIT_MS at a time: Sleep. The engine never
// changes it; the unit test of the parts counts the waits instead.
extern void(WINAPI* pausewait)(DWORD ms);

// The kept job threads, in jobthreads.cpp.
// Gives job to an idle job thread, or to a new one; false when neither can
// be had.
bool handover(Job& job);
// Lets every job thread that runs no job leave; with wait, waits up to ms
// for them to be gone and answers whether they are.
bool letthreadsleave(bool wait, uint32_t ms);
// At unload: drops what is kept of threads that have left, the pool's too.
void forgetthreads();

// The table of opened jobs and its words, in jobtable.cpp. Handles arrive
// in slot 3, requests and status blocks in slot 2.
int32_t jobopen();
int32_t jobstart(const JobRequest* request, int32_t handle);
int32_t jobquery(JobStatus* status, int32_t handle);
int32_t jobpause(int32_t handle);
int32_t jobresume(int32_t handle);
int32_t jobcancel(int32_t handle);
int32_t jobclose(int32_t handle);
// A job thread's last touch of a record, after it has posted its end.
void letgo(Job& job);

// A job's destination (output.cpp): the job writes what open() gives it, and
// the runner puts that in the destination's place with finish() once the job
// has closed it.
class Output {
public:
    explicit Output(std::wstring dst) : dst_(std::move(dst)) {}
    // A handle of the job's own, written directly and closed with what
    // open() gives; the Output closes it when open() is never called.
    explicit Output(HANDLE stream) : stream_(stream) {}
    // The caller's stream: nothing to open, written through its functions
    // (caller()), directly, like a handle.
    explicit Output(CallerStream& stream) : caller_(&stream), isstream_(true) {}
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    int open();
    FILE* openstream();
    int32_t finish(int32_t result, bool whole);
    // The destination is a handle or the caller's stream: nothing goes
    // back, nothing is aside.
    bool stream() const { return isstream_; }
    // The caller's stream, which the job writes instead of what open()
    // gives (open() is not called); null for a path or a handle.
    CallerStream* caller() const { return caller_; }

private:
    void discard();
    bool keep();

    std::wstring dst_;
    HANDLE own_ = nullptr;  // the temporary file, with its delete disposition set
    std::wstring temp_;     // where the job writes; empty when direct or not opened
    bool existed_ = false;  // the destination was a file when the job opened its output
    bool direct_ = false;   // a device, written in place
    bool opened_ = false;
    HANDLE stream_ = nullptr;  // the handle until open() gives it over
    CallerStream* caller_ = nullptr;
    bool isstream_ = stream_ != nullptr;
};

// The one writer of a decompression's decoded bytes (output.cpp), for every
// reader of the job, over the descriptor that Output::open() gave or the
// caller's stream. It writes to the destination's handle (or the stream)
// through a buffer of its own, with the pause and cancel check before each
// block of BLOCK_SIZE bytes of output (at once for all the blocks of a write
// while no pause is asked for), so that a cancel leaves whole blocks; it
// empties what it wrote when a reader must start again, and passes what it
// holds on when asked (a destination that is a stream gets each piece as it
// is decoded). Once the destination has failed it writes nothing more.
class DecodedOutput {
public:
    // into: the caller's stream, written instead of a descriptor (fd -1).
    DecodedOutput(Job& job, int fd, CallerStream* into = nullptr);
    ~DecodedOutput();
    DecodedOutput(const DecodedOutput&) = delete;
    DecodedOutput& operator=(const DecodedOutput&) = delete;
    // Writes n bytes; false once the job has stopped or the destination has
    // failed (stopped() and failed() say which): nothing more is written then.
    bool write(const unsigned char* data, size_t n);
    // Passes on what the buffer holds; false when the destination fails.
    bool flush();
    // Empties the destination to where it stood before the first write (a
    // device or a stream keeps what it took); false, and failed(), when a
    // file cannot be emptied.
    bool restart();
    // Flushes and closes the descriptor; false when either fails.
    bool close();
    bool stopped() const { return stopped_; }
    bool failed() const { return failed_; }

private:
    bool put(const unsigned char* data, size_t n);

    Job& job_;
    int fd_;
    HANDLE handle_;
    SideWriter to_;     // the handle, or the caller's stream
    int64_t base_ = 0;  // the destination's position before the first write
    unsigned char* buffer_;
    size_t held_ = 0;
    uint64_t written_ = 0;  // bytes taken, the buffer's included
    bool stopped_ = false;
    bool failed_ = false;
};

// A job's work: a transform of the job's source into dst that returns a
// JobResult. The runner has begun the job before and ends it after.
using Transform = int32_t (*)(Job& job, Output& dst);
// The transform of each kind, which the parts that define them (writing/,
// reading/) come after this one to offer: the engine's root defines the
// table (interface.cpp), a constant, so it is in place before any job.
struct Transforms {
    Transform compress;
    Transform uncompress;
};
extern const Transforms transforms;

} // namespace engine
