// The deflate walker of the parallel writer, linked in whole and held to
// zlib's inflate: for every stream, valid or damaged, the walk must accept
// exactly what inflate decodes to its end, and find the same final block, end
// and length that inflate reports when it stops at each block boundary
// (Z_BLOCK). Every walk reads a copy of its stream that ends at a page the
// process may not touch, so a read past the input fails the test.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "../../engine/writing/deflatewalk.h"

namespace {

// What a reader says of a raw deflate stream decoded into at most limit bytes.
struct Verdict {
    bool ok = false;
    uint64_t final = 0, end = 0, length = 0;
    bool operator==(const Verdict& o) const {
        return ok == o.ok && (!ok || (final == o.final && end == o.end && length == o.length));
    }
};

std::ostream& operator<<(std::ostream& os, const Verdict& v) {
    if (!v.ok) return os << "refused";
    return os << "final block at bit " << v.final << ", end at bit " << v.end << ", " << v.length << " bytes";
}

// inflate's answer: it stops after every block; at the one it reports as the
// last, the stream's end is the bits it took less those unused.
Verdict inflated(const std::string& stream, uint64_t limit) {
    Verdict v;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return v;
    std::vector<unsigned char> out(static_cast<size_t>(limit) + 1);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(limit);
    uint64_t header = 0;
    while (inflate(&z, Z_BLOCK) == Z_OK) {
        if (!(z.data_type & 128)) continue;
        uint64_t at = static_cast<uint64_t>(z.total_in) * 8 - (z.data_type & 63);
        if (!(z.data_type & 64)) {
            header = at;
            continue;
        }
        v = {true, header, at, z.total_out};
        break;
    }
    inflateEnd(&z);
    return v;
}

// A copy of bytes that ends where an inaccessible page begins.
class Guarded {
public:
    explicit Guarded(const std::string& bytes) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_t page = info.dwPageSize, pages = (bytes.size() + page - 1) / page;
        size_ = (pages + 1) * page;
        base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        if (base_ && VirtualProtect(base_ + pages * page, page, PAGE_NOACCESS, &old)) {
            data_ = base_ + pages * page - bytes.size();
            if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
        }
    }
    ~Guarded() {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    const unsigned char* data() const { return data_; }

private:
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

class DeflateWalk : public ::testing::Test {
protected:
    Verdict walked(const std::string& stream, uint64_t limit) {
        Guarded copy(stream);
        EXPECT_NE(copy.data(), nullptr);
        engine::DeflateEnd end;
        Verdict v;
        if (copy.data() && walker->walk(copy.data(), stream.size(), limit, &end)) v = {true, end.final, end.end, end.length};
        return v;
    }
    // The walk and inflate agree on stream at limit; returns inflate's answer.
    Verdict agree(const std::string& stream, uint64_t limit) {
        Verdict want = inflated(stream, limit);
        EXPECT_EQ(walked(stream, limit), want) << stream.size() << "-byte stream, limit " << limit;
        return want;
    }

    std::unique_ptr<engine::DeflateWalker> walker = std::make_unique<engine::DeflateWalker>();
};

std::string libdeflated(const std::string& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
    size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), &out[0], out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

// zlib's raw deflate of data in pieces of piece bytes, each followed by flush
// (the last by Z_FINISH): empty stored blocks after Z_SYNC_FLUSH and
// Z_FULL_FLUSH, empty fixed blocks after Z_PARTIAL_FLUSH, blocks ended at any
// bit after Z_BLOCK.
std::string zdeflated(const std::string& data, int level, int strategy, size_t piece, int flush) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    std::string out(deflateBound(&z, data.size()) + 64 * (data.size() / piece + 1), '\0');
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    size_t at = 0;
    do {
        size_t n = std::min(piece, data.size() - at);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        z.avail_in = static_cast<uInt>(n);
        at += n;
        EXPECT_NE(deflate(&z, at == data.size() ? Z_FINISH : flush), Z_STREAM_ERROR);
    } while (at < data.size());
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Data of the kinds the writer meets: random bytes (stored blocks), text,
// zeros (the longest matches), and records of a small alphabet with random
// runs (short codes, many distances).
std::string data(int kind, size_t n) {
    if (kind < 2) return makedata(n, kind, 7 + static_cast<uint32_t>(n));
    if (kind == 2) return std::string(n, '\0');
    std::string s = makedata(n, 0, 99);
    for (size_t i = 0; i < n; ++i)
        if ((i / 300) % 3 != 0) s[i] = static_cast<char>('a' + static_cast<unsigned char>(s[i]) % 4);
    return s;
}

TEST_F(DeflateWalk, AgreesWithInflateOnLibdeflateAtEveryLevel) {
    const size_t sizes[] = {0, 1, 2, 257, 65535, 65536 + 1, 256 * 1024};
    for (int kind = 0; kind < 4; ++kind)
        for (size_t n : sizes)
            for (int level = 0; level <= 12; ++level) {
                SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(n) + " bytes, level " +
                             std::to_string(level));
                std::string stream = libdeflated(data(kind, n), level);
                ASSERT_FALSE(stream.empty());
                Verdict v = agree(stream, n);
                EXPECT_TRUE(v.ok);
                EXPECT_EQ(v.length, n);
                EXPECT_LE(stream.size() * 8 - v.end, 7u);
            }
}

TEST_F(DeflateWalk, AgreesWithInflateOnZlibStrategiesAndFlushes) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const int flushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK};
    for (int kind = 0; kind < 4; ++kind)
        for (int level = 0; level <= 9; ++level)
            for (int strategy : strategies)
                for (int flush : flushes) {
                    SCOPED_TRACE("kind " + std::to_string(kind) + ", level " + std::to_string(level) + ", strategy " +
                                 std::to_string(strategy) + ", flush " + std::to_string(flush));
                    const size_t n = 30 * 1000;
                    std::string stream = zdeflated(data(kind, n), level, strategy, 3333, flush);
                    Verdict v = agree(stream, n);
                    EXPECT_TRUE(v.ok);
                    EXPECT_EQ(v.length, n);
                }
}

