// The decompression job: a header test, then zlib's inflate over the gzip
// file in blocks of BLOCK_SIZE bytes of output, written to the destination as
// plain bytes.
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
// more than one thread; this loop then takes what follows it. An index that
// does not hold leaves the whole file to this loop, from its start.
//
// donebytes counts the bytes of the gzip file that inflate has consumed, so
// that the percentage against the size of the gzip file follows the work
// whatever the compression ratio.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "databuffer.h"
#include "gzipformat.h"
#include "internal.h"
#include "parallel.h"

namespace engine {

namespace {

constexpr size_t INPUT_BUFFER = 128 * 1024;        // the job's read buffer for src
constexpr size_t OUTPUT_BUFFER = 64 * 1024;        // inflate's output, handed out in blocks
constexpr size_t DESTINATION_BUFFER = 256 * 1024;  // the runtime's write buffer for dst

// How one fill of the output buffer ended.
enum class Decoded {
    More,        // the buffer is full, and more may follow
    End,         // the last member ended; nothing else is gzip data
    Damaged,     // a data error, or a member or member start cut short
    ReadFailed,  // the source failed to read
    Failed,      // inflate itself failed (no memory for its window)
};

// The source, its input buffer and the inflate stream over both. A source in
// memory has no file and no buffer: inflate reads it where it lies.
struct Source {
    int fd;
    unsigned char* buffer;  // INPUT_BUFFER bytes of input, then OUTPUT_BUFFER of output
    z_stream strm;
    bool ended;         // the file has no more bytes, or failed
    bool failed;        // a read of the file failed
    bool between;       // the last member ended; the next one has not begun
    uint64_t consumed;  // bytes of the file that inflate has taken
    const unsigned char* memory;  // the bytes of a source in memory not yet given to inflate
    size_t memoryleft;
    bool single;        // one zlib or raw stream: nothing may follow its end
};

// Moves the unused input to the start of the buffer and reads until it holds
// at least `need` bytes or the file ends or fails (which `failed` records).
// Each read keeps what it got, so a source that fails part-way loses nothing
// it delivered before. A source in memory follows on from the unused input,
// so it only lengthens it, by as much as inflate can be given at once.
void refill(Source& s, uInt need) {
    if (s.memory) {
        size_t more = std::min<size_t>(s.memoryleft, UINT_MAX - s.strm.avail_in);
        if (s.strm.avail_in == 0) s.strm.next_in = const_cast<unsigned char*>(s.memory);
        s.strm.avail_in += static_cast<uInt>(more);
        s.memory += more;
        s.memoryleft -= more;
        s.ended = s.memoryleft == 0;
        return;
    }
    if (s.strm.avail_in != 0 && s.strm.next_in != s.buffer) memmove(s.buffer, s.strm.next_in, s.strm.avail_in);
    s.strm.next_in = s.buffer;
    while (!s.ended && s.strm.avail_in < need) {
        int n = _read(s.fd, s.buffer + s.strm.avail_in, static_cast<unsigned>(INPUT_BUFFER - s.strm.avail_in));
        if (n <= 0) {
            s.ended = true;
            s.failed = n < 0;
        } else {
            s.strm.avail_in += static_cast<uInt>(n);
        }
    }
}

// At the end of a member: whether another member follows. One does when the
// next two bytes are 1F 8B; anything else (zero padding, other trailing data,
// the end of the file) ends the data, except a lone 1F at the end of the
// file, which is a member start cut short.
// After a single stream, any byte at all is damage.
Decoded nextmember(Source& s) {
    refill(s, 2);
    if (s.single) return s.strm.avail_in == 0 ? Decoded::End : Decoded::Damaged;
    if (s.strm.avail_in == 0) return s.failed ? Decoded::ReadFailed : Decoded::End;
    if (s.strm.next_in[0] != kelp::gzip::ID1) return Decoded::End;
    if (s.strm.avail_in == 1) return s.failed ? Decoded::ReadFailed : Decoded::Damaged;
    if (s.strm.next_in[1] != kelp::gzip::ID2) return Decoded::End;
    inflateReset(&s.strm);
    s.between = false;
    return Decoded::More;
}

// Fills out with up to size bytes of output, through as many members as it
// takes; *length receives how many bytes it holds.
Decoded decode(Source& s, unsigned char* out, size_t size, size_t* length) {
    s.strm.next_out = out;
    s.strm.avail_out = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
    Decoded ending = Decoded::More;
    while (ending == Decoded::More && s.strm.avail_out != 0) {
        if (s.between) {
            ending = nextmember(s);
            continue;
        }
        if (s.strm.avail_in == 0) refill(s, 1);
        if (s.strm.avail_in == 0) {
            // The input ended (or failed) inside a member.
            ending = s.failed ? Decoded::ReadFailed : Decoded::Damaged;
            break;
        }
        uInt before = s.strm.avail_in;
        int ret = inflate(&s.strm, Z_NO_FLUSH);
        s.consumed += before - s.strm.avail_in;
        if (ret == Z_STREAM_END) {
            s.between = true;
        } else if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT) {
            // A zlib stream that needs a preset dictionary cannot be read
            // without one; a gzip member never asks for one.
            ending = Decoded::Damaged;
        } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
            ending = Decoded::Failed;
        }
    }
    *length = size - s.strm.avail_out;
    return ending;
}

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

