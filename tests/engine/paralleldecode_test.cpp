// The parallel decoder of any gzip file through LoadLibraryA and
// CallWindowProcA: files that zlib writes (GNU gzip's and pigz's are in
// gzip_interop.sh), decoded at four threads with chunk sizes that put chunk
// starts everywhere, must give zlib's content; damaged and cut files must
// give zlib's bytes and verdict, as the sequential path does; pause, cancel and the memory
// a job takes keep their meaning.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "gzip_fixtures.h"

namespace {

// The engine's chunk size for the jobs of this test, set through the
// environment; 0 leaves the engine's own.
void setchunk(size_t bytes) {
    SetEnvironmentVariableA("KELP_DECODE_CHUNK", bytes ? std::to_string(bytes).c_str() : nullptr);
}

class ParallelDecode : public EngineTest {
protected:
    struct Outcome {
        int32_t result, readerror, percent;
        std::string data;
    };
    void TearDown() override {
        setchunk(0);
        EngineTest::TearDown();
    }
    Outcome decompress(const std::string& gz, int threads, size_t chunk) {
        setchunk(chunk);
        engine->call(cmd::compressionthreads, threads);
        writefile(dir / "in.gz", gz);
        DeleteFileA((dir / "out.bin").c_str());
        int32_t r = run(cmd::uncompress, dir / "in.gz", dir / "out.bin");
        return {r, engine->call(cmd::readerror), engine->call(cmd::getporcentagem), readfile(dir / "out.bin")};
    }
};

std::string member(const std::string& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
    GzipOptions o;
    o.level = level;
    o.strategy = strategy;
    return gzipmember(data, o);
}

std::string text(size_t n, uint32_t seed = 3) { return makedata(n, 1, seed); }

// Text, random bytes and runs of zeros in turn: blocks of every kind.
std::string binary(size_t n) {
    std::string s;
    for (uint32_t seed = 1; s.size() < n; ++seed)
        s += text(150000, seed) + makedata(40000, 0, seed) + std::string(70000, '\0');
    s.resize(n);
    return s;
}

struct FileCase {
    const char* what;
    size_t chunk;  // the engine's chunk size for it
    std::function<std::string(std::string& data)> make;  // the file; data receives its content
};

class ParallelFiles : public ParallelDecode, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ParallelFiles, GiveZlibsContent) {
    const FileCase& c = GetParam();
    std::string data;
    std::string gz = c.make(data);
    Outcome o = decompress(gz, 4, c.chunk);
    EXPECT_EQ(o.result, 0) << c.what;
    EXPECT_EQ(o.readerror, 0) << c.what;
    EXPECT_EQ(o.percent, decompress(gz, 1, c.chunk).percent) << c.what;
    EXPECT_EQ(o.data.size(), data.size()) << c.what;
    EXPECT_TRUE(o.data == data) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ParallelFiles,
    ::testing::Values(
        FileCase{"text -1", 256 << 10, [](std::string& d) { return member(d = text(8 << 20), 1); }},
        FileCase{"text -6", 128 << 10, [](std::string& d) { return member(d = text(8 << 20), 6); }},
        FileCase{"text -9", 64 << 10, [](std::string& d) { return member(d = text(8 << 20), 9); }},
        FileCase{"binary -6", 64 << 10, [](std::string& d) { return member(d = binary(8 << 20), 6); }},
        FileCase{"random bytes (stored blocks)", 256 << 10, [](std::string& d) { return member(d = makedata(4 << 20, 0, 9), 6); }},
        FileCase{"a run of one byte", 16 << 10, [](std::string& d) { return member(d = std::string(96 << 20, 'k'), 9); }},
        FileCase{"fixed codes only", 64 << 10, [](std::string& d) { return member(d = text(4 << 20), 6, Z_FIXED); }},
        // Each chunk smaller than a block: most hold no block start.
        FileCase{"chunks of 1 KiB", 1024, [](std::string& d) { return member(d = binary(1 << 20), 6); }},
        // Two chunks, the second shorter than the copy of what follows a chunk.
        FileCase{"two chunks", 1 << 20, [](std::string& d) { return member(d = binary(6 << 20), 6); }},
        FileCase{"members with header fields",
                 96 << 10,
                 [](std::string& d) {
                     std::string gz;
                     d.clear();
                     for (int i = 0; i < 24; ++i) {
                         GzipOptions o;
                         o.level = 1 + i % 9;
                         if (i % 3 == 1) o.name = "part" + std::to_string(i);
                         if (i % 4 == 2) o.comment = "a comment";
                         if (i % 5 == 3) o.extra = std::string("AB\x02\x00zz", 6);
                         std::string part = i % 2 ? text(300000, i) : binary(200000 + i);
                         d += part;
                         gz += gzipmember(part, o);
                     }
                     return gz;
                 }},
        FileCase{"many small members",
                 256 << 10,
                 [](std::string& d) {
                     std::string gz;
                     d.clear();
                     for (int i = 0; i < 3000; ++i) {
                         std::string part = text(1000 + i % 300, i);
                         d += part;
                         gz += member(part, 6);
                     }
                     return gz;
                 }},
        FileCase{"a member with a header CRC between others",
                 64 << 10,
                 [](std::string& d) {
                     GzipOptions h;
                     h.hcrc = true;
                     std::string a = binary(1 << 20), b = text(1 << 20), c = binary(900000);
                     d = a + b + c;
                     return member(a, 6) + gzipmember(b, h) + member(c, 6);
                 }},
        FileCase{"a gzip file inside a stored block",
                 64 << 10,
                 [](std::string& d) {
                     std::string inner = member(text(2 << 20, 5), 6);
                     d = inner + binary(1 << 20);
                     return member(d, 0);
                 }},
        FileCase{"zeros after the last member", 128 << 10,
                 [](std::string& d) { return member(d = binary(3 << 20), 6) + std::string(5000, '\0'); }}));