// Hand-made streams at the format's corners.
TEST_F(DeflateWalk, AgreesWithInflateOnStreamsAtTheCorners) {
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"one empty stored final block", std::string("\x01\x00\x00\xFF\xFF", 5), true},
        {"one empty fixed final block", std::string("\x03\x00", 2), true},
        {"an empty stored block, then the final", std::string("\x00\x00\x00\xFF\xFF\x03\x00", 7), true},
        {"stored lengths that disagree", std::string("\x01\x01\x00\xFF\xFF", 5), false},
        {"a stored block longer than the input", std::string("\x01\x05\x00\xFA\xFF" "abc", 8), false},
        {"the reserved block type", std::string("\x07\x00", 2), false},
        {"no final block", std::string("\x00\x00\x00\xFF\xFF", 5), false},
        {"nothing at all", std::string(), false},
        {"fixed literal/length code 286", std::string("\x1B\x03\x00", 3), false},
        {"a distance before the start", std::string("\x03\x02\x00", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(agree(c.bytes, 100).ok, c.ok);
    }
}

// A writer of hand-made dynamic blocks: fields lowest bit first, Huffman
// codes first bit first (RFC 1951, 3.1.1).
class BlockWriter {
public:
    void put(uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) bit(value >> i & 1);
    }
    void code(const std::vector<uint8_t>& lengths, unsigned symbol) {
        std::vector<uint32_t> codes = canonical(lengths);
        for (unsigned i = lengths[symbol]; i; --i) bit(codes[symbol] >> (i - 1) & 1);
    }
    std::string bytes() const { return out_; }

    // Canonical codes of a set of lengths, as RFC 1951, 3.2.2 assigns them.
    static std::vector<uint32_t> canonical(const std::vector<uint8_t>& lengths) {
        unsigned count[16] = {}, next[16] = {};
        for (uint8_t l : lengths) ++count[l];
        count[0] = 0;
        for (unsigned len = 1, c = 0; len < 16; ++len) next[len] = c = (c + count[len - 1]) << 1;
        std::vector<uint32_t> codes(lengths.size());
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s]) codes[s] = next[lengths[s]]++;
        return codes;
    }

private:
    void bit(unsigned b) {
        if (used_ % 8 == 0) out_ += '\0';
        out_.back() = static_cast<char>(out_.back() | b << (used_ % 8));
        ++used_;
    }
    std::string out_;
    size_t used_ = 0;
};

// One final dynamic block. The code lengths go out as codes 0 to 15 of a
// code-length code that also has 16, 17 and 18 (unless another code or another
// sequence of code-length symbols, each with its extra bits, is given); the
// data as symbols: below 256 a literal, 256 the end, above a length symbol
// followed by a distance symbol, each with its extra bits.
struct Dynamic {
    Dynamic(std::vector<uint8_t> l, std::vector<uint8_t> d, std::vector<uint32_t> symbols)
        : litlen(std::move(l)), dist(std::move(d)), data(std::move(symbols)) {}

