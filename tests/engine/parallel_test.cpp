// The parallel compression path and its thread count, through LoadLibraryA
// and CallWindowProcA; every output is read back by zlib's inflate, which
// must find exactly one gzip member filling the whole file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "engine_fixture.h"
#include "../../engine/parallel.h"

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
};

struct ChunkCase {
    size_t size;
    int kind;   // of makedata: 0 random, 1 text
    int level;
};

class ParallelSizes : public ParallelTest, public ::testing::WithParamInterface<ChunkCase> {};

// Sizes around the chunk: every thread count from 2 up, and 0 (one per
// processor), gives the same bytes, one member holding the source, under the
// single stream's own header; the progress ends where the single stream's does
// (every source byte counted).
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
    EXPECT_EQ(first.substr(0, 10), single.substr(0, 10));
    EXPECT_EQ(engine->call(cmd::getporcentagem), percent);
    EXPECT_GE(percent, c.size ? 99 : 0);
    for (int threads : {3, 8, 0}) {
        EXPECT_TRUE(compress(src, c.level, threads) == first) << threads << " threads";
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

// Progress counts what has been written: a paused parallel job shows no more
// than the chunks it wrote, and a cancel leaves one complete member of a
// whole number of blocks from the start of the source.
TEST_F(ParallelTest, CancelWhilePausedLeavesAPrefix) {
    std::string src = dir / "in.bin", gz = dir / "out.gz";
    std::string data = makedata(8 << 20, 1);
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
