// The reading part: the gzip header test, the parallel reader of our
// indexed members and the parallel decoder of any gzip file; the
// decompression job itself is the runner's (jobs/jobs.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include <zlib.h>

#include "deflate/deflate.h"
#include "jobs/jobs.h"

namespace engine {

constexpr size_t INPUT_BUFFER = 128 * 1024;  // the decoder's read buffer for a file
constexpr size_t OUTPUT_BUFFER = 64 * 1024;  // the job's buffer of inflate's output, handed out in blocks

// How one fill of the output buffer ended.
enum class Decoded {
    More,        // the buffer is full, and more may follow
    End,         // the last member ended; nothing else is gzip data
    Damaged,     // a data error, or a member or member start cut short
    ReadFailed,  // the source failed to read
    Failed,      // inflate itself failed (no memory for its window)
};

// Which decoder has the current gzip member (inflate.cpp explains why).
enum class Phase {
    Header,  // zlib's inflate, up to the member's first deflate block
    Body,    // deflate's own decoder, from there to the end of the trailer
    Zlib,    // zlib's inflate to the end: a zlib or raw stream
};

// The source, its input buffer and the decoders over both. A source in
// memory has no file and no buffer: the decoders read it where it lies.
struct InflateSource {
    int fd;             // a file's descriptor; -1 for the caller's stream or memory
    SideReader in;      // what the sequential decoder reads: fd, or the caller's stream
    unsigned char* buffer;  // INPUT_BUFFER bytes of input, then WINDOW and OUTPUT_BUFFER of output
    z_stream strm;          // what is left of the input and the output, for every decoder
    bool ended;         // the file has no more bytes, or failed
    bool failed;        // a read of the file failed
    bool between;       // the last member ended; the next one has not begun
    uint64_t consumed;  // bytes of the source that the decoders have taken
    const unsigned char* memory;  // the bytes of a source in memory not yet given to inflate
    size_t memoryleft;
    bool single;        // one zlib or raw stream: nothing may follow its end
    bool stream;        // the file is read once, in order: no going back in it
    // Where each decode() writes: true when its output always follows the
    // previous call's in the caller's memory (the data words), false when
    // the caller gives the same buffer again with WINDOW writable bytes
    // before it (the file job), into which the decoder moves the history.
    bool inplace;
    Phase phase;
    RawInflate raw;        // a member's deflate data
    unsigned bit;          // bits of strm.next_in's first byte that the body decoder took
    uint64_t memberout;    // bytes of the current member's output so far
    uint32_t crc;          // and their CRC-32
    size_t held;           // bytes of it (WINDOW at most) just before where the next decode() writes
    const unsigned char* lastend;  // where the last decode() stopped writing
};

// Readies s for a source (fd or memory set) with inflate made for
// windowbits; false without memory. inflateend frees what it took.
bool inflatebegin(InflateSource& s, int windowbits);
void inflateend(InflateSource& s);

// Fills out with up to size bytes of output, through as many members as it
// takes; *length receives how many bytes it holds (inflate.cpp). Unless the
// source is inplace, the WINDOW bytes before out are the decoder's too.
Decoded decode(InflateSource& s, unsigned char* out, size_t size, size_t* length);

// True when the n bytes at head are at least 20 (an empty gzip member) and
// begin 1F 8B 08.
bool gzipheadertest(const unsigned char* head, size_t n);
// The header test on the first bytes of s's file, read into its input
// buffer, where the decoders then find them (inflate.cpp).
bool headtest(InflateSource& s);

// Decodes the first member of the gzip file open as fd into out with up to
// threads workers when its header carries a valid index of ours, chunk by
// chunk, in order, with the progress in donebytes (bytes of the file
// consumed). True when the member is decoded, checked and written: the
// source stands just past it, *consumed bytes of it taken. False otherwise:
// the writer stopped or failed (out says so), or the file has no index of
// ours, or one that did not hold (a chunk that does not decode to exactly
// its length or end exactly where the index says, a trailer that does not
// match); then out is emptied (it must be a disk file or a device that takes
// everything, such as NUL) and the source stands at its start for the
// sequential path (parallelread.cpp).
bool inflateindexed(Job& job, int fd, DecodedOutput& out, int32_t threads, uint64_t* consumed);

// Where the parallel decoder hands the file to the sequential decoder: a
// byte of the file, where the file stands, and how much of it was decoded;
// inside a member, the member so far.
struct Resume {
    uint64_t byte = 0;
    unsigned bit = 0;       // bits of that byte already decoded
    bool inmember = false;  // in a member's deflate data; else at a member's start or the data's end
    unsigned char window[WINDOW];  // the member's last bytes, windowlength of them
    size_t windowlength = 0;
    uint32_t crc = 0;       // and the CRC-32 and length of all its bytes so far
    uint64_t length = 0;
};

// The decompression job (uncompressfile.cpp), the runner's transform for it.
class Output;
int32_t uncompressfile(Job& job, Output& dst);

// Whether the job's file (fd, left where it stands) is decoded side by side.
bool parallelworthwhile(const Job& job, int fd);

// Decodes the gzip file open as fd at its start into out with up to threads
// workers, a chunk of its input at a time, as far as it can vouch for what it
// decodes, and sets r to where the sequential decoder goes on from there
// with the same bytes and verdict as from the file's start, unless the
// writer stopped or failed (paralleldecode.cpp).
void inflateparallel(Job& job, int fd, DecodedOutput& out, int32_t threads, Resume& r);

// The sequential decoder goes on from r, the file standing there; out is the
// buffer the next decode() writes into (inflate.cpp).
void resumeat(InflateSource& s, const Resume& r, unsigned char* out);

} // namespace engine
