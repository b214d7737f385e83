// The data words "compressdata", "uncompressdata" and "freedata" through the
// engine's entry: round trips read back by zlib itself, gzip output against
// the file job's, the file job's verdicts on damaged gzip data, the ends of
// zlib and raw streams, maxsize against a bomb, malformed requests, and
// calls from several threads while a job runs.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "gzip_fixtures.h"
#include "../../engine/gzindex.h"

namespace {

using kelp::DataRequest;

struct DataCall {
    int32_t result;
    std::string output;
};

// One call of a data word; the output is copied out and given back.
DataCall datacall(const EngineClient& e, const char* word, const std::string& in, int32_t format, int32_t level = 6,
                  int32_t threads = 1, size_t maxsize = SIZE_MAX) {
    DataRequest r{};
    r.size = sizeof r;
    r.format = format;
    r.level = level;
    r.threads = threads;
    r.input = in.data();
    r.inputlength = in.size();
    r.maxsize = maxsize;
    r.output = &r;  // must be cleared by the word
    DataCall c{e.call(word, reinterpret_cast<UINT_PTR>(&r)), {}};
    if (c.result == 0) {
        EXPECT_TRUE(r.output != nullptr);
        c.output.assign(static_cast<const char*>(r.output), r.outputlength);
    } else {
        EXPECT_EQ(r.output, nullptr) << word << " failed with " << c.result;
    }
    EXPECT_EQ(e.call(cmd::freedata, reinterpret_cast<UINT_PTR>(r.output)), 0);
    return c;
}

int windowbits(int32_t format) { return format == kelp::DATA_GZIP ? 31 : format == kelp::DATA_ZLIB ? 15 : -15; }

// zlib's reading of one stream of the format.
std::string zlibinflate(const std::string& z, int32_t format) { return ::zlibinflate(z, windowbits(format)); }

const char* formatname(int32_t f) { return f == kelp::DATA_GZIP ? "gzip" : f == kelp::DATA_ZLIB ? "zlib" : "raw"; }

class DataWords : public EngineTest {
protected:
    DataCall compress(const std::string& in, int32_t format, int32_t level = 6, int32_t threads = 1) {
        return datacall(*engine, cmd::compressdata, in, format, level, threads);
    }
    DataCall uncompress(const std::string& in, int32_t format, size_t maxsize = SIZE_MAX) {
        return datacall(*engine, cmd::uncompressdata, in, format, 6, 1, maxsize);
    }
    // What the file job writes for data at level with threads.
    std::string filejob(const std::string& data, int32_t level, int32_t threads) {
        writefile(dir / "job.in", data);
        EXPECT_EQ(engine->call(cmd::compressionlevel, level), 0);
        EXPECT_EQ(engine->call(cmd::compressionthreads, threads), 0);
        EXPECT_EQ(run(cmd::compress, dir / "job.in", dir / "job.gz"), 0);
        return readfile(dir / "job.gz");
    }
};

struct Input {
    const char* name;
    std::string data;
};

std::vector<Input> inputs() {
    return {{"empty", ""},
            {"one byte", "K"},
            {"text", makedata(70000, 1, 3)},
            {"random", makedata(50000, 0, 4)},
            {"ten MiB", makedata(7 << 20, 1, 5) + makedata(3 << 20, 0, 6)}};
}

// Every format, level and input comes back whole through the engine and
// through zlib itself, at one thread and at four.
TEST_F(DataWords, RoundTripsInEveryFormatAndLevel) {
    for (const Input& in : inputs()) {
        for (int32_t format : {kelp::DATA_GZIP, kelp::DATA_ZLIB, kelp::DATA_RAW}) {
            for (int32_t level : {0, 1, 6, 9}) {
                if (in.data.size() > 1000000 && level == 9) continue;  // 6 and 1 cover the large input
                for (int32_t threads : {1, 4}) {
                    std::string what = std::string(in.name) + " " + formatname(format) + " level " +
                                       std::to_string(level) + " threads " + std::to_string(threads);
                    DataCall c = compress(in.data, format, level, threads);
                    ASSERT_EQ(c.result, 0) << what;
                    EXPECT_TRUE(zlibinflate(c.output, format) == in.data) << what;
                    DataCall back = uncompress(c.output, format);
                    EXPECT_EQ(back.result, 0) << what;
                    EXPECT_TRUE(back.output == in.data) << what;
                    if (format != kelp::DATA_GZIP) break;  // the thread count is gzip's only
                }
            }
        }
    }
}

// gzip output is the file job's, byte for byte, for each level and thread
// count; sizes around the parallel writer's chunk and the gzip writer's
// buffers at level 0. Where a file's member carries an extra field (an index
// of its chunks) and the data's does not, the two are compared by content.
TEST_F(DataWords, GzipIsTheFileJobsOutput) {
    const size_t C = engine::CHUNK_SIZE;
    std::vector<std::string> contents = {"",
                                         "x",
                                         makedata(4096, 1, 11),
                                         makedata(8192 + 4096 + 17, 0, 12),
                                         makedata(C - 1, 1, 13),
                                         makedata(C, 1, 14),
                                         makedata(C + 1, 0, 15),
                                         makedata(3 * C + C / 2, 1, 16) + makedata(100000, 0, 17)};
    for (const std::string& data : contents) {
        for (int32_t level : {0, 1, 6, 9}) {
            for (int32_t threads : {1, 2, 4, 0}) {
                std::string what = std::to_string(data.size()) + " bytes, level " + std::to_string(level) +
                                   ", threads " + std::to_string(threads);
                std::string file = filejob(data, level, threads);
                DataCall c = compress(data, kelp::DATA_GZIP, level, threads);
                ASSERT_EQ(c.result, 0) << what;
                bool indexed = file.size() > 3 && (file[3] & 4) && !(c.output[3] & 4);
                if (indexed && threads != 1) {
                    EXPECT_TRUE(zlibinflate(c.output, kelp::DATA_GZIP) == data) << what;
                } else {
                    EXPECT_TRUE(c.output == file) << what << ": " << c.output.size() << " bytes, the file "
                                                  << file.size();
                }
            }
        }
    }
}

// The gzip decoder is the decompression job's: on generated damage (every
// cut, bit flips, reserved flags, trailing bytes) the data word comes to the
// job's verdict: 9 for a failed header test, 14 where the job sets its data
// error, otherwise the job's very output.
TEST_F(DataWords, GzipVerdictsAreTheFileJobs) {
    std::string data = makedata(5000, 1, 21) + makedata(800, 0, 22);
    GzipOptions named;
    named.name = "name.txt";
    named.comment = "comment";
    named.hcrc = true;
    std::string gz = gzipmember(data, named), two = gz + gzipmember("second", {});
    std::vector<std::string> cases;
    for (size_t cut = 0; cut < gz.size(); cut += cut < 40 || cut + 40 > gz.size() ? 1 : 97) cases.push_back(gz.substr(0, cut));
    uint32_t x = 99;
    for (int i = 0; i < 120; ++i) {
        x = x * 1664525u + 1013904223u;
        std::string bad = gz;
        bad[(x >> 8) % bad.size()] ^= static_cast<char>(1 << (x & 7));
        cases.push_back(bad);
    }
    for (int bit = 5; bit < 8; ++bit) {
        std::string bad = gz;
        bad[3] = static_cast<char>(bad[3] | (1 << bit));
        cases.push_back(bad);
    }
    for (const std::string& tail : {std::string(), std::string("\x1f"), std::string("\x1f\x8b"),
                                   std::string("\x1f\x8b\x08"), std::string("garbage"), std::string(4, '\0')})
        cases.push_back(two + tail);
    int failures = 0;
    for (size_t i = 0; i < cases.size() && failures < 5; ++i) {
        writefile(dir / "case.gz", cases[i]);
        DeleteFileA((dir / "case.out").c_str());
        int32_t job = run(cmd::uncompress, dir / "case.gz", dir / "case.out");
        int32_t readerror = engine->call(cmd::readerror);
        int32_t expected = job == 9 ? kelp::DATA_NOT_GZIP : readerror ? kelp::DATA_DAMAGED : job;
        DataCall c = uncompress(cases[i], kelp::DATA_GZIP);
        bool same = c.result == expected && (expected != 0 || c.output == readfile(dir / "case.out"));
        if (!same) {
            ++failures;
            ADD_FAILURE() << "case " << i << " (" << cases[i].size() << " bytes): the job " << job << "/" << readerror
                          << ", the data word " << c.result;
        }
    }
}

// zlib and raw streams must end where the data ends: every cut and any byte
// after the end is damage, as is another format's data.
TEST_F(DataWords, ZlibAndRawEndWithTheirStream) {
    std::string data = makedata(3000, 1, 31);
    for (int32_t format : {kelp::DATA_ZLIB, kelp::DATA_RAW}) {
        std::string z = compress(data, format).output;
        for (size_t cut = 0; cut < z.size(); ++cut)
            EXPECT_EQ(uncompress(z.substr(0, cut), format).result, kelp::DATA_DAMAGED) << formatname(format) << " cut " << cut;
        for (const std::string& tail : {std::string(1, '\0'), std::string("x"), z})
            EXPECT_EQ(uncompress(z + tail, format).result, kelp::DATA_DAMAGED) << formatname(format);
    }
    std::string gz = compress(data, kelp::DATA_GZIP).output, zl = compress(data, kelp::DATA_ZLIB).output;
    struct Wrong { std::string bytes; int32_t format; int32_t result; } wrong[] = {
        {gz, kelp::DATA_ZLIB, kelp::DATA_DAMAGED},   {gz, kelp::DATA_RAW, kelp::DATA_DAMAGED},
        {zl, kelp::DATA_GZIP, kelp::DATA_NOT_GZIP},  {zl, kelp::DATA_RAW, kelp::DATA_DAMAGED},
        {data, kelp::DATA_ZLIB, kelp::DATA_DAMAGED}, {data, kelp::DATA_GZIP, kelp::DATA_NOT_GZIP},
        {"", kelp::DATA_ZLIB, kelp::DATA_DAMAGED},   {"", kelp::DATA_GZIP, kelp::DATA_NOT_GZIP},
    };
    for (const Wrong& w : wrong) EXPECT_EQ(uncompress(w.bytes, w.format).result, w.result) << formatname(w.format);
    // A zlib stream made with a preset dictionary cannot be read without it.
    z_stream s{};
    deflateInit(&s, 6);
    deflateSetDictionary(&s, reinterpret_cast<const Bytef*>("kelp gzip"), 9);
    unsigned char buf[256];
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>("kelp gzip kelp"));
    s.avail_in = 14;
    s.next_out = buf;
    s.avail_out = sizeof buf;
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    std::string dict(reinterpret_cast<char*>(buf), s.total_out);
    deflateEnd(&s);
    EXPECT_EQ(uncompress(dict, kelp::DATA_ZLIB).result, kelp::DATA_DAMAGED);
}

