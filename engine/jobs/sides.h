// The sides of a job that are read or written straight through, once, in
// order, never gone back in: a handle, and a stream of the caller's
// (JobStream, engine_protocol.h). The readers and writers read such a source
// through a SideReader and write such a destination through a SideWriter,
// which take either kind, so that a stream side goes wherever a handle side
// goes and differs from it only in the calls that move its bytes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "engine_protocol.h"

namespace engine {

// A side given as the caller's stream: the job's copy of its JobStream,
// taken by "jobstart". One side is read or written by one thread at a time
// (the job's thread, or the pipeline's reader thread for the fills it makes),
// as a handle is. The first failure is kept, and a source's end: the
// caller's function is not called again after either, so nothing is
// written after a write that failed. end() calls done() once for a stream
// that was given; nothing of the stream is called after it.
class CallerStream {
public:
    // Copies given (null: the side is not a stream), for a job about to
    // start; the previous job's stream has ended.
    void take(const kelp::JobStream* given);
    bool given() const { return given_; }
    // As the runtime's _read answers: 1 to n bytes read (n > 0), 0 at the
    // stream's end, -1 when it failed.
    int read(void* buffer, unsigned n);
    // Writes all n bytes (none when n is 0); false when the stream failed,
    // by this write or an earlier one.
    bool write(const void* data, size_t n);
    // done(), unless the stream was not given or has ended already.
    void end();

private:
    kelp::JobStream stream_{};
    bool given_ = false;
    bool ended_ = false;  // read gave the end: 0 from now on
    bool failed_ = false;
};

// Where a source read straight through is read from: a runtime descriptor
// (a handle's, or that of a path that names no disk file) or the caller's
// stream. It owns neither.
class SideReader {
public:
    SideReader() = default;
    explicit SideReader(int fd) : fd_(fd) {}
    explicit SideReader(CallerStream& stream) : stream_(&stream) {}
    // As the runtime's _read answers: 1 to n bytes read (n > 0), 0 at the
    // end, -1 on a failure.
    int read(void* buffer, unsigned n) const;

private:
    int fd_ = -1;
    CallerStream* stream_ = nullptr;
};

// Where a destination written straight through is written: a handle or the
// caller's stream. It owns neither.
class SideWriter {
public:
    SideWriter() = default;
    explicit SideWriter(HANDLE handle) : handle_(handle) {}
    explicit SideWriter(CallerStream& stream) : stream_(&stream) {}
    // Writes all n bytes; false when the destination failed to take them.
    bool write(const void* data, size_t n) const;

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    CallerStream* stream_ = nullptr;
};

} // namespace engine
