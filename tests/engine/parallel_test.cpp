// The parallel compression path, its index and the parallel reader, through
// LoadLibraryA and CallWindowProcA; every output is read back by zlib's
// inflate, which must find exactly one gzip member filling the whole file, and
// every index is checked by decoding each chunk it names alone with zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine_fixture.h"
#include "pipesink.h"
#include "../../engine/parallel/pipeline.h"
#include "../../engine/gzindex.h"

namespace {

constexpr size_t CHUNK = engine::CHUNK_SIZE;

// The content of gz when it is one complete gzip member and nothing else.
bool onemember(const std::string& gz, std::string& data) {
    z_stream s{};
    if (inflateInit2(&s, 15 + 16) != Z_OK) return false;
    data.clear();
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    s.avail_in = static_cast<uInt>(gz.size());
    std::vector<unsigned char> buf(1 << 16);
    int rc;
    do {
        s.next_out = buf.data();
        s.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&s, Z_NO_FLUSH);
        data.append(reinterpret_cast<char*>(buf.data()), buf.size() - s.avail_out);
    } while (rc == Z_OK);
    bool whole = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return whole;
}

// The index in a member's extra field, read here independently of the
// engine: the subfield 'K' 'G' and its fields.
struct FoundIndex {
    bool present = false;
    size_t field = 0;   // offset of the subfield's data in the file
    size_t start = 0;   // offset of the first chunk
    int version = -1;
    uint32_t chunk = 0, group = 0, count = 0;
    uint64_t length = 0;
    std::vector<uint32_t> entries;
};

uint32_t le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

FoundIndex findindex(const std::string& gz) {
    FoundIndex x;
    if (gz.size() < 12 || !(gz[3] & 4)) return x;
    size_t xlen = le(gz, 10, 2);
    for (size_t p = 12; p + 4 <= 12 + xlen;) {
        size_t len = le(gz, p + 2, 2);
        if (gz[p] == 'K' && gz[p + 1] == 'G' && len >= 21) {
            x.present = true;
            x.field = p + 4;
            x.start = 12 + xlen;
            x.version = static_cast<unsigned char>(gz[p + 4]);
            x.chunk = le(gz, p + 5, 4);
            x.group = le(gz, p + 9, 4);
            x.length = le(gz, p + 13, 4) | static_cast<uint64_t>(le(gz, p + 17, 4)) << 32;
            x.count = le(gz, p + 21, 4);
            for (size_t e = 0; 25 + 4 * e + 4 <= len + 4; ++e) x.entries.push_back(le(gz, p + 25 + 4 * e, 4));
        }
        p += 4 + len;
    }
    return x;
}

// Whether gz[begin, begin + n) decodes alone, with no dictionary, to exactly
// expect: a chunk that is not the last stops at a block boundary on its last
// byte with no final block among its blocks, the last ends the stream there.
bool decodesalone(const std::string& gz, size_t begin, size_t n, const std::string& expect, bool last) {
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) return false;
    std::vector<unsigned char> out(expect.size() + 1);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data() + begin));
    s.avail_in = static_cast<uInt>(n);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    int rc = Z_OK;
    while (rc == Z_OK && (s.avail_in != 0 || last)) rc = inflate(&s, Z_BLOCK);
    bool ended = last ? rc == Z_STREAM_END
                      : rc == Z_OK && (s.data_type & 128) && !(s.data_type & 64) && (s.data_type & 7) == 0;
    bool ok = ended && s.avail_in == 0 && s.total_out == expect.size() &&
              std::memcmp(expect.data(), out.data(), expect.size()) == 0;
    inflateEnd(&s);
    return ok;
}

// Checks that gz carries a filled index that says where every chunk of data
// begins and ends.
void expectindex(const std::string& gz, const std::string& data) {
    FoundIndex x = findindex(gz);
    ASSERT_TRUE(x.present);
    EXPECT_EQ(x.version, 1);
    EXPECT_EQ(x.chunk, CHUNK);
    EXPECT_EQ(x.group, 1u);
    EXPECT_EQ(x.length, data.size());
    size_t chunks = (data.size() + CHUNK - 1) / CHUNK;
    ASSERT_EQ(x.count, chunks);
    ASSERT_EQ(x.entries.size(), chunks);
    size_t at = x.start;
    for (size_t e = 0; e < chunks; ++e) {
        EXPECT_TRUE(decodesalone(gz, at, x.entries[e], data.substr(e * CHUNK, CHUNK), e + 1 == chunks))
            << "chunk " << e;
        at += x.entries[e];
    }
    EXPECT_EQ(at + 8, gz.size());
}