    std::vector<uint8_t> litlen, dist;
    std::vector<uint32_t> data;  // symbol, extra; for a length: symbol, extra, distance symbol, extra
    std::vector<uint8_t> codelen = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 2, 3, 3};
    std::vector<std::pair<unsigned, uint32_t>> sequence;  // empty: each length as itself

    std::string stream() const {
        static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        static const uint8_t lengthextra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const uint8_t distextra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        BlockWriter w;
        w.put(1, 1);
        w.put(2, 2);
        w.put(static_cast<uint32_t>(litlen.size() - 257), 5);
        w.put(static_cast<uint32_t>(dist.size() - 1), 5);
        w.put(19 - 4, 4);
        for (uint8_t s : order) w.put(codelen[s], 3);
        auto lengths = sequence;
        if (lengths.empty()) {
            for (uint8_t l : litlen) lengths.push_back({l, 0});
            for (uint8_t l : dist) lengths.push_back({l, 0});
        }
        for (auto& [symbol, extra] : lengths) {
            w.code(codelen, symbol);
            w.put(extra, symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0);
        }
        for (size_t i = 0; i < data.size();) {
            unsigned s = data[i++];
            w.code(litlen, s);
            if (s <= 256) continue;
            w.put(data[i++], lengthextra[s - 257]);
            unsigned d = data[i++];
            w.code(dist, d);
            w.put(data[i++], distextra[d]);
        }
        return w.bytes();
    }
};

// Lengths of n symbols, all 0 but those given.
std::vector<uint8_t> lengths(size_t n, std::initializer_list<std::pair<unsigned, uint8_t>> given) {
    std::vector<uint8_t> l(n, 0);
    for (auto& [symbol, length] : given) l[symbol] = length;
    return l;
}

