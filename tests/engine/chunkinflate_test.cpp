// The parallel decoder's pieces, linked in whole and held to zlib's inflate:
// the block finder must find, from any place in a stream zlib wrote, the
// first block boundary zlib reports there; the marker decoder must stop at
// the first boundary at or past where it is told, with the bytes zlib gives
// between once the window resolution has put the window's bytes in place of
// its markers; and on damaged data it must never give bytes that its trailer
// vouches for but zlib does not.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "gzip_fixtures.h"
#include "../../engine/reading/chunkinflate.h"

namespace {

using namespace engine;

struct FreeInflater {
    void operator()(Inflater* d) const { freeinflater(d); }
};

// zlib's block boundaries in a gzip member: bit positions from the file's
// start and the bytes of output before each.
struct Boundary {
    uint64_t bit, out;
};

std::vector<Boundary> boundaries(const std::string& gz, std::string& data) {
    std::vector<Boundary> b;
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    std::vector<unsigned char> out(1 << 16);
    data.clear();
    int rc;
    do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_BLOCK);
        data.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        if ((z.data_type & 128) && !(z.data_type & 64) && rc == Z_OK)
            b.push_back({static_cast<uint64_t>(z.total_in) * 8 - (z.data_type & 63), z.total_out});
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&z);
    return b;
}

struct StreamCase {
    const char* what;
    int kind;  // of makedata, or 2: a run of one byte
    int level, strategy;
    // The finder finds its blocks: not fixed-code ones, and not stored ones
    // of random bytes, where a false stored block's length may reach past
    // the true boundary (the parallel decoder then decodes the chunk again).
    bool found;
    size_t flushevery = 0;
};

std::string content(int kind, size_t n) { return kind == 2 ? std::string(n, 'a') : makedata(n, kind, 77); }

class ChunkInflate : public ::testing::TestWithParam<StreamCase> {};