int32_t processors() {
    DWORD_PTR process = 0, system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    int32_t n = 0;
    for (; process; process &= process - 1) ++n;
    return n > 64 ? 64 : n;
}

} // namespace

class ParallelTest : public EngineTest {
protected:
    // The engine's output for src at level with the given thread count.
    std::string compress(const std::string& src, int level, int threads) {
        EXPECT_EQ(engine->call(cmd::compressionlevel, level), 0);
        EXPECT_EQ(engine->call(cmd::compressionthreads, threads), 0);
        std::string gz = dir / ("out-" + std::to_string(level) + "-" + std::to_string(threads) + ".gz");
        EXPECT_EQ(run(cmd::compress, src, gz), 0);
        return readfile(gz);
    }

    struct Decoded {
        int32_t result;
        int32_t readerror;
        std::string data;
    };
    // The engine's decompression of gz with the given thread count.
    Decoded decompress(const std::string& gz, int threads) {
        EXPECT_EQ(engine->call(cmd::compressionthreads, threads), 0);
        writefile(dir / "in.gz", gz);
        int32_t r = run(cmd::uncompress, dir / "in.gz", dir / "back.bin");
        return {r, engine->call(cmd::readerror), readfile(dir / "back.bin")};
    }
};

struct ChunkCase {
    size_t size;
    int kind;   // of makedata: 0 random, 1 text
    int level;
};

class ParallelSizes : public ParallelTest, public ::testing::WithParamInterface<ChunkCase> {};

