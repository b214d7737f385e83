// The parallel gzip writer and reader: one gzip member made of chunks that
// worker threads deflate side by side, each independent of the others, and
// read back side by side when the member's header says where they begin.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace engine {

// Bytes of source in one chunk: a whole number of blocks. Each chunk starts
// with no dictionary, which costs about 0.1% of output against one stream at
// this size; smaller chunks lose more, larger ones keep more memory per worker
// and give a small file fewer chunks to spread.
constexpr size_t CHUNK_SIZE = 256 * 1024;

// The number of workers a stored thread count gives: 0 is one per logical
// processor available to the process (at least 1, at most kMaxThreads);
// anything else is itself.
int32_t resolvethreads(int32_t stored);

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
    // The compressed bytes of n more source bytes have gone to the sink: the
    // job's progress.
    virtual void written(size_t n) {}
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

// The file job's writer: deflatechunks over an open source (null: a source of
// no bytes) and an open destination, with job's pause and cancel check before
// every block of BLOCK_SIZE bytes (the blocks of one read are checked, then
// read together) and the progress in its donebytes. The index is written when the
// destination is a disk file. Neither file is closed.
struct Job;
int32_t deflatefile(Job& job, FILE* in, FILE* out, int32_t level, int32_t threads, const GzipOrigin& origin);

// What the indexed reader did with the source's first member.
enum class Indexed {
    No,       // no index of ours, or one that did not hold: nothing written,
              // the source is at its start for the sequential path
    Member,   // the first member is decoded, checked and written; the source
              // is just past it, *consumed bytes of it taken
    Stopped,  // the job was cancelled: out holds a prefix of the content
    WriteFailed,
};

// Decodes the first member of the gzip file open as fd into out with up to
// threads workers when its header carries a valid index of ours, chunk by
// chunk, in order, with the pause and cancel check before every block of
// BLOCK_SIZE bytes written and the progress in donebytes (bytes of the file
// consumed). The index is not trusted: when a chunk does not decode to exactly
// its length or end exactly where the index says, or the trailer does not
// match, the output is emptied (out must be a disk file or a device that
// takes everything, such as NUL) and the answer is No.
Indexed inflateindexed(Job& job, int fd, FILE* out, int32_t threads, uint64_t* consumed);


} // namespace engine