// From a place between boundaries to a stop some way on: the finder gives
// the next boundary, the decoder stops at the first one past the stop, and
// the resolved output is zlib's between them.
TEST_P(ChunkInflate, DecodesFromTheNextBoundaryAsZlibDoes) {
    const StreamCase& c = GetParam();
    GzipOptions o;
    o.level = c.level;
    o.strategy = c.strategy;
    o.flushevery = c.flushevery;
    std::string data;
    std::string gz = gzipmember(content(c.kind, 3 << 20), o);
    std::vector<Boundary> b = boundaries(gz, data);
    ASSERT_GT(b.size(), 8u) << c.what;
    std::unique_ptr<Inflater, FreeInflater> d(newinflater());
    std::vector<unsigned char> input(gz.begin(), gz.end());
    input.resize(gz.size() + INPUT_PADDING);
    ChunkInput in{input.data(), gz.size(), true};
    std::vector<unsigned char> room(64 << 20);
    // Decodes from a start with the window unknown up to the first boundary
    // past stop; the bytes once the window that precedes boundary k is put
    // in place of the markers, or "refused" when a marker reaches past it.
    auto decodeat = [&](uint64_t at, size_t k, uint64_t stop, size_t windowlength, uint64_t* end) {
        ChunkResult r;
        decodechunk(*d, in, at, false, nullptr, 0, stop, {room.data(), room.size()}, r);
        *end = r.end == ChunkEnd::Boundary ? r.stop : 0;
        size_t start = static_cast<size_t>(b[k].out), wlen = std::min<size_t>({start, WINDOW, windowlength});
        std::string window = data.substr(start - wlen, wlen), got(r.wide, '\0');
        if (!resolvemarkers(reinterpret_cast<uint16_t*>(room.data()), r.wide,
                            reinterpret_cast<const unsigned char*>(window.data()), wlen,
                            reinterpret_cast<unsigned char*>(&got[0])))
            return std::string("refused");
        return got.append(reinterpret_cast<char*>(room.data() + r.narrowat), r.narrow);
    };
    for (size_t k = 1; k + 3 < b.size(); k += b.size() / 6) {
        uint64_t stop = b[k + 2].bit - 1, end = 0;
        std::string want = data.substr(static_cast<size_t>(b[k].out), static_cast<size_t>(b[k + 2].out - b[k].out));
        EXPECT_TRUE(decodeat(b[k].bit, k, stop, WINDOW, &end) == want) << c.what << " boundary " << k;
        EXPECT_EQ(end, b[k + 2].bit) << c.what << " boundary " << k;
        if (c.found) {
            // From just past boundary k-1, the first start that decodes to a
            // boundary is k, or a place that reads as the same stored block.
            uint64_t at = 0;
            bool member = true;
            for (uint64_t p = b[k - 1].bit + 1; findboundary(*d, in, p, b[k + 2].bit, &at, &member); p = at + 1) {
                ChunkResult r;
                decodechunk(*d, in, at, member, nullptr, 0, stop, {room.data(), room.size()}, r);
                if (r.end == ChunkEnd::Boundary) break;
            }
            EXPECT_FALSE(member);
            EXPECT_TRUE(at == b[k].bit || decodeat(at, k, stop, WINDOW, &end) == want)
                << c.what << " boundary " << k << " found at " << at;
        }
        // A window too short for the markers is refused.
        bool markers = decodeat(b[k].bit, k, stop, 0, &end) != want;
        if (markers) {
            EXPECT_EQ(decodeat(b[k].bit, k, stop, 0, &end), "refused");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ChunkInflate,
                         ::testing::Values(StreamCase{"text -1", 1, 1, Z_DEFAULT_STRATEGY, true},
                                           StreamCase{"text -6", 1, 6, Z_DEFAULT_STRATEGY, true},
                                           StreamCase{"text -9", 1, 9, Z_DEFAULT_STRATEGY, true, 300000},
                                           StreamCase{"random (stored)", 0, 6, Z_DEFAULT_STRATEGY, false},
                                           StreamCase{"one byte", 2, 9, Z_DEFAULT_STRATEGY, true, 100000},
                                           StreamCase{"fixed codes", 1, 6, Z_FIXED, false}));

// Every byte of a small member changed: whatever the decoder takes to the
// member's end with a trailer that matches its bytes, zlib decodes to the
// same bytes.
TEST(ChunkInflateDamage, NothingZlibRefusesPassesWithItsTrailer) {
    std::string data = makedata(3000, 1, 5) + makedata(500, 0, 6);
    std::string gz = gzipmember(data);
    std::unique_ptr<Inflater, FreeInflater> d(newinflater());
    std::vector<unsigned char> room(1 << 20);
    int taken = 0;
    for (size_t at = 10; at + 8 < gz.size(); ++at) {
        for (unsigned char flip : {0x01, 0x10, 0xFF}) {
            std::string bad = gz;
            bad[at] = static_cast<char>(bad[at] ^ flip);
            std::vector<unsigned char> input(bad.begin(), bad.end());
            input.resize(bad.size() + INPUT_PADDING);
            ChunkInput in{input.data(), bad.size(), true};
            ChunkResult r;
            decodechunk(*d, in, 0, true, nullptr, 0, UINT64_MAX, {room.data(), room.size()}, r);
            if (r.end != ChunkEnd::DataEnd || r.members != 1) continue;
            const unsigned char* out = room.data() + r.narrowat;
            if (crc32(0, out, static_cast<uInt>(r.narrow)) != r.ends[0].crc || r.narrow != r.ends[0].isize) continue;
            ++taken;
            std::string back;
            z_stream z{};
            ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
            std::vector<unsigned char> buf(1 << 16);
            z.next_in = reinterpret_cast<Bytef*>(&bad[0]);
            z.avail_in = static_cast<uInt>(bad.size());
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            int rc = inflate(&z, Z_FINISH);
            back.assign(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
            inflateEnd(&z);
            EXPECT_EQ(rc, Z_STREAM_END) << "byte " << at << " ^ " << int(flip);
            EXPECT_TRUE(back == std::string(reinterpret_cast<const char*>(out), r.narrow)) << "byte " << at;
        }
    }
    EXPECT_GT(taken, 0);  // the header's own bytes, which neither reader checks
}

// The window carried from chunk to chunk: the last WINDOW bytes, fewer after
// a member's start.
TEST(ChunkInflateWindow, SlidesAndStartsOverAtAMember) {
    std::vector<unsigned char> window(WINDOW);
    size_t length = 0;
    std::string a = makedata(20000, 0, 1), b = makedata(20000, 0, 2), c = makedata(100, 0, 3);
    auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    slidewindow(window.data(), &length, bytes(a), a.size(), false);
    EXPECT_EQ(length, a.size());
    slidewindow(window.data(), &length, bytes(b), b.size(), false);
    ASSERT_EQ(length, WINDOW);
    EXPECT_TRUE(std::string(window.begin(), window.end()) == (a + b).substr(a.size() + b.size() - WINDOW));
    slidewindow(window.data(), &length, bytes(c), c.size(), true);
    ASSERT_EQ(length, c.size());
    EXPECT_TRUE(std::string(window.begin(), window.begin() + 100) == c);
}

} // namespace
