// The decompression job: a header test, then the sequential decoder
// (inflate.cpp) over the gzip file in blocks of BLOCK_SIZE bytes of output,
// written to the destination as plain bytes.
//
// The job drives inflate itself rather than through zlib's gzip file reader,
// because only inflate's own return tells whether a member reached its end
// (Z_STREAM_END) before the input did. The reader can end a file cut short
// without an error: when the last input byte is consumed just as its output
// buffer fills, its next read meets the end of the input with nothing
// buffered and returns 0; and a lone 1F after a member is taken for trailing
// garbage. Here every member must end, and a member start that the input cuts
// short is damaged as well.
//
// Every decoded byte goes to the job's one writer (DecodedOutput, output.cpp),
// which checks for a pause and a cancel before each block of BLOCK_SIZE
// bytes. The decoder fills OUTPUT_BUFFER bytes at a time, across member
// boundaries: with room for many blocks it stays longer in its fast loop,
// which measured about a tenth faster than one block at a time. The source is
// read into the job's input buffer of INPUT_BUFFER bytes by the runtime's
// unbuffered reads. All the buffers are fixed, whatever the size of the
// file, so the job takes the same memory for every file.
//
// A file whose first member carries the index of our parallel writer has
// that member decoded side by side first (parallelread.cpp), when the job has
// more than one thread; this loop then takes what follows it. Any other file
// of at least parallelworthwhile()'s size is decoded side by side from its
// start (paralleldecode.cpp) as far as that path vouches for it; this loop
// then goes on from there (resumeat()), in a member or at its start.
//
// donebytes counts the bytes of the gzip file that inflate has consumed, so
// that the percentage against the size of the gzip file follows the work
// whatever the compression ratio.
//
// A source handle, or the caller's stream, is read once, from where it
// stands: its first bytes take the header test in the decoder's own input
// buffer, and the decoders that go back in their file are not used
// (indexedfor(), parallelfor()). A destination handle or stream has each
// buffer of output passed on as soon as it is decoded.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "gzipformat.h"
#include "jobs/jobs.h"
#include "reading/reading.h"

namespace engine {

// True when the n bytes at head are at least 20 (an empty gzip member) and
// begin 1F 8B 08.
bool gzipheadertest(const unsigned char* head, size_t n) {
    return n >= kelp::gzip::EMPTY_MEMBER && kelp::gzip::ismember(head, n);
}

// Whether the indexed reader takes the source's first member before the
// sequential loop: when the job has more than one thread, for a file into a
// file or a device (when the index does not hold, it goes back to the
// member's start and empties its output); never when either side is a
// handle or a stream, which is read or written once, in order.
bool indexedfor(Job& job, const InflateSource& s, bool stream) {
    return !stream && !s.stream && job.workers > 1;
}

// True when the parallel decoder of any gzip file takes the source after the
// indexed reader declined it: more than one thread and a file source large
// enough. It reads the source in order but may go back in it to hand the
// rest to the sequential loop, so a source handle or stream is not one; its
// output is only ever appended to, so the destination may be a stream.
bool parallelfor(Job& job, const InflateSource& s) {
    return !s.stream && job.workers > 1 && parallelworthwhile(job, s.fd);
}

// Opens the job's source, once, for the decoders: its first bytes take the
// header test in s's buffer, and a file goes back to its start after it.
// JOB_OK, or the job's result for a source that fails.
int32_t opengzip(Job& job, InflateSource& s) {
    // A handle, the caller's stream, or a path that names no disk file (a
    // pipe), is read once, in order: the decoders that go back in their file
    // are not used. (opensource() takes the handle: asked first.)
    bool stream = job.srchandle != nullptr || job.srcstream.given();
    if (!job.srcstream.given()) {
        s.fd = opensource(job);
        if (s.fd < 0) return JOB_BAD_GZIP;
        stream = stream || GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(s.fd))) != FILE_TYPE_DISK;
    }
    s.in = sourcereader(job, s.fd);
    s.stream = stream;
    // The percentage counts against the file's size (a handle's is not
    // known; a stream's is the caller's, set as the job began).
    if (!stream) job.totalbytes.put(std::max<int64_t>(0, _filelengthi64(s.fd)));
    s.buffer = static_cast<unsigned char*>(std::malloc(INPUT_BUFFER + WINDOW + OUTPUT_BUFFER));
    if (!s.buffer || !inflatebegin(s, 15 + 16)) return JOB_SRC_GZOPEN;
    if (!headtest(s)) return JOB_BAD_GZIP;
    // A file is decoded from its start again, by whichever decoder takes
    // it; a handle goes on from the bytes the test read.
    if (!stream) {
        if (_lseeki64(s.fd, 0, SEEK_SET) != 0) return JOB_SRC_GZOPEN;
        s.strm.avail_in = 0;
        s.ended = s.failed = false;
    }
    return JOB_OK;
}