// A damaged byte at the start, the middle and the end of every chunk, and in
// the trailer; files cut inside a chunk, at a chunk's end and in the
// trailer; of text (long runs of references) and of mixed blocks: the
// sequential and the parallel path give exactly zlib's bytes and its
// verdict, as zlib's inflate reads the same file beside them.
TEST_F(ParallelDecode, DamageAndCutsGiveZlibsVerdict) {
    const size_t chunk = 128 << 10;
    for (const std::string& data : {binary(6 << 20), text(8 << 20, 21)}) {
        std::string gz = member(data, 6);
        std::vector<std::pair<std::string, std::string>> files;
        for (size_t k = 0; k * chunk < gz.size(); ++k) {
            for (size_t at : {k * chunk + 1, k * chunk + chunk / 2, k * chunk + chunk - 1}) {
                if (at < 20 || at >= gz.size()) continue;
                std::string bad = gz;
                bad[at] = static_cast<char>(bad[at] ^ 0x5A);
                files.push_back({"byte " + std::to_string(at), bad});
            }
        }
        for (size_t at : {gz.size() - 8, gz.size() - 1}) {
            std::string bad = gz;
            bad[at] = static_cast<char>(bad[at] ^ 1);
            files.push_back({"trailer byte " + std::to_string(at), bad});
        }
        for (size_t at : {3 * chunk + 777, 4 * chunk, gz.size() - 5, gz.size() - 8})
            files.push_back({"cut at " + std::to_string(at), gz.substr(0, at)});
        for (const auto& f : files) {
            ZlibRead z = zlibread(f.second);
            for (int threads : {1, 4}) {
                Outcome o = decompress(f.second, threads, chunk);
                std::string what = f.first + ", " + std::to_string(threads) + " threads";
                EXPECT_EQ(o.result, 0) << what;
                EXPECT_EQ(o.readerror, z.refused ? 1 : 0) << what;
                EXPECT_EQ(o.data.size(), z.data.size()) << what;
                EXPECT_TRUE(o.data == z.data) << what;
            }
        }
    }
}

// Pause and cancel mid-file: a paused job shows less than the whole, and a
// cancel leaves, in order, a whole number of blocks from the content's start.
TEST_F(ParallelDecode, CancelWhilePausedLeavesAPrefix) {
    std::string data = binary(96 << 20);
    writefile(dir / "in.gz", member(data, 1));
    setchunk(0);
    cancelwhilepaused(dir / "in.gz", dir / "out.bin", data);
}

// Writes a gzip member of `mib` MiB of text and random runs, made a piece at
// a time so that the test itself keeps little.
void bigmember(const std::string& path, size_t mib) {
    gzFile f = gzopen(path.c_str(), "wb1");
    ASSERT_TRUE(f != nullptr);
    std::string piece = binary(1 << 20);
    for (size_t i = 0; i < mib; ++i) {
        piece[i % piece.size()] = static_cast<char>(i);
        gzwrite(f, piece.data(), static_cast<unsigned>(piece.size()));
    }
    gzclose(f);
}

size_t peakworkingset() {
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return pmc.PeakWorkingSetSize;
}

// The memory of a job does not grow with the file: decoding 1 GiB raises
// the process's peak working set no further than decoding 100 MiB did.
TEST_F(ParallelDecode, WorkingSetIsTheSameForAGigabyte) {
    bigmember(dir / "small.gz", 100);
    bigmember(dir / "large.gz", 1024);
    setchunk(0);
    engine->call(cmd::compressionthreads, 4);
    ASSERT_EQ(run(cmd::uncompress, dir / "small.gz", "NUL"), 0);
    EXPECT_EQ(engine->call(cmd::readerror), 0);
    size_t small = peakworkingset();
    ASSERT_EQ(run(cmd::uncompress, dir / "large.gz", "NUL"), 0);
    EXPECT_EQ(engine->call(cmd::readerror), 0);
    EXPECT_EQ(engine->call(cmd::getporcentagem), 100);
    size_t large = peakworkingset();
    EXPECT_LE(large, small + (8u << 20)) << "peak " << (small >> 20) << " MiB after 100 MiB, " << (large >> 20)
                                         << " MiB after 1 GiB";
}

} // namespace
