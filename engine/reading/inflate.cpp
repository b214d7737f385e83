// The sequential decoder: gzip members, or one zlib or raw stream, from a
// file or from memory, a buffer of output at a time. The decompression job
// and the data words both read through it.
//
// zlib's inflate has the last word on everything, so that every verdict is
// its verdict: a gzip member's header (its flags, fields and header CRC) is
// always zlib's, and a zlib or raw stream is zlib's whole. A member's deflate
// data and trailer go to a faster decoder, which only ever takes data that is
// right to its end:
//
//   64-bit  ISA-L's isal_inflate, streaming, which checks the trailer
//           itself. When it finds the data damaged, the member is decoded
//           again by zlib from its first byte, its output dropped as far as
//           ISA-L's went, so that zlib finds the damage where it would have.
//   32-bit  libdeflate's whole-buffer decoder (ISA-L's portable C is slower
//           than zlib), for a member whose whole input is at hand (a source
//           in memory, or a file's rest in the input buffer) and whose output
//           fits the room the caller gives; its CRC-32 and length are checked
//           against the trailer. Anything else (no room, damage, a trailer
//           that does not match) has zlib take the member from its first
//           block, where zlib stands after the header: nothing was handed out
//           yet. A file job's buffers stay small: a larger fresh output
//           buffer, whose pages the system must first supply, measured
//           costing what libdeflate saves.
//
// Either way memory does not grow with the source: ISA-L streams, and a
// whole member is tried only in the room the caller gives.
#include <io.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "gzipformat.h"
#ifdef KELP_ISAL
#include <igzip_lib.h>
#else
#include <libdeflate.h>
#endif

#include "reading/reading.h"

namespace engine {

namespace {

#ifndef KELP_ISAL
uint32_t getle32(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
#endif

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
        int n = _read(s.fd, s.buffer + s.strm.avail_in, static_cast<unsigned>(INPUT_BUFFER - s.strm.avail_in));
        if (n <= 0) {
            s.ended = true;
            s.failed = n < 0;
        } else {
            s.strm.avail_in += static_cast<uInt>(n);
        }
    }
}

#ifdef KELP_ISAL
// Puts the source back to byte `at` with nothing buffered; false when the
// file cannot be moved there.
bool rewind(InflateSource& s, uint64_t at) {
    s.strm.avail_in = 0;
    s.ended = s.failed = false;
    s.consumed = at;
    if (s.origin) {
        size_t total = static_cast<size_t>(s.memory - s.origin) + s.memoryleft;
        s.memory = s.origin + at;
        s.memoryleft = total - static_cast<size_t>(at);
        return true;
    }
    return _lseeki64(s.fd, static_cast<int64_t>(at), SEEK_SET) == static_cast<int64_t>(at);
}

// The fast decoder found the member damaged: zlib takes it again from its
// first byte and drops as much output as the fast decoder gave. A file read
// once cannot be gone back in: there the fast decoder's verdict stands, after
// the output it gave up to the damage.
Decoded replay(InflateSource& s) {
    if (s.stream) return Decoded::Damaged;
    uint64_t gave = s.memberout;
    if (!rewind(s, s.memberstart)) return Decoded::ReadFailed;
    inflateReset(&s.strm);
    s.phase = Phase::Zlib;
    s.skip = gave;
    return Decoded::More;
}

// The member from its first block through its trailer, by ISA-L, as far as
// the input and the output let it go.
Decoded fastbody(InflateSource& s) {
    auto* st = static_cast<inflate_state*>(s.fast);
    if (s.strm.avail_in == 0) refill(s, 1);
    st->next_in = s.strm.next_in;
    st->avail_in = s.strm.avail_in;
    st->next_out = s.strm.next_out;
    st->avail_out = s.strm.avail_out;
    int ret = isal_inflate(st);
    uInt took = s.strm.avail_in - st->avail_in, gave = s.strm.avail_out - st->avail_out;
    s.strm.next_in = st->next_in;
    s.strm.avail_in = st->avail_in;
    s.strm.next_out = st->next_out;
    s.strm.avail_out = st->avail_out;
    s.consumed += took;
    s.memberout += gave;
    if (ret < 0) return replay(s);
    if (st->block_state == ISAL_BLOCK_FINISH) {
        s.between = true;
        return Decoded::More;
    }
    // Nothing taken and nothing given: it needs more input than there is,
    // and when no more comes, the input ended (or failed) inside the member.
    if (took == 0 && gave == 0) {
        uInt had = s.strm.avail_in;
        refill(s, static_cast<size_t>(had) + 1);
        if (s.strm.avail_in == had) return s.failed ? Decoded::ReadFailed : Decoded::Damaged;
    }
    return Decoded::More;
}

void startbody(InflateSource& s) {
    auto* st = static_cast<inflate_state*>(s.fast);
    isal_inflate_reset(st);
    st->crc_flag = ISAL_GZIP_NO_HDR_VER;
}
#else
// The whole member at once by libdeflate, when the rest of the source is at
// hand and the member's output fits; else zlib goes on from its first block.
Decoded fastbody(InflateSource& s) {
    s.phase = Phase::Zlib;
    refill(s, INPUT_BUFFER);
    size_t n = s.strm.avail_in;
    // The last trailer at hand tells whether a single member would fit;
    // libdeflate itself finds a member larger than its room.
    if (!s.ended || s.failed || n < 8 || getle32(s.strm.next_in + n - 4) > s.strm.avail_out) return Decoded::More;
    size_t in = 0, out = 0;
    libdeflate_result rc = libdeflate_deflate_decompress_ex(static_cast<libdeflate_decompressor*>(s.fast),
                                                            s.strm.next_in, n, s.strm.next_out, s.strm.avail_out,
                                                            &in, &out);
    if (rc != LIBDEFLATE_SUCCESS || n - in < 8) return Decoded::More;
    const unsigned char* trailer = s.strm.next_in + in;
    if (getle32(trailer) != libdeflate_crc32(0, s.strm.next_out, out) ||
        getle32(trailer + 4) != static_cast<uint32_t>(out))
        return Decoded::More;
    s.strm.next_in += in + 8;
    s.strm.avail_in -= static_cast<uInt>(in + 8);
    s.strm.next_out += out;
    s.strm.avail_out -= static_cast<uInt>(out);
    s.consumed += in + 8;
    s.between = true;
    return Decoded::More;
}

void startbody(InflateSource&) {}
#endif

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
    s.memberstart = s.consumed;
    s.memberout = 0;
    s.skip = 0;
    return Decoded::More;
}

} // namespace

