// The data words "compressdata", "uncompressdata" and "freedata" through the
// engine's entry: round trips read back by zlib itself, gzip output against
// the file job's, the file job's verdicts on damaged gzip data, the ends of
// zlib and raw streams, maxsize against a bomb, malformed requests, and
// calls from several threads while a job runs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "gzip_fixtures.h"
#include "../../engine/parallel.h"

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
