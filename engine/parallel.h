// The parallel gzip writer: one gzip member written from chunks that worker
// threads deflate side by side.
#pragma once

#include <cstdint>
#include <cstdio>

namespace engine {

// Bytes of source in one chunk: a whole number of blocks, and at least the
// 32 KiB window each chunk is primed with. Priming costs deflate the work of
// a window per chunk: 256 KiB measured 8% faster than 128 KiB at 8 threads
// and 64 KiB 60% slower; 1 MiB was faster again but doubles the memory.
constexpr size_t CHUNK_SIZE = 256 * 1024;
// The number of workers a stored thread count gives: 0 is one per logical
// processor available to the process (at least 1, at most kMaxThreads);
// anything else is itself.
int32_t resolvethreads(int32_t stored);

// Reads in to its end in blocks of BLOCK_SIZE bytes, with the pause and
// cancel check before each, and writes one gzip member of what was read to
// out through workers deflating threads at a time at level (1 to 9). A null
// in is a source of no bytes. Adds to donebytes the source bytes of each
// chunk as its compressed bytes go to out. The bytes written depend on the
// source and the level only, never on workers or their timing.
//
// Returns (as the protocol's JobResult) JOB_OK when the source ended or the job was cancelled (out then
// holds a complete member of what was read); JOB_READ_FAILED when the source
// failed or ended short of totalbytes (out still holds a complete member of
// what was read); JOB_WRITE_FAILED when out refused data; JOB_NO_THREAD when
// no worker, buffer or deflate state could be had. Every worker has ended
// before it returns; neither file is closed.
int32_t deflatechunks(FILE* in, FILE* out, int32_t level, int32_t threads);

} // namespace engine