// Sizes around the chunk: every thread count from 2 up, and 0 (one per
// processor), gives the same bytes, one member holding the source; the header
// is the single stream's own, with an index of the chunks when there is more
// than one. The progress ends where the single stream's does (every source
// byte counted), and the parallel reader gives the source back.
TEST_P(ParallelSizes, SameMemberForEveryThreadCount) {
    const ChunkCase& c = GetParam();
    std::string src = dir / "in.bin";
    std::string data = makedata(c.size, c.kind);
    writefile(src, data);
    std::string single = compress(src, c.level, 1);
    int32_t percent = engine->call(cmd::getporcentagem);
    std::string first = compress(src, c.level, 2);
    std::string back;
    ASSERT_TRUE(onemember(first, back));
    EXPECT_TRUE(back == data) << "content differs";
    EXPECT_EQ(engine->call(cmd::getporcentagem), percent);
    EXPECT_GE(percent, c.size ? 99 : 0);
    if (c.size > CHUNK) {
        std::string flagged = single.substr(0, 10);
        flagged[3] = 4;  // FEXTRA
        EXPECT_EQ(first.substr(0, 10), flagged);
        expectindex(first, data);
    } else {
        EXPECT_EQ(first.substr(0, 10), single.substr(0, 10));
        EXPECT_FALSE(findindex(first).present);
    }
    Gunzipped z = gunzip(dir / ("out-" + std::to_string(c.level) + "-2.gz"));  // zlib's gzread
    EXPECT_TRUE(z.ok && z.data == data);
    for (int threads : {3, 8, 0}) {
        EXPECT_TRUE(compress(src, c.level, threads) == first) << threads << " threads";
    }
    for (int threads : {1, 2, 0}) {
        Decoded d = decompress(first, threads);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.readerror, 0);
        EXPECT_TRUE(d.data == data) << "decompressed with " << threads << " threads";
    }
    if (c.size == 0) {
        EXPECT_EQ(first, single);  // the empty member: 20 bytes either way
        EXPECT_EQ(first.size(), 20u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ParallelSizes,
    ::testing::Values(ChunkCase{0, 0, 6}, ChunkCase{1, 0, 6}, ChunkCase{CHUNK - 1, 1, 6}, ChunkCase{CHUNK, 0, 6},
                      ChunkCase{CHUNK + 1, 1, 6}, ChunkCase{5 * CHUNK + 3 * 4096 + 17, 1, 6},
                      ChunkCase{5 * CHUNK + 3 * 4096 + 17, 1, 1}, ChunkCase{5 * CHUNK + 3 * 4096 + 17, 1, 9},
                      ChunkCase{6 << 20, 0, 6}));

// One thread is the single stream: zlib's gzip writer's exact bytes. Level 0
// stays on it whatever the thread count.
TEST_F(ParallelTest, OneThreadAndLevelZeroKeepTheSingleStream) {
    std::string src = dir / "in.bin";
    std::string data = makedata(3 * CHUNK + 100, 1);
    writefile(src, data);
    for (int level : {0, 6}) {
        std::string ref = dir / "ref.gz";
        char mode[] = {'w', 'b', static_cast<char>('0' + level), 0};
        gzFile f = gzopen(ref.c_str(), mode);
        for (size_t i = 0; i < data.size(); i += 4096)
            gzwrite(f, data.data() + i, static_cast<unsigned>(std::min<size_t>(4096, data.size() - i)));
        gzclose(f);
        EXPECT_TRUE(compress(src, level, 1) == readfile(ref)) << "level " << level;
        if (level == 0) {
            EXPECT_TRUE(compress(src, level, 4) == readfile(ref));
        }
    }
}

// The count is stored for the next job: 0 to 64; 0 answers as the processors
// this process may use. Anything else, and any value while a job runs, is
// refused and changes nothing.
TEST_F(ParallelTest, ThreadCountCommands) {
    EXPECT_EQ(engine->call(cmd::getcompressionthreads), 1);
    struct Case { UINT_PTR value; int32_t answer; int32_t after; } cases[] = {
        {8, 0, 8}, {65, 1, 8}, {64, 0, 64}, {static_cast<UINT_PTR>(-1), 1, 64}, {1, 0, 1},
        {0, 0, processors()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine->call(cmd::compressionthreads, c.value), c.answer) << c.value;
        EXPECT_EQ(engine->call(cmd::getcompressionthreads), c.after) << c.value;
    }

    std::string src = dir / "in.bin", gz = dir / "out.gz";
    std::string data = makedata(4 << 20, 0);
    writefile(src, data);
    ASSERT_EQ(engine->call(cmd::compressionthreads, 3), 0);
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::compress, src, gz), 0);
    waitprogress();
    engine->call(cmd::pause);
    EXPECT_EQ(engine->call(cmd::status), 1);
    EXPECT_EQ(engine->call(cmd::compressionthreads, 5), 1);
    EXPECT_EQ(engine->call(cmd::compressionthreads, 1), 1);
    EXPECT_EQ(engine->call(cmd::getcompressionthreads), 3);
    engine->call(cmd::resume);
    EXPECT_EQ(wait(), 0);
    std::string back;
    EXPECT_TRUE(onemember(readfile(gz), back));
    EXPECT_TRUE(back == data);
    EXPECT_EQ(engine->call(cmd::compressionthreads, 5), 0);
}