// Dynamic blocks at the corners of the codes, each built to be refused for
// one reason alone, or accepted.
TEST_F(DeflateWalk, AgreesWithInflateOnDynamicCodesAtTheCorners) {
    // Codes of every length up to 15, whose longest go through subtables:
    // symbol k of the first 14 has length k + 1, two more have 15.
    std::vector<uint8_t> skewed(257, 0), skeweddist(30, 0);
    for (unsigned k = 0; k < 14; ++k) skewed[k] = static_cast<uint8_t>(k + 1);
    skewed[256] = 15;
    skewed[14] = 15;
    for (unsigned k = 0; k < 14; ++k) skeweddist[k] = static_cast<uint8_t>(k + 1);
    skeweddist[14] = skeweddist[15] = 15;
    std::vector<uint8_t> withcopy = skewed;
    withcopy.resize(266, 0);
    withcopy[14] = 0;
    withcopy[265] = 15;  // lengths 11 and 12
    std::vector<uint32_t> reach(200, 0);  // 200 literals, then copies back 129 to 192 and 1
    reach.insert(reach.end(), {265, 1, 14, 63, 265, 0, 0, 0, 13, 256});
    std::vector<uint8_t> two = lengths(257, {{'a', 1}, {256, 1}});
    // Complete codes of one symbol more than a header may have.
    std::vector<uint8_t> thirtyone(31, 5), twoeightyseven(287, 8);
    thirtyone[0] = 4;
    std::fill(twoeightyseven.begin() + 225, twoeightyseven.end(), 9);
    struct Case {
        const char* what;
        Dynamic block;
        bool ok;
    } cases[] = {
        {"literal codes of every length to 15", {skewed, lengths(1, {{0, 1}}), {14, 0, 13, 1, 14, 256}}, true},
        {"length and distance codes of 15 bits", {withcopy, skeweddist, reach}, true},
        {"one distance code of one bit", {two, lengths(1, {{0, 1}}), {'a', 'a', 256}}, true},
        {"no distance code, literals alone", {two, lengths(1, {}), {'a', 256}}, true},
        {"only end-of-block, in one bit", {lengths(257, {{256, 1}}), lengths(1, {}), {256}}, true},
        {"no distance code, then a copy",
         {lengths(258, {{'a', 1}, {256, 2}, {257, 2}}), lengths(1, {}), {'a', 257, 0, 0, 0, 256}}, false},
        {"31 distance codes", {two, thirtyone, {'a', 256}}, false},
        {"287 literal/length codes", {twoeightyseven, lengths(1, {{0, 1}}), {'a', 256}}, false},
        {"an incomplete literal/length code",
         {lengths(257, {{'a', 2}, {'b', 2}, {256, 2}}), lengths(1, {{0, 1}}), {'a', 256}}, false},
        {"an over-subscribed distance code", {two, lengths(3, {{0, 1}, {1, 1}, {2, 1}}), {'a', 256}}, false},
        {"no end-of-block code", {lengths(257, {{'a', 1}, {'b', 1}}), lengths(1, {{0, 1}}), {'a'}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(agree(c.block.stream(), 100000).ok, c.ok);
    }

    // The code lengths themselves: 'a' (97) and end-of-block of one bit and
    // one distance code, through runs of zeros (18: 11 to 138, 17: 3 to 10).
    Dynamic plain{two, lengths(1, {{0, 1}}), {'a', 256}};
    const std::vector<std::pair<unsigned, uint32_t>> runs = {{18, 86}, {1, 0}, {18, 127}, {17, 7},
                                                             {17, 7},  {1, 0}, {1, 0}};
    Dynamic incomplete = plain, first = plain, exact = plain, past = plain;
    incomplete.codelen = std::vector<uint8_t>(19, 5);
    // A repeat first, as though a length 0 came before it, and all else right.
    first.sequence = runs;
    first.sequence[0] = {18, 83};
    first.sequence.insert(first.sequence.begin(), {16, 0});
    // Three distance codes more, of no length: zeros that end at the last
    // length, or run one past it.
    exact.dist = past.dist = lengths(4, {{0, 1}});
    exact.sequence = past.sequence = runs;
    exact.sequence.push_back({17, 0});
    past.sequence.push_back({17, 1});
    struct Lengths {
        const char* what;
        const Dynamic& block;
        bool ok;
    } sequences[] = {
        {"lengths sent as themselves", plain, true},
        {"an incomplete code-length code", incomplete, false},
        {"a repeat with nothing before it", first, false},
        {"zeros that end at the last length", exact, true},
        {"zeros past the last length", past, false},
    };
    for (const Lengths& c : sequences) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(agree(c.block.stream(), 100000).ok, c.ok);
    }
}

TEST_F(DeflateWalk, RefusesAStreamThatDecodesToMoreThanItsLimit) {
    for (int level : {0, 1, 6, 12}) {
        const size_t n = 300 * 1000;
        std::string stream = libdeflated(data(1, n), level);
        EXPECT_TRUE(agree(stream, n).ok);
        EXPECT_FALSE(agree(stream, n - 1).ok);
        EXPECT_FALSE(agree(stream, 0).ok);
    }
}

// Damage of every kind a stream meets, in the headers and in the data: flipped
// bits, bytes overwritten, the stream cut short or garbage appended. Most
// damaged streams are refused, some decode to something else; either way the
// walk must say what inflate says.
TEST_F(DeflateWalk, AgreesWithInflateOnDamagedStreams) {
    std::vector<std::string> streams;
    for (int kind = 0; kind < 4; ++kind)
        for (int level : {1, 6, 12}) streams.push_back(libdeflated(data(kind, 5000 + 3000 * kind), level));
    streams.push_back(zdeflated(data(1, 6000), 6, Z_FIXED, 6000, Z_NO_FLUSH));
    streams.push_back(zdeflated(data(3, 6000), 6, Z_DEFAULT_STRATEGY, 1000, Z_SYNC_FLUSH));
    uint32_t x = 2024;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    int accepted = 0, refused = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string s = streams[i % streams.size()];
        switch (next() % 4) {
        case 0:
            for (uint32_t k = next() % 3 + 1; k; --k) s[next() % s.size()] ^= static_cast<char>(1u << (next() % 8));
            break;
        case 1:
            // The headers of the first block are where codes are made.
            s[next() % std::min<size_t>(s.size(), 80)] = static_cast<char>(next());
            break;
        case 2: s.resize(next() % s.size()); break;
        default:
            s[next() % s.size()] = static_cast<char>(next());
            s += static_cast<char>(next());
            break;
        }
        bool ok = agree(s, 40000).ok;
        (ok ? accepted : refused)++;
        if (HasFailure()) break;
    }
    // Both answers must have been met often for the agreement to mean much.
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(refused, 1000);
}

TEST_F(DeflateWalk, AgreesWithInflateOnRandomBytes) {
    uint32_t x = 77;
    for (int i = 0; i < 20000; ++i) {
        std::string s(1 + i % 64, '\0');
        for (char& c : s) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        agree(s, 1 << 16);
        if (HasFailure()) break;
    }
}

} // namespace