// A complete stream is accepted whatever its length: every zlib and raw
// stream that zlib and libdeflate make of zeros, text and random data at
// levels 1, 6 and 9, for lengths just around each power of two from 2^8 to
// 2^22 (where the decoder's output buffer fills: inflate may then hold the
// rest of a copy, or the stream's end, with all of the input taken), decodes
// to its input; without its last byte, or with one byte more, it is damaged.

// zlib's raw deflate stream of in at level.
std::string zlibraw(const std::string& in, int level) {
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
    std::string out(deflateBound(&s, static_cast<uLong>(in.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    int ret = deflate(&s, Z_FINISH);
    out.resize(ret == Z_STREAM_END ? s.total_out : 0);
    deflateEnd(&s);
    return out;
}

// The zlib stream of the raw one: what zlib and libdeflate both write around
// the same deflate data, a header naming the level and the Adler-32 of in.
std::string zlibwrapped(const std::string& raw, const std::string& in, int level) {
    unsigned header = 0x7800 | (level < 2 ? 0u : level < 6 ? 1u : level == 6 ? 2u : 3u) << 6;
    header += 31 - header % 31;
    uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size()));
    std::string z;
    z += static_cast<char>(header >> 8);
    z += static_cast<char>(header & 0xFF);
    z += raw;
    for (int k = 3; k >= 0; --k) z += static_cast<char>(adler >> (8 * k));
    return z;
}

// Text of a few hundred words, which deflate at level 9 takes at the speed
// of real text (a handful of words repeated would make its searches long).
std::string prose(size_t n, uint32_t seed) {
    std::vector<std::string> words(300);
    uint32_t x = seed;
    for (std::string& w : words) {
        x = x * 1664525u + 1013904223u;
        for (size_t k = 0, len = 2 + (x >> 28) % 8; k < len; ++k) {
            x = x * 1664525u + 1013904223u;
            w += static_cast<char>('a' + (x >> 24) % 26);
        }
    }
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) {
        x = x * 1664525u + 1013904223u;
        s += words[(x >> 16) % words.size()];
        s += (x & 0xF) == 0 ? "\r\n" : " ";
    }
    s.resize(n);
    return s;
}

