// The compression job: the source, read in blocks of BLOCK_SIZE bytes with
// the pause and cancel check before each, goes into the destination as one
// gzip member at the level the job is given, through one of the two writers:
// the single stream (deflatestream.cpp) with one thread or at level 0, the
// parallel writer (parallel.cpp) with any other thread count.
//
// What is larger than a block are the buffers under the loop. The runtime
// fills its buffer for the source and empties its own into the destination
// in pieces of the sizes below, so that most blocks cost a copy instead of a
// system call; the single stream gathers blocks for deflate as zlib's gzip
// writer with a buffer of GZIP_BUFFER bytes does. The sizes are fixed, so
// the job takes the same memory for every size of file, and small enough to
// stay in the processor's cache next to deflate's own tables: larger ones
// measured no faster.
//
// At levels 1 to 9 deflate's output does not depend on how its data is
// handed over, so the gzip file is byte for byte what zlib's gzip writer
// with its default buffer gives. At level 0 it does (stored blocks are cut
// where the buffer ends), so level 0 keeps that writer's default buffer and
// with it the stored blocks it has always written. A job that stores the
// source's name and time in the header has the same stream, with those in
// the header.
//
// A source handle is read from where it stands to its end: its size is not
// known, so the parallel writer cuts it into chunks as it comes. A
// destination handle takes the member as it is made, each write passed on
// at once (a reader at the other end of a pipe has each chunk as soon as it
// is done), and never goes back to the header: no index. The caller's
// stream is either side as a handle is, read and written through its
// functions (jobs/sides.h).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "gzipformat.h"
#include "jobs/jobs.h"
#include "writing/writing.h"

namespace engine {

namespace {

// What the header says of the source when the job stores it, as gzip does:
// the last part of the path, when every character of it is in ISO 8859-1
// (RFC 1952 asks for that; a name it cannot spell is left out), and the
// source's modification time in seconds since 1970, when 32 bits hold it.
// A source handle has no name, and the time of the file it is open on only
// (none for a pipe), as gzip has for its standard input. A source stream
// has what the caller gave with it.
GzipOrigin originof(const Job& job, FILE* in) {
    GzipOrigin origin;
    if (!job.storename) return origin;
    bool caller = job.srcstream.given();
    const std::wstring& path = caller ? job.srcname : job.srcpath;  // empty for a handle
    size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    bool latin1 = !name.empty();
    for (wchar_t c : name) latin1 = latin1 && c != 0 && c <= 0xFF;
    if (latin1)
        for (wchar_t c : name) origin.name += static_cast<char>(static_cast<unsigned char>(c));
    if (caller) {
        origin.mtime = job.srctime;
        return origin;
    }
    FILETIME written;
    HANDLE h = in ? reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in))) : INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE && GetFileTime(h, nullptr, nullptr, &written)) {
        origin.mtime =
            kelp::gzip::mtimeof(static_cast<uint64_t>(written.dwHighDateTime) << 32 | written.dwLowDateTime);
    }
    return origin;
}

constexpr unsigned GZIP_BUFFER = 64 * 1024;   // the single stream's buffers, levels 1 to 9
constexpr size_t SOURCE_BUFFER = 64 * 1024;  // the runtime's read buffer for src
constexpr size_t DEST_BUFFER = 64 * 1024;    // the runtime's write buffer for dst

// The file job's source: the pause and cancel check before every block, and
// a source that ends short of the size it had at the start was cut by
// someone else while it was read.
//
// The blocks of one read are checked first and then read together. While no
// pause is asked for, each block's check passes at once, so checking them
// all and then copying them in bulk is what checking each before its copy
// would do; it only saves a call to the runtime and a copy through its
// buffer per block, which made the job's thread the limit at many workers.
// A pause asked for during a bulk read takes effect at the next read, which
// then waits once and reads one block, so that a paused job still reads one
// block per wait; a cancel stops it before its next block.
//
// A source handle (or stream) is read for what it has at hand, up to n
// bytes, rather than waited on until it has given all n: a pipe whose writer
// pauses must not hold back a pause or cancel that came meanwhile, which is
// looked at before the next read.
class FileSource final : public DeflateSource {
public:
    // A file through the runtime's buffer (in null: it could not be opened).
    FileSource(Job& job, FILE* in) : job_(job), in_(in), open_(in != nullptr) {}
    // A source read straight through: a handle's descriptor or the caller's
    // stream.
    FileSource(Job& job, SideReader through) : job_(job), through_(through), open_(true), stream_(true) {}
    size_t read(unsigned char* buffer, size_t n) override {
        if (!open_ || stoprequested(job_)) return 0;
        if (job_.paused.get() != 0 && n > static_cast<size_t>(BLOCK_SIZE)) n = BLOCK_SIZE;
        size_t got;
        if (stream_) {
            int r = through_.read(buffer, static_cast<unsigned>(std::min<size_t>(n, INT_MAX)));
            got = r > 0 ? static_cast<size_t>(r) : 0;
            if (r < 0) failed_ = true;
        } else {
            got = std::fread(buffer, 1, n, in_);
            if (got == 0) failed_ = std::ferror(in_) || read_ < static_cast<uint64_t>(job_.totalbytes.get());
        }
        read_ += got;
        return got;
    }
    bool failed() const override { return failed_; }
    void written(size_t n) override { job_.donebytes.add(n); }

private:
    Job& job_;
    FILE* in_ = nullptr;
    SideReader through_;
    bool open_;
    bool stream_ = false;
    uint64_t read_ = 0;
    bool failed_ = false;
};

