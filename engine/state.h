// Engine state: one set of words for the whole loaded module.
//
// Two threads meet here without a lock: the caller's thread, which runs every
// command of interface1, and at most one job thread.
//
//   caller's thread   writes busy (1), the staged paths, jobkind, intret (0),
//                     srcpath and dstpath, then creates the job thread (thread
//                     creation publishes all of them to the job); while a job
//                     runs it writes only paused, cancelled, finished, level,
//                     sourcelen and destlen.
//   job thread        writes paused, cancelled and readerror (0 at its start),
//                     totalbytes, donebytes, readerror (1 on a data error), and
//                     at its very end intret, then finished, then busy = 0.
//
// The three end stores are releases and every read made for a command is an
// acquire, so a caller that sees finished == 1 also sees the intret and
// readerror of that job, and one that sees busy == 0 sees all three.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace engine {

// Result numbers a file job leaves in intret.
enum JobResult : int32_t {
    JOB_OK = 0,
    JOB_SRC_OPEN = 7,      // compression: the source cannot be opened
    JOB_DST_GZOPEN = 8,    // compression: gzopen cannot create the destination
    JOB_BAD_GZIP = 9,      // decompression: the header test failed
    JOB_SRC_GZOPEN = 10,   // decompression: gzopen cannot open the source
    JOB_DST_OPEN = 11,     // decompression: the destination cannot be created
    JOB_READ_FAILED = 15,  // the source failed to read part-way
    JOB_WRITE_FAILED = 16, // the destination failed to take data (full disk)
    JOB_NO_THREAD = 255,   // the job thread could not be created
};

enum JobKind : int32_t { KIND_COMPRESS = 0, KIND_UNCOMPRESS = 1 };

constexpr int32_t BLOCK_SIZE = 4096;
constexpr unsigned PAUSE_WAIT_MS = 50;

extern std::atomic<int32_t> level;
extern std::atomic<int32_t> busy;
extern std::atomic<int32_t> finished;
extern std::atomic<int32_t> intret;
extern std::atomic<int32_t> paused;
extern std::atomic<int32_t> cancelled;
extern std::atomic<int32_t> readerror;
// Sizes are held in 64 bits so that the percentage is right for any file.
extern std::atomic<int64_t> totalbytes;
extern std::atomic<uint64_t> donebytes;
extern std::atomic<int32_t> jobkind;
extern std::atomic<int32_t> sourcelen;
extern std::atomic<int32_t> destlen;

// Paths of the current job. Written by the caller's thread before the job
// thread exists, read only by that thread afterwards; no length limit.
extern std::string srcpath;
extern std::string dstpath;
extern std::string stagedsrc;
extern std::string stageddst;

static_assert(std::atomic<int64_t>::is_always_lock_free, "64-bit words must be lock-free");

inline int32_t get(const std::atomic<int32_t>& w) { return w.load(std::memory_order_acquire); }
inline void put(std::atomic<int32_t>& w, int32_t v) { w.store(v, std::memory_order_release); }

// Job control, in jobs.cpp.
int32_t startcommand(JobKind kind, const char* src, const char* dst);
int32_t percentage();
int64_t filesize(const char* path);
// The top-of-block check shared by both jobs: true when the job must stop.
bool stoprequested();

// The jobs, each in its own file. Both return a JobResult.
int32_t compressfile(const char* src, const char* dst);
int32_t uncompressfile(const char* src, const char* dst);
bool checkgzip(const char* path);

// In-memory commands, in memory.cpp.
int32_t stringcompress(const void* src, void* dst);
int32_t stringuncompress(const void* src, void* dst);

// Processor identification, in cpuinfo.cpp.
const char* speedtext();
const char* vendortext();
const char* brandtext();

} // namespace engine
