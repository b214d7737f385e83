// The sequential decoder: gzip members, or one zlib or raw stream, from a
// file or from memory, a buffer of output at a time. The decompression job
// and the data words both read through it.
//
// zlib's inflate reads every gzip member's header (its flags, fields and
// header CRC) and the whole of a zlib or raw stream. A member's deflate data
// and trailer go to deflate's own decoder (deflate/deflate.h), which refuses
// what zlib refuses at the place zlib refuses it, and writes nothing of what
// it refuses: the bytes and the verdict are zlib's, on every width. Its
// history is the member's own output and nothing else, so no copy can reach
// before the member's first byte.
//
// Memory does not grow with the source: the decoder streams, standing
// between two calls where it can go on when more input or room comes.
#include <io.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <libdeflate.h>

#include "gzipformat.h"

#include "reading/reading.h"

namespace engine {

namespace {

uint32_t getle32(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Moves the unused input to the start of the buffer and reads until it holds
// at least `need` bytes or the file ends or fails (which `failed` records).
// Each read keeps what it got, so a source that fails part-way loses nothing
// it delivered before. A source in memory follows on from the unused input,
// so it only lengthens it, by as much as inflate can be given at once.
void refill(InflateSource& s, size_t need) {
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
    need = std::min(need, INPUT_BUFFER);
    while (!s.ended && s.strm.avail_in < need) {
        int n = s.in.read(s.buffer + s.strm.avail_in, static_cast<unsigned>(INPUT_BUFFER - s.strm.avail_in));
        if (n <= 0) {
            s.ended = true;
            s.failed = n < 0;
        } else {
            s.strm.avail_in += static_cast<uInt>(n);
        }
    }
}

// Takes n whole bytes of the input.
void take(InflateSource& s, size_t n) {
    s.strm.next_in += n;
    s.strm.avail_in -= static_cast<uInt>(n);
    s.consumed += n;
}

// The member from its first block through its trailer, by deflate's own
// decoder, as far as the input and the output let it go. hist is the
// earliest of the member's bytes in memory before the output: a copy reaches
// no further back.
Decoded body(InflateSource& s, const unsigned char* hist) {
    for (;;) {
        if (s.strm.avail_in == 0) refill(s, 1);
        unsigned char* from = s.strm.next_out;
        unsigned char* o = from;
        uint64_t bit = s.bit;
        Raw r = rawinflate(s.raw, s.strm.next_in, s.strm.avail_in, &bit, &o, hist, from + s.strm.avail_out);
        size_t made = static_cast<size_t>(o - from);
        s.crc = libdeflate_crc32(s.crc, from, made);
        s.memberout += made;
        s.strm.next_out = o;
        s.strm.avail_out -= static_cast<uInt>(made);
        take(s, static_cast<size_t>(bit / 8));
        s.bit = static_cast<unsigned>(bit & 7);
        if (r == Raw::Full) return Decoded::More;
        if (r == Raw::Damaged) return Decoded::Damaged;
        if (r == Raw::More) {
            // The decoder stands where it can go on: more input, or the
            // input ended (or failed) inside the member.
            uInt had = s.strm.avail_in;
            refill(s, static_cast<size_t>(had) + 1);
            if (s.strm.avail_in == had) return s.failed ? Decoded::ReadFailed : Decoded::Damaged;
            continue;
        }
        // The trailer, from the byte after the final block.
        if (s.bit) {
            take(s, 1);
            s.bit = 0;
        }
        if (s.strm.avail_in < 8) refill(s, 8);
        if (s.strm.avail_in < 8) return s.failed ? Decoded::ReadFailed : Decoded::Damaged;
        const unsigned char* t = s.strm.next_in;
        if (getle32(t) != s.crc || getle32(t + 4) != static_cast<uint32_t>(s.memberout)) return Decoded::Damaged;
        take(s, 8);
        s.between = true;
        return Decoded::More;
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
    s.phase = Phase::Header;
    return Decoded::More;
}

} // namespace

bool headtest(InflateSource& s) {
    refill(s, kelp::gzip::EMPTY_MEMBER);
    return gzipheadertest(s.strm.next_in, s.strm.avail_in);
}

bool inflatebegin(InflateSource& s, int windowbits) {
    s.single = windowbits < 16;
    s.phase = s.single ? Phase::Zlib : Phase::Header;
    // Only a gzip member's body goes to deflate's decoder: a zlib or raw
    // stream needs none made.
    if (!s.single && !rawbegin(s.raw)) return false;
    if (inflateInit2(&s.strm, windowbits) == Z_OK) return true;
    inflateend(s);
    return false;
}

void inflateend(InflateSource& s) {
    if (s.strm.state) inflateEnd(&s.strm);
    rawend(s.raw);
}

Decoded decode(InflateSource& s, unsigned char* out, size_t size, size_t* length) {
    // The current member's history, the held bytes of its output, stands
    // just before out: in place already, or moved there from where the last
    // call left it. A member that begins in this call has none.
    size_t kept = s.phase == Phase::Body && !s.between ? s.held : 0;
    if (!s.inplace && kept) std::memmove(out - kept, s.lastend - kept, kept);
    const unsigned char* hist = out - kept;
    s.strm.next_out = out;
    s.strm.avail_out = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
    Decoded ending = Decoded::More;
    while (ending == Decoded::More && s.strm.avail_out != 0) {
        if (s.between) {
            ending = nextmember(s);
            continue;
        }
        if (s.phase == Phase::Body) {
            ending = body(s, hist);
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
        // In the header, inflate stops before the first block: there deflate's
        // decoder takes over.
        int ret = inflate(&s.strm, s.phase == Phase::Header ? Z_BLOCK : Z_NO_FLUSH);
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
        } else if (s.phase == Phase::Header && (s.strm.data_type & 128)) {
            // inflate stands on a byte boundary after the header: the body's
            // first bit is next_in's first.
            s.phase = Phase::Body;
            rawbegin(s.raw);
            s.bit = 0;
            s.memberout = 0;
            s.crc = 0;
            hist = s.strm.next_out;
        }
    }
    s.held = s.phase == Phase::Body && !s.between
                 ? std::min(WINDOW, static_cast<size_t>(s.strm.next_out - hist))
                 : 0;
    s.lastend = s.strm.next_out;
    *length = size - s.strm.avail_out;
    return ending;
}

void resumeat(InflateSource& s, const Resume& r, unsigned char* out) {
    s.strm.avail_in = 0;
    s.ended = s.failed = false;
    s.consumed = r.byte;
    s.between = false;
    if (!r.inmember) {
        // At the file's start zlib reads the first header; else a member
        // may follow.
        s.between = r.byte != 0;
        return;
    }
    // zlib has nothing of this member: deflate's decoder takes it from the
    // bit it stands at, with the member's history where decode() keeps it
    // (the last WINDOW bytes of the member, or all of them).
    inflateReset(&s.strm);
    s.phase = Phase::Body;
    rawbegin(s.raw);
    s.bit = r.bit;
    s.memberout = r.length;
    s.crc = r.crc;
    std::memcpy(out - r.windowlength, r.window, r.windowlength);
    s.held = r.windowlength;
    s.lastend = out;
}

} // namespace engine
