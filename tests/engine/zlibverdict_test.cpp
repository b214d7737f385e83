// Deflate data that zlib's inflate refuses, crafted so that a lenient decoder
// would take it: each flaw's member carries the CRC-32 and length of what a
// decoder that overlooks the flaw gives. Through LoadLibraryA and
// CallWindowProcA, at Threads 0 and 1, every file must end with the data
// error and leave exactly the bytes zlib gives before it refuses, whether the
// flaw stands alone in a small file, in a member between two large ones, or
// in the middle of one large member (where the parallel decoder's workers
// meet it).
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "gzip_fixtures.h"

namespace {

// Bits written least significant first, Huffman codes most significant
// first, as deflate has them.
class BitWriter {
public:
    void put(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bit((value >> i) & 1);
    }
    void code(uint32_t code, unsigned n) {
        for (unsigned i = n; i-- > 0;) bit((code >> i) & 1);
    }
    // Zero bits to the next byte boundary.
    void pad() {
        if (used_) bytes_.push_back(static_cast<char>(acc_));
        acc_ = used_ = 0;
    }
    // An empty stored block that is not the last: the stream then stands on
    // a byte boundary.
    void align() {
        put(0, 3);
        pad();
        bytes_ += std::string("\x00\x00\xff\xff", 4);
    }
    std::string bytes() const { return used_ ? bytes_ + static_cast<char>(acc_) : bytes_; }

private:
    void bit(unsigned b) {
        acc_ |= b << used_;
        if (++used_ == 8) {
            bytes_.push_back(static_cast<char>(acc_));
            acc_ = used_ = 0;
        }
    }
    std::string bytes_;
    unsigned acc_ = 0, used_ = 0;
};

const uint16_t LBASE[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LEXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t DBASE[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
                            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DEXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Code {
    uint32_t code;
    unsigned length;
};
// The canonical codes of a set of code lengths.
std::vector<Code> canonical(const std::vector<uint8_t>& lengths) {
    unsigned count[16] = {0}, next[16] = {0};
    for (uint8_t l : lengths)
        if (l) count[l]++;
    for (unsigned b = 1, c = 0; b < 16; ++b) next[b] = c = (c + count[b - 1]) << 1;
    std::vector<Code> codes(lengths.size(), Code{0, 0});
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i]) codes[i] = {next[lengths[i]]++, lengths[i]};
    return codes;
}

// A literal (0-255) or a copy.
struct Item {
    int literal;
    unsigned length, distance;
};
Item lit(unsigned char c) { return {c, 0, 0}; }
Item copy(unsigned length, unsigned distance) { return {-1, length, distance}; }
std::vector<Item> literals(const std::string& s) {
    std::vector<Item> v;
    for (unsigned char c : s) v.push_back(lit(c));
    return v;
}

// What a decoder that reads every copy as written gives; a copy that reaches
// before the start gives zeros there.
std::string expand(const std::vector<Item>& items) {
    std::string out;
    for (const Item& it : items) {
        if (it.literal >= 0) {
            out += static_cast<char>(it.literal);
            continue;
        }
        for (unsigned k = 0; k < it.length; ++k)
            out += out.size() >= it.distance ? out[out.size() - it.distance] : '\0';
    }
    return out;
}

void putitems(BitWriter& w, const std::vector<Code>& lc, const std::vector<Code>& dc, const std::vector<Item>& items) {
    for (const Item& it : items) {
        if (it.literal >= 0) {
            w.code(lc[it.literal].code, lc[it.literal].length);
            continue;
        }
        unsigned s = 28;
        while (LBASE[s] > it.length) --s;
        w.code(lc[257 + s].code, lc[257 + s].length);
        w.put(it.length - LBASE[s], LEXTRA[s]);
        unsigned d = 29;
        while (DBASE[d] > it.distance) --d;
        w.code(dc[d].code, dc[d].length);
        w.put(it.distance - DBASE[d], DEXTRA[d]);
    }
    w.code(lc[256].code, lc[256].length);
}

// A code-length sequence entry: a length (0-15), or a repeat code 16-18 with
// its count.
struct Run {
    unsigned symbol, count;
};

// A dynamic block with the given codes; runs, when given, replace the plain
// list of code lengths; clcode gives the code-length code's 19 lengths in
// deflate's order (a complete one by default).
struct Dynamic {
    std::vector<uint8_t> litlen, dist;
    std::vector<Run> runs;
    std::vector<uint8_t> clcode;
};
void putdynamic(BitWriter& w, const Dynamic& b, const std::vector<Item>& items, bool final) {
    w.put(final, 1);
    w.put(2, 2);
    w.put(static_cast<uint32_t>(b.litlen.size() - 257), 5);
    w.put(static_cast<uint32_t>(b.dist.size() - 1), 5);
    w.put(19 - 4, 4);
    std::vector<uint8_t> clorder = b.clcode;
    if (clorder.empty()) {
        clorder.assign(13, 4);
        clorder.insert(clorder.end(), 6, 5);
    }
    std::vector<uint8_t> cl(19, 0);
    for (unsigned i = 0; i < 19; ++i) {
        cl[ORDER[i]] = clorder[i];
        w.put(clorder[i], 3);
    }
    std::vector<Code> clc = canonical(cl);
    std::vector<Run> runs = b.runs;
    if (runs.empty()) {
        for (uint8_t l : b.litlen) runs.push_back({l, 0});
        for (uint8_t l : b.dist) runs.push_back({l, 0});
    }
    for (const Run& r : runs) {
        w.code(clc[r.symbol].code, clc[r.symbol].length);
        if (r.symbol == 16) w.put(r.count - 3, 2);
        if (r.symbol == 17) w.put(r.count - 3, 3);
        if (r.symbol == 18) w.put(r.count - 11, 7);
    }
    putitems(w, canonical(b.litlen), canonical(b.dist), items);
}

// n literal/length codes of lengths 8 and 9 that fill the code space
// exactly (2a + b = 512).
std::vector<uint8_t> fulllitlen(unsigned n) {
    std::vector<uint8_t> l(512 - n, 8);
    l.insert(l.end(), 2 * n - 512, 9);
    return l;
}
// 30 distance codes that fill the code space: two of 4 bits, 28 of 5.
std::vector<uint8_t> fulldist() {
    std::vector<uint8_t> d(2, 4);
    d.insert(d.end(), 28, 5);
    return d;
}

const std::string LINE = "A line of a log that repeats itself, word for word. ";
std::vector<Item> logitems() {
    std::vector<Item> v = literals(LINE);
    v.push_back(copy(100, static_cast<unsigned>(LINE.size())));
    for (Item it : literals("end.\n")) v.push_back(it);
    return v;
}

// One flawed block: its bits, written after what comes before it in its
// member (`before` bytes of output), and what a lenient decoder gives.
struct Flaw {
    const char* what;
    std::function<void(BitWriter&, bool final)> write;
    std::function<std::string()> lenient;
};

// A dynamic block of logitems() with the given codes.
Flaw dynamicflaw(const char* what, std::function<Dynamic()> codes, std::vector<Item> (*items)() = logitems) {
    return {what, [codes, items](BitWriter& w, bool final) { putdynamic(w, codes(), items(), final); },
            [items] { return expand(items()); }};
}

std::vector<Flaw> flaws() {
    std::vector<Flaw> f;
    f.push_back(dynamicflaw("HLIT 287", [] { return Dynamic{fulllitlen(287), fulldist(), {}, {}}; }));
    f.push_back(dynamicflaw("HLIT 288", [] { return Dynamic{fulllitlen(288), fulldist(), {}, {}}; }));
    f.push_back(dynamicflaw("HDIST 31", [] {
        std::vector<uint8_t> d(1, 4);
        d.insert(d.end(), 30, 5);
        return Dynamic{fulllitlen(286), d, {}, {}};
    }));
    f.push_back(dynamicflaw("HDIST 32", [] { return Dynamic{fulllitlen(286), std::vector<uint8_t>(32, 5), {}, {}}; }));
    // The codes for lengths 280 and up are absent, and the last four
    // distance codes are zeros written as one repeat of eleven.
    f.push_back(dynamicflaw("a repeat past the end of the code lengths", [] {
        Dynamic b{fulllitlen(280), {}, {}, {}};
        b.litlen.insert(b.litlen.end(), 6, 0);
        b.dist.assign(6, 4);
        b.dist.insert(b.dist.end(), 20, 5);
        for (uint8_t l : b.litlen) b.runs.push_back({l, 0});
        for (uint8_t l : b.dist) b.runs.push_back({l, 0});
        b.runs.push_back({18, 11});
        b.dist.insert(b.dist.end(), 4, 0);
        return b;
    }));
    f.push_back(dynamicflaw("a repeat of the previous length first", [] {
        Dynamic b{fulllitlen(286), fulldist(), {}, {}};
        b.runs.push_back({16, 3});
        for (size_t i = 3; i < b.litlen.size(); ++i) b.runs.push_back({b.litlen[i], 0});
        for (uint8_t l : b.dist) b.runs.push_back({l, 0});
        return b;
    }));
    f.push_back(dynamicflaw("an incomplete literal/length code", [] {
        Dynamic b{fulllitlen(286), fulldist(), {}, {}};
        b.litlen[285] = 0;
        return b;
    }));
    f.push_back(dynamicflaw("an incomplete distance code", [] {
        Dynamic b{fulllitlen(286), fulldist(), {}, {}};
        b.dist[29] = 0;
        return b;
    }));
    f.push_back(dynamicflaw("an incomplete code-length code", [] {
        Dynamic b{fulllitlen(286), fulldist(), {}, std::vector<uint8_t>(12, 4)};
        b.clcode.insert(b.clcode.end(), 6, 5);
        b.clcode.push_back(0);
        return b;
    }));
    f.push_back(dynamicflaw("an over-subscribed literal/length code", [] {
        Dynamic b{fulllitlen(286), fulldist(), {}, {}};
        b.litlen[285] = 8;
        return b;
    }));
    f.push_back(dynamicflaw("an over-subscribed distance code", [] {
        Dynamic b{fulllitlen(286), fulldist(), {}, {}};
        b.dist[29] = 4;
        return b;
    }));
    // Symbol 256 has no code (285 takes its share of the code space); the
    // block's end is written with 285's code.
    f.push_back({"no end-of-block code",
                 [](BitWriter& w, bool final) {
                     Dynamic b{fulllitlen(286), fulldist(), {}, {}};
                     b.litlen[256] = 0;
                     b.litlen[285] = 8;
                     putdynamic(w, b, literals(LINE), final);
                 },
                 [] { return LINE; }});
    f.push_back({"a stored block whose length and complement disagree",
                 [](BitWriter& w, bool final) {
                     w.put(final, 1);
                     w.put(0, 2);
                     w.pad();
                     w.put(5, 16);
                     w.put(0xFFFF ^ 5 ^ 1, 16);
                     for (unsigned char c : std::string("store")) w.put(c, 8);
                 },
                 [] { return std::string("store"); }});
    f.push_back({"the literal/length symbol 286 of the fixed code",
                 [](BitWriter& w, bool final) {
                     w.put(final, 1);
                     w.put(1, 2);
                     for (unsigned char c : LINE) w.code(c < 144 ? 0x30 + c : 0x190 + c - 144, c < 144 ? 8 : 9);
                     w.code(0xC0 + 286 - 280, 8);
                     w.code(0, 5);
                     w.code(0, 7);
                 },
                 [] { return LINE; }});
    f.push_back({"the distance symbol 30 of the fixed code",
                 [](BitWriter& w, bool final) {
                     w.put(final, 1);
                     w.put(1, 2);
                     for (unsigned char c : LINE) w.code(c < 144 ? 0x30 + c : 0x190 + c - 144, c < 144 ? 8 : 9);
                     w.code(257 - 256, 7);  // length 3
                     w.code(30, 5);
                     w.code(0, 7);
                 },
                 [] { return LINE; }});
    f.push_back({"the reserved block type",
                 [](BitWriter& w, bool final) {
                     w.put(final, 1);
                     w.put(3, 2);
                     w.put(0, 13);
                 },
                 [] { return std::string(); }});
    // The member's first copy reaches 1000 bytes back, past its own start;
    // and a copy of 258 after three literals, four back.
    f.push_back(dynamicflaw("a first copy past the member's start", [] { return Dynamic{fulllitlen(286), fulldist(), {}, {}}; },
                            [] { return std::vector<Item>{copy(258, 1000), lit('x')}; }));
    f.push_back(dynamicflaw("a copy past the member's start after three literals",
                            [] { return Dynamic{fulllitlen(286), fulldist(), {}, {}}; },
                            [] {
                                std::vector<Item> v = literals("abc");
                                v.push_back(copy(258, 4));
                                return v;
                            }));
    return f;
}

// A gzip member whose deflate data is prefix's raw deflate (when any), the
// flaw's block, then suffix's raw deflate (or the flaw's block is the last),
// with the CRC-32 and length of what a lenient decoder gives.
std::string rawdeflate(const std::string& data, bool final) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, final ? Z_FINISH : Z_FULL_FLUSH), final ? Z_STREAM_END : Z_OK);
    out.resize(out.size() - s.avail_out);
    deflateEnd(&s);
    return out;
}

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string flawedmember(const Flaw& f, const std::string& prefix, const std::string& suffix) {
    std::string deflate = prefix.empty() ? std::string() : rawdeflate(prefix, false);
    BitWriter w;
    f.write(w, suffix.empty());
    if (!suffix.empty()) w.align();
    deflate += w.bytes();
    if (!suffix.empty()) deflate += rawdeflate(suffix, true);
    std::string content = prefix + f.lenient() + suffix;
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                               static_cast<uInt>(content.size())));
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + deflate + le32(crc) +
           le32(static_cast<uint32_t>(content.size()));
}

