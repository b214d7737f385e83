// The parallel decoder of any gzip file through LoadLibraryA and
// CallWindowProcA, at the engine's own chunk size: pause, cancel and the
// memory a job takes keep their meaning. Its bytes and verdicts, with chunk
// sizes that put chunk starts everywhere, are the unit test's
// (parts_test.cpp); GNU gzip's and pigz's files are in gzip_interop.sh.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>
#include <zlib.h>

#include <string>

#include "engine_fixture.h"
#include "gzip_fixtures.h"

namespace {

size_t peakworkingset() {
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return pmc.PeakWorkingSetSize;
}

class ParallelDecode : public EngineTest {
protected:
    // Decodes small.gz and then large.gz of the test's folder at threads:
    // the second raises the process's peak working set no further than the
    // first did.
    void expectflatworkingset(int32_t threads) {
        engine->call(cmd::compressionthreads, threads);
        ASSERT_EQ(run(cmd::uncompress, dir / "small.gz", "NUL"), 0);
        EXPECT_EQ(engine->call(cmd::readerror), 0);
        size_t small = peakworkingset();
        ASSERT_EQ(run(cmd::uncompress, dir / "large.gz", "NUL"), 0);
        EXPECT_EQ(engine->call(cmd::readerror), 0);
        EXPECT_EQ(engine->call(cmd::getporcentagem), 100);
        size_t large = peakworkingset();
        EXPECT_LE(large, small + (8u << 20)) << "peak " << (small >> 20) << " MiB after the small file, "
                                             << (large >> 20) << " MiB after the large one";
    }
};

// Pause and cancel mid-file: a paused job shows less than the whole, and a
// cancel leaves, in order, a whole number of blocks from the content's start.
TEST_F(ParallelDecode, CancelWhilePausedLeavesAPrefix) {
    std::string data = mixeddata(96 << 20);
    writefile(dir / "in.gz", zlibmember(data, 1));
    cancelwhilepaused(dir / "in.gz", dir / "out.bin", data, 4);
}

// Writes a gzip member of `mib` MiB of piece (by default text and random
// runs) over and over, a byte changed in each, at a level, made a piece at a
// time so that the test itself keeps little.
void bigmember(const std::string& path, size_t mib, std::string piece = mixeddata(1 << 20), const char* mode = "wb1") {
    gzFile f = gzopen(path.c_str(), mode);
    ASSERT_TRUE(f != nullptr);
    for (size_t i = 0; i < mib; ++i) {
        piece[i % piece.size()] = static_cast<char>(i);
        gzwrite(f, piece.data(), static_cast<unsigned>(piece.size()));
    }
    gzclose(f);
}

// The memory of a job does not grow with the file: decoding 1 GiB raises
// the process's peak working set no further than decoding 100 MiB did.
TEST_F(ParallelDecode, WorkingSetIsTheSameForAGigabyte) {
    bigmember(dir / "small.gz", 100);
    bigmember(dir / "large.gz", 1024);
    expectflatworkingset(4);
}

// And for text of 25:1, whose chunks hold markers to their ends and whose
// output is the largest for their input.
TEST_F(ParallelDecode, WorkingSetIsTheSameForAGigabyteOfText) {
    bigmember(dir / "small.gz", 100, loglines(1 << 20, 0), "wb6");
    bigmember(dir / "large.gz", 1024, loglines(1 << 20, 0), "wb6");
    expectflatworkingset(0);
}

} // namespace