// Decompresses the job's source, a gzip file, into dst. Returns JOB_BAD_GZIP when src fails
// the header test and JOB_SRC_GZOPEN when it cannot be opened again for the
// decoding or there is no memory for it (dst is not created in either case),
// JOB_DST_OPEN when dst cannot be created, JOB_READ_FAILED when reading src
// fails part-way (or inflate fails for want of memory), JOB_WRITE_FAILED when
// dst cannot take the data, and JOB_OK otherwise: at the end of the data,
// after a cancel, and after damaged or cut-short data, which sets readerror
// and keeps in dst what inflate gave before it was found.
int32_t uncompressfile(Job& job, Output& dst) {
    const wchar_t* src = job.srcpath.c_str();
    if (!checkgzip(src)) return JOB_BAD_GZIP;
    Source s{};
    s.fd = _wopen(src, _O_RDONLY | _O_BINARY);
    if (s.fd < 0) return JOB_SRC_GZOPEN;
    s.buffer = static_cast<unsigned char*>(std::malloc(INPUT_BUFFER + OUTPUT_BUFFER));
    if (!s.buffer || inflateInit2(&s.strm, 15 + 16) != Z_OK) {
        std::free(s.buffer);
        _close(s.fd);
        return JOB_SRC_GZOPEN;
    }
    FILE* out = dst.openstream();
    int32_t result = JOB_OK;
    if (!out) {
        result = JOB_DST_OPEN;
    } else {
        // Fails only without memory; the stream then keeps its own small
        // buffer: slower, the same bytes.
        std::setvbuf(out, nullptr, _IOFBF, DESTINATION_BUFFER);
        startcounting(job);

        // inflate runs ahead of the blocks by at most OUTPUT_BUFFER bytes:
        // it decodes fastest into more room than one block.
        unsigned char* output = s.buffer + INPUT_BUFFER;
        size_t have = 0, next = 0;
        Decoded ending = Decoded::More;
        // A file of ours with an index has its first member decoded side by
        // side; the loop then takes whatever follows it, else the whole file.
        int32_t threads = resolvethreads(job.threads);
        uint64_t member = 0;
        switch (threads > 1 ? inflateindexed(job, s.fd, out, threads, &member) : Indexed::No) {
        case Indexed::No: break;
        case Indexed::Member: s.consumed = member; s.between = true; break;
        case Indexed::Stopped: ending = Decoded::End; break;
        case Indexed::WriteFailed: result = JOB_WRITE_FAILED; ending = Decoded::End; break;
        }
        while (true) {
            if (next == have) {
                if (ending != Decoded::More) break;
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
    inflateEnd(&s.strm);
    std::free(s.buffer);
    _close(s.fd);
    return result;
}

// Decodes the n bytes at in by the rules of the decompression job (gzip
// members) or as one zlib or raw deflate stream (single), with inflate made
// for windowbits, into out. Returns DATA_OK when the data ended as its format
// says, DATA_NOT_GZIP when gzip data fails the header test, DATA_DAMAGED when
// it is damaged or cut short (or anything follows a single stream),
// DATA_TOO_LARGE when the output would pass out's limit and DATA_NO_MEMORY
// when out or inflate cannot have the memory.
int32_t inflatedata(const unsigned char* in, size_t n, int windowbits, DataBuffer& out) {
    bool single = windowbits < 16;
    if (!single && !gzipheadertest(in, n)) return DATA_NOT_GZIP;
    static const unsigned char none = 0;  // a source in memory of no bytes still has an address
    Source s{};
    s.fd = -1;
    s.memory = in ? in : &none;
    s.memoryleft = n;
    s.single = single;
    if (inflateInit2(&s.strm, windowbits) != Z_OK) return DATA_NO_MEMORY;
    int32_t result = DATA_OK;
    for (;;) {
        size_t room = out.room();
        if (room == 0) {
            if (out.atlimit()) {
                result = DATA_TOO_LARGE;
                break;
            }
            if (!out.grow()) {
                result = DATA_NO_MEMORY;
                break;
            }
            room = out.room();
        }
        size_t length;
        Decoded ending = decode(s, out.end(), room, &length);
        out.commit(length);
        if (ending == Decoded::More) continue;
        if (ending == Decoded::Damaged) result = DATA_DAMAGED;
        if (ending == Decoded::Failed || ending == Decoded::ReadFailed) result = DATA_NO_MEMORY;
        break;
    }
    inflateEnd(&s.strm);
    return result;
}

} // namespace engine