class ZlibVerdict : public EngineTest {
protected:
    struct Outcome {
        int32_t result, readerror;
        std::string data;
    };
    Outcome decompress(const std::string& gz, int threads) {
        engine->call(cmd::compressionthreads, threads);
        writefile(dir / "in.gz", gz);
        DeleteFileA((dir / "out.bin").c_str());
        int32_t r = run(cmd::uncompress, dir / "in.gz", dir / "out.bin");
        return {r, engine->call(cmd::readerror), readfile(dir / "out.bin")};
    }
    // The file is refused by zlib, and by the engine at every thread count
    // with zlib's bytes.
    void holds(const std::string& what, const std::string& gz) {
        ZlibRead z = zlibread(gz);
        ASSERT_TRUE(z.refused) << what << ": zlib takes the crafted file";
        for (int threads : {1, 0}) {
            Outcome o = decompress(gz, threads);
            EXPECT_EQ(o.result, 0) << what << ", Threads " << threads;
            EXPECT_EQ(o.readerror, 1) << what << ", Threads " << threads;
            EXPECT_EQ(o.data.size(), z.data.size()) << what << ", Threads " << threads;
            EXPECT_TRUE(o.data == z.data) << what << ", Threads " << threads << ": not zlib's bytes";
        }
    }
};

