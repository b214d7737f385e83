// The pieces of the parallel decoder of any gzip file (paralleldecode.cpp):
// a deflate decoder that starts at any block boundary of a chunk with an
// unknown or a known window (markerinflate.cpp), the search for such a
// boundary (blockfinder.cpp), and the replacement of the unknown window's
// markers once the window is known (window.cpp). They take no locks and own
// nothing but what they are given: a worker calls them on its own chunk, the
// job's thread on the chunk it decodes again.
//
// Positions are in bits from the start of a chunk's input. A chunk's input is
// followed by at least INPUT_PADDING readable bytes (their values do not
// matter), so that the block finder may load eight bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deflate/deflate.h"

namespace engine {

constexpr size_t INPUT_PADDING = 16;   // readable bytes past a chunk's input
constexpr size_t OUTPUT_SLACK = 64;    // writable bytes past each output area
constexpr uint16_t MARKER = 0x8000;    // a wide symbol at or above: window byte (symbol - MARKER)

// A chunk's compressed bytes.
struct ChunkInput {
    const unsigned char* data;
    size_t size;  // bytes; INPUT_PADDING more are readable
    bool last;    // the source ends with these bytes
};

// How a chunk's decoding ended.
enum class ChunkEnd {
    Boundary,   // at a block or member start at or past the stop position
    DataEnd,    // after a member's trailer that no member of ours follows
    Failed,     // the data is not deflate data from there (or is damaged)
    TooLarge,   // the output did not fit the room given
    NoInput,    // the input ended inside a block, a trailer or a header
};

// A member's end inside a chunk's output.
struct MemberEnd {
    size_t at;          // bytes of the narrow output before the end
    uint32_t crc;       // the trailer's CRC-32 and length
    uint32_t isize;
    uint32_t piececrc;  // CRC-32 of the narrow output from the previous end (or 0) to at
};

constexpr size_t MAX_MEMBER_ENDS = 512;

// What a chunk's decoding gave. The output is a wide prefix of `wide`
// symbols (bytes, or markers for the unknown window) at the start of the
// room, followed by `narrow` bytes at narrowat in the room; a member ends
// only in the narrow part (a member start has a known, empty window).
struct ChunkResult {
    ChunkEnd end;
    uint64_t from;       // where the decoding began
    uint64_t stop;       // where it ended
    bool frommember;     // it began at a member's header
    uint64_t storedat;   // when it began with a stored block: the byte its length is at, else UINT64_MAX
    bool storedfinal;    // and whether that block is a member's last
    bool inmember;       // it ended at a block boundary inside a member (else at a member start or the data's end)
    size_t wide;
    size_t narrowat;
    size_t narrow;
    uint32_t tailcrc;    // CRC-32 of the narrow bytes after the last member end
    bool resolved;       // the wide symbols are bytes already (widecrc their CRC-32), made
    uint32_t widecrc;    // with the window that precedes `from`
    size_t members;      // member ends in ends[]
    MemberEnd ends[MAX_MEMBER_ENDS];
};

// Where a chunk's output goes: size bytes (OUTPUT_SLACK more are writable),
// 2-byte aligned. Wide symbols fill it from its start; the narrow bytes
// follow them after room for the window they refer back into.
struct ChunkRoom {
    unsigned char* data;
    size_t size;
};

// The length of the gzip member header at byte `at` of the input: 0 when
// there is none there that zlib would take and this decoder takes too (a
// header CRC is left to the sequential path), -1 when the input ends inside
// it.
long memberheader(const ChunkInput& in, size_t at);

// The window before a chunk decoded with an unknown one, as it becomes
// known: the caller's link to whatever decodes the chunk before it.
class LateWindow {
public:
    // The windowlength bytes that precede the chunk's start `from` in its
    // member (member: it begins at a member's header), once the chunk before
    // it has been decoded and its end is `from`; null when that end is not
    // known yet (wait false), or is another place. wait: waits until it is
    // known. The bytes stay until the next call.
    virtual const unsigned char* window(uint64_t from, bool member, bool wait, size_t* windowlength) = 0;
};

// Decodes from bit `from` (a member's header when member is true, else a
// block header) until the first block or member start at or past bit `stop`,
// or the data's end. window: null when unknown (references into it become
// markers), else the windowlength bytes that precede `from` in its member.
// late (may be null) gives the unknown window once it is known: between two
// blocks the decoding asks for it without waiting, and when the wide symbols
// fill their room it waits for it; with it the symbols so far become bytes
// and the rest of the chunk is decoded into bytes.
void decodechunk(Inflater& d, const ChunkInput& in, uint64_t from, bool member, const unsigned char* window,
                 size_t windowlength, uint64_t stop, const ChunkRoom& room, ChunkResult& result,
                 LateWindow* late = nullptr);

// The block finder: the first position at or past bit `from` and before bit
// `limit` where a member header (bytes 1F 8B 08 and a header memberheader
// takes) or a dynamic-Huffman block header with complete codes or a stored
// block with a matching length complement begins. *member says which. False
// when there is none.
bool findboundary(Inflater& d, const ChunkInput& in, uint64_t from, uint64_t limit, uint64_t* at, bool* member);

// The window resolution: replaces the markers of n wide symbols with the
// bytes of the window they stand for (the windowlength bytes that precede the
// chunk in its member) and writes the n bytes to out, which may be the
// symbols' own memory. False when a marker reaches past the window's start.
bool resolvemarkers(const uint16_t* symbols, size_t n, const unsigned char* window, size_t windowlength,
                    unsigned char* out);

// The window after a chunk: the last WINDOW bytes (fewer at a member's start)
// of what precedes it. window holds windowlength bytes that precede the
// chunk's output; the output's current member contributes `length` bytes at
// `data`, and `reset` says it began inside this output (the old window no
// longer counts). The new window goes to window, *windowlength its length.
void slidewindow(unsigned char* window, size_t* windowlength, const unsigned char* data, size_t length, bool reset);

} // namespace engine