bool headtest(InflateSource& s) {
    refill(s, kelp::gzip::EMPTY_MEMBER);
    return gzipheadertest(s.strm.next_in, s.strm.avail_in);
}

bool inflatebegin(InflateSource& s, int windowbits) {
    s.origin = s.memory;
    s.single = windowbits < 16;
    s.phase = s.single ? Phase::Zlib : Phase::Header;
    // Only a gzip member's body goes to the fast decoder: a zlib or raw
    // stream needs none made.
    s.fast = nullptr;
    if (!s.single) {
#ifdef KELP_ISAL
        auto* st = static_cast<inflate_state*>(std::malloc(sizeof(inflate_state)));
        if (st) isal_inflate_init(st);
        s.fast = st;
#else
        s.fast = libdeflate_alloc_decompressor();
#endif
        if (!s.fast) return false;
    }
    if (inflateInit2(&s.strm, windowbits) == Z_OK) return true;
    inflateend(s);
    return false;
}

void inflateend(InflateSource& s) {
    if (s.strm.state) inflateEnd(&s.strm);
#ifdef KELP_ISAL
    std::free(s.fast);
#else
    libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(s.fast));
#endif
    s.fast = nullptr;
}

Decoded decode(InflateSource& s, unsigned char* out, size_t size, size_t* length) {
    s.strm.next_out = out;
    s.strm.avail_out = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
    Decoded ending = Decoded::More;
    while (ending == Decoded::More && s.strm.avail_out != 0) {
        if (s.between) {
            ending = nextmember(s);
            continue;
        }
        if (s.phase == Phase::Body) {
            ending = fastbody(s);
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
        // What the fast decoder gave already goes to a scratch buffer and
        // is dropped.
        unsigned char scratch[16 * 1024];
        unsigned char* room = s.strm.next_out;
        uInt roomsize = s.strm.avail_out;
        if (s.skip) {
            s.strm.next_out = scratch;
            s.strm.avail_out = static_cast<uInt>(std::min<uint64_t>(s.skip, sizeof scratch));
        }
        uInt outbefore = s.strm.avail_out;
        // In the header, inflate stops before the first block: there the
        // fast decoder takes over.
        int ret = inflate(&s.strm, s.phase == Phase::Header ? Z_BLOCK : Z_NO_FLUSH);
        s.consumed += before - s.strm.avail_in;
        if (s.skip) {
            s.skip -= outbefore - s.strm.avail_out;
            s.strm.next_out = room;
            s.strm.avail_out = roomsize;
        }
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
            s.phase = Phase::Body;
            startbody(s);
        }
    }
    *length = size - s.strm.avail_out;
    return ending;
}

} // namespace engine
