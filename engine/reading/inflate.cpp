// The sequential decoder: inflate over gzip members, or over one zlib or raw
// stream, from a file or from memory, a buffer of output at a time. The
// decompression job and the data words both read through it.
#include <io.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "gzipformat.h"
#include "reading/reading.h"

namespace engine {

namespace {

// Moves the unused input to the start of the buffer and reads until it holds
// at least `need` bytes or the file ends or fails (which `failed` records).
// Each read keeps what it got, so a source that fails part-way loses nothing
// it delivered before. A source in memory follows on from the unused input,
// so it only lengthens it, by as much as inflate can be given at once.
void refill(InflateSource& s, uInt need) {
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
Decoded nextmember(InflateSource& s) {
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

} // namespace

Decoded decode(InflateSource& s, unsigned char* out, size_t size, size_t* length) {
    s.strm.next_out = out;
    s.strm.avail_out = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
    Decoded ending = Decoded::More;
    while (ending == Decoded::More && s.strm.avail_out != 0) {
        if (s.between) {
            ending = nextmember(s);
            continue;
        }
        // With the input all taken, inflate may still have output to give:
        // the rest of a copy that the last buffer had no room for, or a
        // stream end already in its bit buffer (a raw stream has no trailer
        // after it). Only inflate can tell, so it is asked even then; when
        // it can make no progress, the input ended inside the stream.
        if (s.strm.avail_in == 0) refill(s, 1);
        bool dry = s.strm.avail_in == 0;
        uInt before = s.strm.avail_in;
        int ret = inflate(&s.strm, Z_NO_FLUSH);
        s.consumed += before - s.strm.avail_in;
        if (ret == Z_STREAM_END) {
            s.between = true;
        } else if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT) {
            // A zlib stream that needs a preset dictionary cannot be read
            // without one; a gzip member never asks for one.
            ending = Decoded::Damaged;
        } else if (ret == Z_BUF_ERROR && dry) {
            // The input ended (or failed) inside a member.
            ending = s.failed ? Decoded::ReadFailed : Decoded::Damaged;
        } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
            ending = Decoded::Failed;
        }
    }
    *length = size - s.strm.avail_out;
    return ending;
}

} // namespace engine
