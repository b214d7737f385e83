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
// The output goes to the destination in blocks of at most BLOCK_SIZE bytes,
// with the pause and cancel check before each. inflate fills OUTPUT_BUFFER
// bytes at a time, across member boundaries, so that only the last block of
// the data is short: with room for many blocks it stays longer in its fast
// loop and copies less into its window, which measured about a tenth faster
// than one block at a time. The source is read into the job's input buffer of
// INPUT_BUFFER bytes by the runtime's unbuffered reads, and the runtime writes
// the destination in pieces of DESTINATION_BUFFER bytes. All three are fixed,
// whatever the size of the file, so the job takes the same memory for every
// file.
//
// A file whose first member carries the index of our parallel writer has
// that member decoded side by side first (parallelread.cpp), when the job has
// more than one thread; this loop then takes what follows it. Any other file
// of at least parallelworthwhile()'s size is decoded side by side from its
// start (paralleldecode.cpp), which hands this loop the file at a member's
// start, or with the verdict, once it has no more to do.
//
// donebytes counts the bytes of the gzip file that inflate has consumed, so
// that the percentage against the size of the gzip file follows the work
// whatever the compression ratio.
//
// A source handle is read once, from where it stands: its first bytes take
// the header test in the decoder's own input buffer, and the decoders that
// go back in their file are not used (decoderfor()). A destination handle
// has each buffer of output passed on as soon as it is decoded.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "gzipformat.h"
#include "jobs/jobs.h"
#include "parallel/pool.h"
#include "reading/reading.h"


namespace engine {

namespace {

constexpr size_t DESTINATION_BUFFER = 256 * 1024;  // the runtime's write buffer for dst

} // namespace

// True when the n bytes at head are at least 20 (an empty gzip member) and
// begin 1F 8B 08.
bool gzipheadertest(const unsigned char* head, size_t n) {
    return n >= kelp::gzip::EMPTY_MEMBER && kelp::gzip::ismember(head, n);
}

// True when path opens for reading and its first read passes the header
// test. The file is closed before what was read is judged.
bool checkgzip(const wchar_t* path) {
    FILE* f = _wfopen(path, L"rb");
    if (!f) return false;
    unsigned char head[BLOCK_SIZE];
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return gzipheadertest(head, n);
}

// The decoder that takes the source's first member before the sequential
// loop: the indexed reader when the job has more than one thread, for a file
// into a file or a device (when the index does not hold, it goes back to
// the member's start and empties its output); none when either side is a
// handle, which is read or written once, in order.
Indexed decoderfor(Job& job, InflateSource& s, FILE* out, bool stream, uint64_t* member) {
    if (stream || s.stream) return Indexed::No;
    int32_t threads = resolvethreads(job.threads);
    return threads > 1 ? inflateindexed(job, s.fd, out, threads, member) : Indexed::No;
}

// True when the parallel decoder of any gzip file takes the source after the
// indexed reader declined it: more than one thread and a file source large
// enough. It reads the source in order but may go back in it to hand the
// rest to the sequential loop, so a source handle is not one; its output is
// only ever appended to, so the destination may be a stream.
bool parallelfor(Job& job, const InflateSource& s) {
    return !s.stream && resolvethreads(job.threads) > 1 && parallelworthwhile(job, _filelengthi64(s.fd));
}

// Opens the job's source for the decoders: a path after its header test, a
// handle with its first bytes read and tested in s's buffer. JOB_OK, or the
// job's result for a source that fails.
int32_t opengzip(Job& job, InflateSource& s) {
    bool stream = job.srchandle != nullptr;
    if (!stream && !checkgzip(job.srcpath.c_str())) return JOB_BAD_GZIP;
    s.fd = opensource(job);
    if (s.fd < 0) return stream ? JOB_BAD_GZIP : JOB_SRC_GZOPEN;
    s.stream = stream;
    s.buffer = static_cast<unsigned char*>(std::malloc(INPUT_BUFFER + WINDOW + OUTPUT_BUFFER));
    if (!s.buffer || !inflatebegin(s, 15 + 16)) return JOB_SRC_GZOPEN;
    if (stream && !headtest(s)) return JOB_BAD_GZIP;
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
    FILE* out = nullptr;
    if (result == JOB_OK && !(out = dst.openstream())) result = JOB_DST_OPEN;
    if (out) {
        // Fails only without memory; the stream then keeps its own small
        // buffer: slower, the same bytes.
        std::setvbuf(out, nullptr, _IOFBF, DESTINATION_BUFFER);
        startcounting(job);

        // The decoder runs ahead of the blocks by at most OUTPUT_BUFFER
        // bytes: it decodes fastest into more room than one block. The
        // WINDOW bytes before the buffer hold its history.
        unsigned char* output = s.buffer + INPUT_BUFFER + WINDOW;
        size_t have = 0, next = 0;
        Decoded ending = Decoded::More;
        // A file of ours with an index has its first member decoded side by
        // side; the loop then takes whatever follows it, else the whole file.
        uint64_t member = 0;
        switch (decoderfor(job, s, out, dst.stream(), &member)) {
        case Indexed::No:
            if (parallelfor(job, s)) {
                uint64_t at = 0;
                switch (inflateparallel(job, s.fd, out, resolvethreads(job.threads), &at)) {
                case Parallel::Handover:
                    s.consumed = at;
                    s.between = at != 0;
                    break;
                case Parallel::Damaged: ending = Decoded::Damaged; break;
                case Parallel::ReadFailed: ending = Decoded::ReadFailed; break;
                case Parallel::Stopped: ending = Decoded::End; break;
                case Parallel::WriteFailed: result = JOB_WRITE_FAILED; ending = Decoded::End; break;
                }
            }
            break;
        case Indexed::Member: s.consumed = member; s.between = true; break;
        case Indexed::Stopped: ending = Decoded::End; break;
        case Indexed::WriteFailed: result = JOB_WRITE_FAILED; ending = Decoded::End; break;
        }
        while (true) {
            if (next == have) {
                if (ending != Decoded::More) break;
                // What was decoded goes on before the decoder may wait for
                // more input; until then the runtime's buffer gathers it.
                if (dst.stream() && s.strm.avail_in == 0 && std::fflush(out) != 0) {
                    result = JOB_WRITE_FAILED;
                    break;
                }
                ending = decode(s, output, OUTPUT_BUFFER, &have);
                next = 0;
                job.donebytes.put(s.consumed);
                continue;
            }
            if (stoprequested(job)) break;
            size_t n = std::min<size_t>(BLOCK_SIZE, have - next);
            if (std::fwrite(output + next, 1, n, out) != n) {
                result = JOB_WRITE_FAILED;
                break;
            }
            next += n;
        }
        // How the data ended counts once all that came before it is written.
        if (result == JOB_OK && next == have) {
            if (ending == Decoded::Damaged) job.readerror.put(1);
            if (ending == Decoded::ReadFailed || ending == Decoded::Failed) result = JOB_READ_FAILED;
        }
        // The last buffered bytes reach dst only here. Flush them apart from
        // the close: the runtime's fclose can report success although its own
        // flush failed.
        bool flushed = std::fflush(out) == 0;
        if ((std::fclose(out) != 0 || !flushed) && result == JOB_OK) result = JOB_WRITE_FAILED;
    }
    inflateend(s);
    std::free(s.buffer);
    if (s.fd >= 0) _close(s.fd);
    return result;
}

} // namespace engine
