// The writing part: what the writers read and write, the parallel gzip
// writer (one gzip member made of chunks that worker threads deflate side by
// side, each independent of the others) and the gzip header they begin with.
// The pipeline and the pool under the parallel writer are parallel/'s, the
// chunk size the index's (gzindex.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace engine {

// What the writer reads: the source, in pieces, on the job's thread.
class DeflateSource {
public:
    virtual ~DeflateSource() = default;
    // Copies up to n bytes of the source into buffer and returns how many: 0
    // at the end of the source, when the job is to stop, or on a failure.
    virtual size_t read(unsigned char* buffer, size_t n) = 0;
    // After read gave 0: true when the source failed (or ended short of what
    // it had to give), false at its end or at a stop.
    virtual bool failed() const = 0;
    // n more source bytes are in the member as far as the writer goes (the
    // parallel writer: their chunk went to the sink; the single stream: they
    // went to deflate): the job's progress.
    virtual void written(size_t n) {}
    // A source in memory lends its bytes where they lie instead of copying
    // them (lends() says it does): up to most of them at *data, *last true
    // when they are the source's last; 0 once none are left.
    virtual bool lends() const { return false; }
    virtual size_t lend(const unsigned char** data, size_t most, bool* last) {
        *data = nullptr;
        *last = true;
        return 0;
    }
};

// Where the writer writes: the member, in order, on the job's thread. A sink
// in memory can go back as well as a file can: given the source's size, it
// gets the same bytes as a file job at the same level and thread count.
class DeflateSink {
public:
    virtual ~DeflateSink() = default;
    // Appends n bytes; false when the sink refused them.
    virtual bool write(const unsigned char* data, size_t n) = 0;
    // Whether overwrite works: decided once, before the first write.
    virtual bool canoverwrite() = 0;
    // Overwrites n bytes from offset (counted from the first byte written)
    // with data, all of them written before; the sink goes on appending at
    // its end afterwards. False when it failed.
    virtual bool overwrite(uint64_t offset, const unsigned char* data, size_t n) = 0;
    // A sink in memory offers its own room to be written in place (offers()
    // says it does): *n bytes at the address it answers, null when it can
    // have no more; commit(n) appends the first n of them.
    virtual bool offers() const { return false; }
    virtual unsigned char* room(size_t* n) {
        *n = 0;
        return nullptr;
    }
    virtual void commit(size_t n) {}
};

// What a gzip header says of the file it was made from: its name, as the
// ISO 8859-1 bytes of the header's FNAME without the terminator (empty: no
// name), and its modification time in seconds since 1970 (0: none). The
// default is a header without either, zlib's own.
struct GzipOrigin {
    std::string name;
    uint32_t mtime = 0;
};

// The 10-byte gzip header zlib's writer gives at level (0 to 9), with
// origin's time and its FNAME flag when it has a name (the name itself
// follows the header and its extra field). Taken from zlib itself (its extra
// flags for the level, its system byte), so that it is the single-stream
// job's header byte for byte. False without memory.
bool gzipheader(int32_t level, const GzipOrigin& origin, unsigned char header[10]);

// Reads in to its end, up to a chunk at a time, and writes one gzip member
// of what was read to out through up to threads workers at level (1 to 9).
// The bytes written depend on the source and the level only, never on the
// workers or their timing; expected is the source's size when it is known
// (else -1). When it is, the source spans more than one chunk and out can
// overwrite, the header carries the index of gzindex.h: reserved at the start
// and filled in at the end if the source gave exactly expected bytes (else it
// stays reserved and unfilled: no reader takes it for an index).
//
// Returns (as the protocol's JobResult) JOB_OK when the source ended or read
// said stop (out then holds a complete member of what was read);
// JOB_READ_FAILED when the source failed (out still holds a complete member of
// what was read); JOB_WRITE_FAILED when out refused data; JOB_NO_THREAD when
// no worker, buffer or compressor could be had. Every worker has ended before
// it returns.
// origin goes into the header.
int32_t deflatechunks(DeflateSource& in, DeflateSink& out, int32_t level, int32_t threads, int64_t expected,
                      const GzipOrigin& origin = GzipOrigin());

// zlib's gzip writer's buffers when none is set: what a level-0 gzip member
// is cut by, the single stream's and the data words' alike.
constexpr unsigned GZIP_WRITER_BUFFER = 8192;

// One single deflate stream: its level (0 to 9) and format (windowbits of
// deflateInit2: 15 + 16 gzip, 15 zlib, -15 raw); for gzip, origin's name and
// time in the header (null: zlib's own header, as its gzip writer makes it);
// and how deflate is handed the data (deflatestream.cpp): span bytes at a
// time as zlib's gzip writer with buffers of that size does, or, with 0, in
// place where a source that lends and a sink that offers room hold them.
struct StreamSpec {
    int32_t level = 6;
    int windowbits = 15 + 16;
    const GzipOrigin* origin = nullptr;
    unsigned span = 0;
};

// Reads in to its end and writes one deflate stream of it to out, as spec
// says: the one driver of every single stream, as zlib's gz_comp() is its
// gzip writer's. Returns (as a JobResult) JOB_OK when the source ended or
// read said stop, and JOB_READ_FAILED when the source failed (out holds the
// whole stream of what was read either way); JOB_WRITE_FAILED when out
// refused data; JOB_NO_THREAD when no memory for the stream could be had.
int32_t deflatestream(DeflateSource& in, DeflateSink& out, const StreamSpec& spec);

// The compression job (compressfile.cpp), the runner's transform for it.
struct Job;
class Output;
int32_t compressfile(Job& job, Output& dst);

// At unload: frees the states kept for reuse, the parallel writer's workers
// (parallel.cpp) and the single streams (deflatestream.cpp).
void dropworkers();
void dropstreams();

} // namespace engine