// The benchmark's counting: refused for a block of another size; once on, a
// parallel job's pipeline leaves its figures, which add up (every unit
// published, no more workers than asked for, no more units in flight than
// the ring holds, the reader thread used); a job run with counting off
// leaves the last figures as they were.
TEST_F(ParallelTest, PipelineCountsForTheBenchmark) {
    kelp::PipelineStats stats{};
    stats.size = sizeof stats - 1;
    EXPECT_EQ(engine->call(cmd::pipelinestats, reinterpret_cast<UINT_PTR>(&stats), 1), kelp::kBadRequest);
    auto counts = [&](bool on) {
        stats = kelp::PipelineStats{};
        stats.size = sizeof stats;
        EXPECT_EQ(engine->call(cmd::pipelinestats, reinterpret_cast<UINT_PTR>(&stats), on ? 1 : 0), 0);
        return stats;
    };
    counts(true);
    std::string src = dir / "in.bin";
    std::string data = makedata(6 * CHUNK + 1, 1);
    writefile(src, data);
    std::string gz = compress(src, 6, 3);
    kelp::PipelineStats c = counts(false);
    EXPECT_EQ(c.units, 7u);
    EXPECT_EQ(c.slots, 3u * engine::UNITS_AHEAD);
    EXPECT_LE(c.maxinflight, c.slots);
    EXPECT_LE(c.peakworkers, 3u);
    EXPECT_LE(c.peakworkers, c.visits);
    EXPECT_GT(c.wall, 0);
    EXPECT_GT(c.fill, 0);
    EXPECT_GT(c.emit, 0);
    // Seven units: from the third on, the fills ran on the reader thread.
    EXPECT_EQ(c.reader, 1u);
    // Each unit is published under the lock and taken off the ring under it
    // once emitted: at least two acquisitions a unit.
    EXPECT_GE(c.locks, 2 * c.units);
    double busy = 0;
    for (uint32_t i = 0; i < c.visits && i < kelp::kMaxThreads; ++i) busy += c.busy[i];
    // Every unit was worked on, by a worker or by the job thread itself.
    EXPECT_GT(busy + c.work, 0);

    EXPECT_TRUE(compress(src, 6, 2) == gz);
    kelp::PipelineStats after = counts(false);
    EXPECT_EQ(after.units, c.units);
    EXPECT_EQ(after.slots, c.slots);
    EXPECT_EQ(after.wall, c.wall);
}

// Progress counts what has been written: a paused parallel job shows no more
// than the chunks it wrote, and a cancel leaves one complete member of a
// whole number of blocks from the start of the source. The source is three
// times what 8 workers may have in flight, so that the pause meets the
// reading before its end.
TEST_F(ParallelTest, CancelWhilePausedLeavesAPrefix) {
    std::string src = dir / "in.bin", gz = dir / "out.gz";
    std::string data = makedata(3 * 8 * engine::UNITS_AHEAD * CHUNK, 1);
    writefile(src, data);
    engine->call(cmd::compressionlevel, 9);
    engine->call(cmd::compressionthreads, 8);
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::compress, src, gz), 0);
    waitprogress();
    engine->call(cmd::pause);
    Sleep(300);
    int32_t shown = engine->call(cmd::getporcentagem);
    EXPECT_LT(shown, 100);
    engine->call(cmd::cancel);
    EXPECT_EQ(wait(), 0);
    std::string back;
    ASSERT_TRUE(onemember(readfile(gz), back));
    EXPECT_LT(back.size(), data.size());
    EXPECT_EQ(back.size() % 4096, 0u);
    EXPECT_GE(back.size() * 100 / data.size(), static_cast<size_t>(shown));
    EXPECT_TRUE(back == data.substr(0, back.size()));
}

