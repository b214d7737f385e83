// The engine's functions, by the file that holds them. Command words and job
// results are the protocol's (engine_protocol.h).
#pragma once

#include <cstdint>

#include "engine_protocol.h"
#include "state.h"

namespace engine {

using namespace kelp;

enum JobKind : int32_t { KIND_COMPRESS = 0, KIND_UNCOMPRESS = 1 };

constexpr int32_t BLOCK_SIZE = 4096;
constexpr unsigned PAUSE_WAIT_MS = 50;

// The job runner, in jobs.cpp.
int32_t startcommand(JobKind kind, const char* src, const char* dst);
int32_t startcommandw(JobKind kind, const wchar_t* src, const wchar_t* dst);
// "notifywindow": the window and message that later jobs post at their end.
int32_t notifywindow(uintptr_t window, uintptr_t message, intptr_t cookie);
// "waitjobthread": waits a bounded time for the last job's thread to be gone.
int32_t waitjobthread(uint32_t ms);
// At unload: drops what the job runner kept of the last job's thread.
void forgetjobthread();
int32_t percentage();
int64_t filesize(const wchar_t* path);
// Called by a job once both of its files are open: donebytes counts from 0.
void startcounting();
// The top-of-block check shared by both jobs: true when the job must stop.
bool stoprequested();

// The jobs, each in its own file: transforms of src into dst that return a
// JobResult. The runner has begun the job before and ends it after.
int32_t compressfile(const wchar_t* src, const wchar_t* dst, int level, int threads);
int32_t uncompressfile(const wchar_t* src, const wchar_t* dst);
bool checkgzip(const wchar_t* path);

// In-memory commands, in memory.cpp.
int32_t stringcompress(const void* src, void* dst);
int32_t stringuncompress(const void* src, void* dst);

// Processor identification, in cpuinfo.cpp.
const char* speedtext();
const char* vendortext();
const char* brandtext();

} // namespace engine