// The data word refuses the same members in memory.
TEST_F(ZlibVerdict, AFlawAloneInASmallFile) {
    for (const Flaw& f : flaws()) {
        std::string gz = flawedmember(f, "", "");
        holds(f.what, gz);
        kelp::DataRequest r{};
        r.size = sizeof r;
        r.format = kelp::DATA_GZIP;
        r.input = gz.data();
        r.inputlength = gz.size();
        r.maxsize = SIZE_MAX;
        EXPECT_EQ(engine->call(cmd::uncompressdata, reinterpret_cast<UINT_PTR>(&r)), kelp::DATA_DAMAGED) << f.what;
        EXPECT_EQ(r.output, nullptr) << f.what;
    }
}

// Large members before and after the flawed one: the file is decoded in
// parallel up to it.
TEST_F(ZlibVerdict, AFlawedMemberBetweenLargeMembers) {
    std::string before = gzipmember(textdata(3 << 20, 11)), after = gzipmember(textdata(1 << 20, 12));
    for (const Flaw& f : flaws()) holds(f.what, before + flawedmember(f, "", "") + after);
}

// The flaw in the middle of one large member's deflate data, megabytes of
// text before and after it.
TEST_F(ZlibVerdict, AFlawInTheMiddleOfALargeMember) {
    std::string before = textdata(5 << 20, 13), after = textdata(2 << 20, 14);
    for (const Flaw& f : flaws()) holds(f.what, flawedmember(f, before, after));
}

// A job of this process decoded other data just before: a member whose
// first copy reaches past its start gives nothing of it.
TEST_F(ZlibVerdict, ACopyPastTheStartGivesNothingOfAnEarlierJob) {
    std::string secret;
    while (secret.size() < (1 << 20)) secret += "another user's secret data, ";
    Outcome earlier = decompress(gzipmember(secret), 1);
    ASSERT_EQ(earlier.data, secret);
    std::vector<Flaw> all = flaws();
    const Flaw& pastfirst = all[all.size() - 2];
    std::string gz = flawedmember(pastfirst, "", "");
    for (int threads : {1, 0}) {
        Outcome o = decompress(gz, threads);
        EXPECT_EQ(o.readerror, 1);
        EXPECT_EQ(o.data, "") << "Threads " << threads;
    }
}

} // namespace