// Decompresses the job's source, a gzip file, into dst. Returns JOB_BAD_GZIP when src fails
// the header test (a source handle: its first bytes do) and JOB_SRC_GZOPEN when it cannot be opened again for the
// decoding or there is no memory for it (dst is not created in either case),
// JOB_DST_OPEN when dst cannot be created, JOB_READ_FAILED when reading src
// fails part-way (or inflate fails for want of memory), JOB_WRITE_FAILED when
// dst cannot take the data, and JOB_OK otherwise: at the end of the data,
// after a cancel, and after damaged or cut-short data, which sets readerror
// and keeps in dst what inflate gave before it was found.
int32_t uncompressfile(Job& job, Output& dst) {
    InflateSource s{};
    s.fd = -1;
    int32_t result = opengzip(job, s);
    // The caller's stream has nothing to open: it is written as it is.
    CallerStream* into = dst.caller();
    int fd = -1;
    if (result == JOB_OK && !into && (fd = dst.open()) < 0) result = JOB_DST_OPEN;
    if (result == JOB_OK) {
        DecodedOutput out(job, fd, into);
        startcounting(job);

        // The decoder runs ahead of the blocks by at most OUTPUT_BUFFER
        // bytes: it decodes fastest into more room than one block. The
        // WINDOW bytes before the buffer hold its history.
        unsigned char* output = s.buffer + INPUT_BUFFER + WINDOW;
        Decoded ending = Decoded::More;
        // A file of ours with an index has its first member decoded side by
        // side, any other large file as far as that path vouches for it; the
        // loop then takes whatever follows, else the whole file.
        uint64_t member = 0;
        if (indexedfor(job, s, dst.stream()) &&
            inflateindexed(job, s.fd, out, job.workers, &member)) {
            s.consumed = member;
            s.between = true;
        } else if (!out.stopped() && !out.failed() && parallelfor(job, s)) {
            Resume* r = new (std::nothrow) Resume;
            if (r) {
                inflateparallel(job, s.fd, out, job.workers, *r);
                resumeat(s, *r, output);
                delete r;
            }
        }
        while (ending == Decoded::More && !out.stopped() && !out.failed()) {
            // What was decoded goes on before the decoder may wait for more
            // input; until then the writer's buffer gathers it.
            if (dst.stream() && s.strm.avail_in == 0 && !out.flush()) break;
            size_t have = 0;
            ending = decode(s, output, OUTPUT_BUFFER, &have);
            job.donebytes.put(s.consumed);
            out.write(output, have);
        }
        // How the data ended counts once all that came before it is
        // written: not after a cancel, nor a failed write.
        if (out.failed()) {
            result = JOB_WRITE_FAILED;
        } else if (!out.stopped()) {
            if (ending == Decoded::Damaged) job.readerror.put(1);
            if (ending == Decoded::ReadFailed || ending == Decoded::Failed) result = JOB_READ_FAILED;
        }
        if (!out.close() && result == JOB_OK) result = JOB_WRITE_FAILED;
    }
    inflateend(s);
    std::free(s.buffer);
    if (s.fd >= 0) _close(s.fd);
    return result;
}

} // namespace engine