TEST_F(DataWords, EveryStreamAroundPowersOfTwoIsAccepted) {
    // The wrapping is zlib's own.
    std::string sample = makedata(5000, 1, 70);
    uLongf length = compressBound(static_cast<uLong>(sample.size()));
    std::string own(length, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&own[0]), &length, reinterpret_cast<const Bytef*>(sample.data()),
                        static_cast<uLong>(sample.size()), 9),
              Z_OK);
    own.resize(length);
    EXPECT_TRUE(zlibwrapped(zlibraw(sample, 9), sample, 9) == own);

    const size_t most = (size_t(1) << 22) + 2;
    const struct Kind { const char* name; std::string data; } kinds[] = {
        {"zeros", std::string(most, '\0')}, {"text", prose(most, 71)}, {"random", makedata(most, 0, 72)}};
    struct Item { int level; const Kind* kind; size_t n; };
    std::vector<Item> items;
    for (int level : {1, 6, 9})
        for (const Kind& k : kinds)
            // Random data does not shrink: its streams are alike at every
            // level, and there is no copy to cut at a buffer's end.
            if (k.name != std::string("random") || level == 6)
                for (int p = 22; p >= 8; --p)
                    for (int d = p < 20 ? -2 : -1; d <= (p < 20 ? 2 : 1); ++d)
                        items.push_back({level, &k, (size_t(1) << p) + d});
    std::vector<std::string> failures;
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    LONG next = 0;
    auto fail = [&](const std::string& what) {
        EnterCriticalSection(&lock);
        if (failures.size() < 20) failures.push_back(what);
        LeaveCriticalSection(&lock);
    };
    auto sweep = [&] {
        libdeflate_compressor* compressors[10] = {};
        for (LONG i; (i = InterlockedIncrement(&next) - 1) < static_cast<LONG>(items.size());) {
            const Item& it = items[static_cast<size_t>(i)];
            std::string data = it.kind->data.substr(0, it.n);
            libdeflate_compressor*& c = compressors[it.level];
            if (!c) c = libdeflate_alloc_compressor(it.level);
            for (int maker = 0; maker < 2; ++maker) {
                std::string raw = zlibraw(data, it.level);
                if (maker) {
                    raw.assign(libdeflate_deflate_compress_bound(c, data.size()), '\0');
                    raw.resize(libdeflate_deflate_compress(c, data.data(), data.size(), &raw[0], raw.size()));
                }
                for (int32_t format : {kelp::DATA_ZLIB, kelp::DATA_RAW}) {
                    std::string what = std::string(maker ? "libdeflate " : "zlib ") + formatname(format) + " " +
                                       it.kind->name + " level " + std::to_string(it.level) + ", " +
                                       std::to_string(it.n) + " bytes";
                    if (raw.empty()) {
                        fail(what + ": not made");
                        continue;
                    }
                    std::string z = format == kelp::DATA_RAW ? raw : zlibwrapped(raw, data, it.level);
                    DataCall back = datacall(*engine, cmd::uncompressdata, z, format);
                    if (back.result != 0 || back.output != data)
                        fail(what + ": " + std::to_string(back.result) + ", " + std::to_string(back.output.size()) +
                             " bytes");
                    // Damage is looked for once a length: it meets the same
                    // decoder at the same places.
                    if (maker || it.level != 6) continue;
                    for (const std::string& bad : {z.substr(0, z.size() - 1), z + '\0'}) {
                        int32_t r = datacall(*engine, cmd::uncompressdata, bad, format).result;
                        if (r != kelp::DATA_DAMAGED)
                            fail(what + ", " + std::to_string(bad.size()) + " bytes given: " + std::to_string(r));
                    }
                }
            }
        }
        for (libdeflate_compressor* c : compressors) libdeflate_free_compressor(c);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(sweep);
    for (std::thread& t : threads) t.join();
    DeleteCriticalSection(&lock);
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

// One GiB of zeros in about one MiB of gzip: 1024 pieces, each the raw
// deflate of 1 MiB of zeros ended on a byte boundary, which refer to nothing
// before them and so follow one another in one stream.
std::string zerobomb() {
    const size_t piece = 1 << 20;
    std::string zeros(piece, '\0');
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> buf(8192);
    s.next_in = reinterpret_cast<Bytef*>(&zeros[0]);
    s.avail_in = piece;
    s.next_out = buf.data();
    s.avail_out = static_cast<uInt>(buf.size());
    deflate(&s, Z_SYNC_FLUSH);
    std::string block(reinterpret_cast<char*>(buf.data()), buf.size() - s.avail_out);
    deflateEnd(&s);
    uLong crc1 = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), piece), crc = crc1;
    std::string gz("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    gz.reserve(10 + 1024 * block.size() + 10);
    for (int i = 0; i < 1024; ++i) {
        gz += block;
        if (i) crc = crc32_combine(crc, crc1, piece);
    }
    gz += std::string("\x03\x00", 2);  // the final block, empty
    for (uint32_t v : {static_cast<uint32_t>(crc), uint32_t(1) << 30})
        for (int k = 0; k < 4; ++k) gz += static_cast<char>(v >> (8 * k));
    return gz;
}