// The file job's sink. Only a disk file opened by its path goes back to its
// header: a device such as NUL, a destination handle or the caller's stream
// takes the member without an index. A handle or a stream has each write
// passed on at once, all of it.
class FileSink final : public DeflateSink {
public:
    // What the path opened, through the runtime's buffer.
    explicit FileSink(FILE* out) : out_(out), base_(_ftelli64(out)) {}
    // A destination written straight through: a handle or the caller's
    // stream.
    explicit FileSink(SideWriter through) : through_(through), stream_(true) {}
    bool write(const unsigned char* data, size_t n) override {
        return stream_ ? through_.write(data, n) : std::fwrite(data, 1, n, out_) == n;
    }
    bool canoverwrite() override {
        if (stream_) return false;
        HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out_)));
        return base_ >= 0 && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
    }
    bool overwrite(uint64_t offset, const unsigned char* data, size_t n) override {
        return std::fflush(out_) == 0 && _fseeki64(out_, base_ + static_cast<int64_t>(offset), SEEK_SET) == 0 &&
               std::fwrite(data, 1, n, out_) == n && std::fflush(out_) == 0 && _fseeki64(out_, 0, SEEK_END) == 0;
    }

private:
    FILE* out_ = nullptr;
    int64_t base_ = -1;
    SideWriter through_;
    bool stream_ = false;
};

// The job's source as a runtime stream for binary reading; null when it
// cannot be opened.
FILE* opensourcestream(Job& job) {
    int fd = opensource(job);
    if (fd < 0) return nullptr;
    FILE* f = _fdopen(fd, "rb");
    if (!f) _close(fd);
    return f;
}

// Opens the job's source: a path or a handle as a runtime stream in *in; the
// caller's stream is open as it was given. False when it cannot be opened.
bool openinput(Job& job, FILE** in) {
    if (job.srcstream.given()) return true;
    *in = opensourcestream(job);
    return *in != nullptr;
}

} // namespace

// Compresses the job's source into the gzip file dst at the job's level (0
// to 9) with its thread count of workers (1: the single stream; 0: one per
// processor). The destination is created first. Returns JOB_OK when the
// source was read to its end or the job was cancelled (dst is then a
// complete gzip file of what was read), JOB_DST_GZOPEN when dst cannot be
// created (nothing is written), JOB_SRC_OPEN when src cannot be opened (dst
// is left as a gzip file of empty content; a destination handle or stream,
// which has no file to leave, is given nothing), JOB_READ_FAILED when the
// source fails part-way or a file ends short of the size it had when the job
// started, JOB_WRITE_FAILED when dst cannot be written, flushed or closed
// (or, on the single stream, no memory for it could be had), and
// JOB_NO_THREAD when the parallel writer could have no worker.
int32_t compressfile(Job& job, Output& dst) {
    bool streamed = job.srchandle != nullptr || job.srcstream.given();
    FILE* in = nullptr;
    bool opened = dst.stream() && openinput(job, &in);
    if (dst.stream() && !opened) return JOB_SRC_OPEN;
    // The caller's stream has nothing to open: it is written as it is.
    CallerStream* into = dst.caller();
    FILE* out = into ? nullptr : dst.openstream();
    if (!into && !out) {
        if (in) std::fclose(in);
        return JOB_DST_GZOPEN;
    }
    // setvbuf fails only without memory; the stream then keeps its own small
    // buffer: slower, the same bytes.
    if (out) std::setvbuf(out, nullptr, _IOFBF, DEST_BUFFER);
    if (!dst.stream()) opened = openinput(job, &in);
    if (in) std::setvbuf(in, nullptr, _IOFBF, SOURCE_BUFFER);
    if (opened) startcounting(job);
    GzipOrigin origin = originof(job, in);
    FileSource source = !opened || !streamed ? FileSource(job, in)
                                             : FileSource(job, sourcereader(job, in ? _fileno(in) : -1));
    FileSink sink = into           ? FileSink(SideWriter(*into))
                    : dst.stream() ? FileSink(SideWriter(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)))))
                                   : FileSink(out);
    const int32_t level = job.level;
    int32_t result;
    if (level != 0 && job.threads != 1) {
        int64_t expected = streamed ? -1 : in ? job.totalbytes.get() : 0;
        result = deflatechunks(source, sink, level, job.workers, expected, origin);
    } else {
        StreamSpec spec;
        spec.level = level;
        spec.origin = job.storename ? &origin : nullptr;
        spec.span = level == 0 ? GZIP_WRITER_BUFFER : GZIP_BUFFER;
        result = deflatestream(source, sink, spec);
        // What zlib's gzip writer reported as a failed write.
        if (result == JOB_NO_THREAD) result = JOB_WRITE_FAILED;
    }
    if (in) std::fclose(in);
    bool flushed = true;
    if (out) {
        flushed = std::fflush(out) == 0 && !std::ferror(out);
        if (std::fclose(out) != 0) flushed = false;
    }
    if (!opened) return JOB_SRC_OPEN;
    return result == JOB_OK && !flushed ? JOB_WRITE_FAILED : result;
}

} // namespace engine