namespace {

// Damaged indexes, each in a file whose data is sound: the parallel reader
// must notice and leave the file to the sequential path, which gives the
// content back whole. The header's size never changes, so every other reader
// still reads each of these files.
struct IndexDamage {
    const char* name;
    void (*damage)(std::string& gz, const FoundIndex& x);
};
void PrintTo(const IndexDamage& d, std::ostream* os) { *os << d.name; }

void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
size_t entryat(const FoundIndex& x, size_t e) { return x.field + 21 + 4 * e; }

const IndexDamage damages[] = {
    {"FirstLengthLonger", [](std::string& g, const FoundIndex& x) { put32(g, entryat(x, 0), x.entries[0] + 1); }},
    {"FirstLengthShorter", [](std::string& g, const FoundIndex& x) { put32(g, entryat(x, 0), x.entries[0] - 1); }},
    {"BoundaryMovedBySameSum",
     [](std::string& g, const FoundIndex& x) {
         put32(g, entryat(x, 1), x.entries[1] + 1000);
         put32(g, entryat(x, 2), x.entries[2] - 1000);
     }},
    {"LengthsSwapped",
     [](std::string& g, const FoundIndex& x) {
         put32(g, entryat(x, 0), x.entries[3]);
         put32(g, entryat(x, 3), x.entries[0]);
     }},
    {"LastLengthLonger",
     [](std::string& g, const FoundIndex& x) { put32(g, entryat(x, x.count - 1), x.entries[x.count - 1] + 8); }},
    {"CountOneLess", [](std::string& g, const FoundIndex& x) { put32(g, x.field + 17, x.count - 1); }},
    {"ChunkSizeHalved", [](std::string& g, const FoundIndex& x) { put32(g, x.field + 1, x.chunk / 2); }},
    {"ChunkSizeDoubled", [](std::string& g, const FoundIndex& x) { put32(g, x.field + 1, x.chunk * 2); }},
    {"GroupOfTwo", [](std::string& g, const FoundIndex& x) { put32(g, x.field + 5, 2); }},
    {"SourceOneByteLonger",
     [](std::string& g, const FoundIndex& x) { put32(g, x.field + 9, static_cast<uint32_t>(x.length + 1)); }},
    {"SourceOneByteShorter",
     [](std::string& g, const FoundIndex& x) { put32(g, x.field + 9, static_cast<uint32_t>(x.length - 1)); }},
    {"SourceBeyond4GiB", [](std::string& g, const FoundIndex& x) { put32(g, x.field + 13, 1); }},
    // The subfield says it is 4 bytes shorter: its last entry is cut off and
    // becomes the head of a subfield of its own.
    {"FieldTruncated",
     [](std::string& g, const FoundIndex& x) {
         size_t len = le(g, x.field - 2, 2) - 4;
         g[x.field - 2] = static_cast<char>(len);
         g[x.field - 1] = static_cast<char>(len >> 8);
     }},
    {"AnotherId", [](std::string& g, const FoundIndex& x) { g[x.field - 3] = 'X'; }},
    {"Unfilled", [](std::string& g, const FoundIndex& x) { g[x.field] = 0; }},
    {"LaterVersion", [](std::string& g, const FoundIndex& x) { g[x.field] = 2; }},
    {"EveryLengthZero",
     [](std::string& g, const FoundIndex& x) {
         for (size_t e = 0; e < x.count; ++e) put32(g, entryat(x, e), 0);
     }},
};

class DamagedIndex : public ParallelTest, public ::testing::WithParamInterface<IndexDamage> {};

TEST_P(DamagedIndex, FallsBackToTheWholeContent) {
    std::string src = dir / "in.bin";
    std::string data = makedata(5 * CHUNK + 3 * 4096 + 17, 1, 99);
    writefile(src, data);
    std::string gz = compress(src, 6, 4);
    FoundIndex x = findindex(gz);
    ASSERT_TRUE(x.present);
    ASSERT_EQ(x.count, 6u);
    ASSERT_NE(x.entries[0], x.entries[3]);
    GetParam().damage(gz, x);
    std::string back;
    ASSERT_TRUE(onemember(gz, back));  // zlib still reads it
    ASSERT_TRUE(back == data);
    Decoded d = decompress(gz, 4);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.readerror, 0);
    EXPECT_TRUE(d.data == data) << d.data.size() << " bytes out of " << data.size();
}

INSTANTIATE_TEST_SUITE_P(Index, DamagedIndex, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<IndexDamage>& i) { return std::string(i.param.name); });

} // namespace

// Damaged data inside a chunk of an indexed file is the data error it has
// always been, with the same output as the sequential path gives: the parallel
// reader hands the file over to it rather than report anything itself.
TEST_F(ParallelTest, DamagedChunkIsADataErrorLikeTheSequentialPath) {
    std::string src = dir / "in.bin";
    std::string data = makedata(5 * CHUNK + 100, 1, 5);
    writefile(src, data);
    std::string gz = compress(src, 6, 4);
    FoundIndex x = findindex(gz);
    ASSERT_TRUE(x.present);
    size_t third = x.start + x.entries[0] + x.entries[1] + x.entries[2] / 2;
    for (size_t at : {third, gz.size() - 6 /* the CRC-32 */}) {
        std::string bad = gz;
        bad[at] = static_cast<char>(bad[at] ^ 0x10);
        Decoded sequential = decompress(bad, 1);
        Decoded parallel = decompress(bad, 4);
        EXPECT_EQ(sequential.result, 0);
        EXPECT_EQ(sequential.readerror, 1);
        EXPECT_EQ(parallel.result, 0);
        EXPECT_EQ(parallel.readerror, 1) << "byte " << at;
        EXPECT_TRUE(parallel.data == sequential.data) << "byte " << at;
    }
}