TEST_F(DataWords, MaxSizeStopsABomb) {
    std::string bomb = zerobomb();
    EXPECT_LT(bomb.size(), 1200000u);
    for (size_t limit : {size_t(0), size_t(1) << 20, size_t(64) << 20}) {
        DataCall c = uncompress(bomb, kelp::DATA_GZIP, limit);
        EXPECT_EQ(c.result, kelp::DATA_TOO_LARGE) << limit;
    }
    // Exactly the content fits; one byte less does not.
    std::string data = makedata(200000, 1, 41);
    for (int32_t format : {kelp::DATA_GZIP, kelp::DATA_ZLIB, kelp::DATA_RAW}) {
        std::string z = compress(data, format).output;
        EXPECT_EQ(uncompress(z, format, data.size()).result, 0) << formatname(format);
        EXPECT_EQ(uncompress(z, format, data.size() - 1).result, kelp::DATA_TOO_LARGE) << formatname(format);
    }
    EXPECT_EQ(uncompress(compress("", kelp::DATA_ZLIB).output, kelp::DATA_ZLIB, 0).result, 0);
}

// A gzip member whose length field lies is decoded all the same: the field
// is only a first guess of the output's size.
TEST_F(DataWords, GzipLengthFieldIsOnlyAGuess) {
    std::string data = makedata(300000, 1, 51);
    std::string gz = compress(data, kelp::DATA_GZIP).output;
    for (uint32_t length : {0u, 1u, 0xFFFFFFFFu}) {
        std::string bad = gz;
        for (int k = 0; k < 4; ++k) bad[bad.size() - 4 + k] = static_cast<char>(length >> (8 * k));
        EXPECT_EQ(uncompress(bad, kelp::DATA_GZIP).result, kelp::DATA_DAMAGED) << length;  // it is checked
    }
    std::string multi = gz + gz;  // the second member's length is half the content
    DataCall c = uncompress(multi, kelp::DATA_GZIP);
    EXPECT_EQ(c.result, 0);
    EXPECT_TRUE(c.output == data + data);
}