// Writing to NUL: the device cannot go back to the header, so the member has
// no index; the job still ends well with every byte counted.
TEST_F(ParallelTest, NulTakesAMemberWithoutIndex) {
    std::string src = dir / "in.bin";
    writefile(src, makedata(3 * CHUNK, 1));
    engine->call(cmd::compressionthreads, 4);
    EXPECT_EQ(run(cmd::compress, src, "NUL"), 0);
    EXPECT_EQ(engine->call(cmd::getporcentagem), 100);
}

// Pause and cancel on the parallel reader (cancelwhilepaused says what they
// leave). The reader counts a unit as done once it has written it, so a
// percentage above 0 means a unit is in the destination already.
TEST_F(ParallelTest, CancelWhilePausedOnTheParallelReader) {
    std::string src = dir / "in.bin", dst = dir / "back.bin";
    std::string data = makedata(64 << 20, 1, 3);
    writefile(src, data);
    std::string gz = compress(src, 6, 0);
    ASSERT_TRUE(findindex(gz).present);
    cancelwhilepaused(dir / "out-6-0.gz", dst, data);
}

// The parallel reader writes whole units while no pause is asked for, but a
// paused one still writes one block per wait: over half a second its output
// grows, by no more than a block for every 50 ms that passed (and one more).
// The output goes to a pipe, read as it comes, so that what the job has
// written shows while it runs.
TEST_F(ParallelTest, PausedParallelReaderWritesABlockPerWait) {
    std::string src = dir / "in.bin";
    std::string data = makedata(64 << 20, 1, 5);
    writefile(src, data);
    compress(src, 1, 0);
    PipeSink out("paused");
    ASSERT_TRUE(out.ok());
    engine->call(cmd::compressionthreads, 2);
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::uncompress, dir / "out-1-0.gz", out.path()), 0);
    while (engine->call(cmd::status) == 1 && out.received() < (1 << 20)) {
    }
    engine->call(cmd::pause);
    bool running = engine->call(cmd::status) == 1;
    Sleep(200);  // the piece in hand when the pause came is written
    uint64_t before = out.received();
    DWORD start = GetTickCount();
    Sleep(500);
    uint64_t after = out.received();
    DWORD waited = GetTickCount() - start;
    engine->call(cmd::cancel);
    EXPECT_EQ(wait(), 0);
    ASSERT_TRUE(running) << "the job ended before it could be paused";
    EXPECT_GT(after, before);
    EXPECT_LE(after - before, static_cast<uint64_t>(waited / 50 + 2) * 4096);
    const std::string& back = out.finish();
    EXPECT_GE(back.size(), after);
    EXPECT_LT(back.size(), data.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
}

// A source that grows while it is read: the member holds all that was read,
// and the room reserved for the index stays unfilled, which every reader, the
// engine's own too, reads past.
TEST_F(ParallelTest, SourceThatGrowsLeavesTheIndexUnfilled) {
    std::string src = dir / "in.bin", gz = dir / "out.gz";
    std::string data = makedata(12 << 20, 1, 21), more = makedata(CHUNK + 5, 1, 22);
    writefile(src, data);
    engine->call(cmd::compressionlevel, 9);
    engine->call(cmd::compressionthreads, 2);
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::compress, src, gz), 0);
    waitprogress();
    engine->call(cmd::pause);
    bool running = engine->call(cmd::status) == 1;
    {
        std::ofstream(src, std::ios::binary | std::ios::app).write(more.data(), static_cast<std::streamsize>(more.size()));
    }
    engine->call(cmd::resume);
    EXPECT_EQ(wait(), 0);
    ASSERT_TRUE(running) << "the job ended before the source could grow";
    std::string out = readfile(gz), back;
    ASSERT_TRUE(onemember(out, back));
    EXPECT_TRUE(back == data + more);
    FoundIndex x = findindex(out);
    ASSERT_TRUE(x.present);
    EXPECT_EQ(x.version, 0);
    Decoded d = decompress(out, 4);
    EXPECT_EQ(d.readerror, 0);
    EXPECT_TRUE(d.data == data + more);
}