TEST_F(DataWords, MalformedRequestsAreRefused) {
    DataRequest r{};
    r.size = sizeof r;
    auto call = [&](const char* word, DataRequest* req) {
        return engine->call(word, reinterpret_cast<UINT_PTR>(req));
    };
    for (const char* word : {cmd::compressdata, cmd::uncompressdata}) {
        EXPECT_EQ(call(word, nullptr), kelp::DATA_BAD_REQUEST) << word;
        DataRequest bad = r;
        bad.size = sizeof r - 1;
        EXPECT_EQ(call(word, &bad), kelp::DATA_BAD_REQUEST) << word;
        bad = r;
        bad.inputlength = 1;  // and no input
        EXPECT_EQ(call(word, &bad), kelp::DATA_BAD_REQUEST) << word;
        for (int32_t format : {-1, 3}) {
            bad = r;
            bad.format = format;
            EXPECT_EQ(call(word, &bad), kelp::DATA_BAD_FORMAT) << word;
        }
    }
    for (int32_t level : {-1, 10}) {
        DataRequest bad = r;
        bad.level = level;
        EXPECT_EQ(call(cmd::compressdata, &bad), kelp::DATA_BAD_LEVEL);
    }
    for (int32_t threads : {-1, kelp::kMaxThreads + 1}) {
        DataRequest bad = r;
        bad.threads = threads;
        EXPECT_EQ(call(cmd::compressdata, &bad), kelp::DATA_BAD_REQUEST);
    }
    EXPECT_EQ(engine->call(cmd::freedata, 0), 0);
    // No input at all, and no address for it, is data of no bytes.
    for (int32_t format : {kelp::DATA_GZIP, kelp::DATA_ZLIB, kelp::DATA_RAW}) {
        DataRequest none = r;
        none.format = format;
        EXPECT_EQ(call(cmd::compressdata, &none), 0) << formatname(format);
        EXPECT_EQ(::zlibinflate(std::string(static_cast<char*>(none.output), none.outputlength), windowbits(format)),
                  "");
        engine->call(cmd::freedata, reinterpret_cast<UINT_PTR>(none.output));
        none = r;
        none.format = format;
        EXPECT_EQ(call(cmd::uncompressdata, &none), format == kelp::DATA_GZIP ? kelp::DATA_NOT_GZIP : kelp::DATA_DAMAGED);
    }
}

// Threads calling at once, each its own format and data, while a file job
// runs: every result is right and the job's words are the job's.
TEST_F(DataWords, SeveralThreadsBesideAJob) {
    std::string big = makedata(6 << 20, 0, 61);
    writefile(dir / "big.in", big);
    ASSERT_EQ(engine->call(cmd::compressionthreads, 1), 0);
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::compress, dir / "big.in", dir / "big.gz"), 0);
    waitprogress();
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            int32_t format = t % 3;
            for (int round = 0; round < 20; ++round) {
                std::string data = makedata(1000 + 37000 * (t + round % 3), t % 2, t * 100 + round);
                DataCall c = datacall(*engine, cmd::compressdata, data, format, 1 + t % 9, t % 2 ? 4 : 1);
                DataCall back = datacall(*engine, cmd::uncompressdata, c.output, format);
                if (c.result || back.result || back.output != data || zlibinflate(c.output, format) != data)
                    ++wrong[t];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(engine->call(cmd::readerror), 0);
    EXPECT_EQ(engine->call(cmd::getporcentagem), 100);
    EXPECT_TRUE(gunzip(dir / "big.gz").data == big);
}

} // namespace
