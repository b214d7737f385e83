// The engine's parts, linked whole into this program (the DLL links the
// same library): decompression jobs run by the job runner on this thread,
// with the parallel decoder's chunk size set in the job, which only a test
// can do, so that chunk starts fall everywhere. Files that zlib writes must
// give zlib's content, at four threads as at one; damaged and cut files
// must give zlib's bytes and verdict on both paths.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "gzip_fixtures.h"
#include "jobs/jobs.h"
#include "parallel/pipeline.h"
#include "reading/reading.h"
#include "writing/writing.h"

// The runner's transforms, as the DLL's root defines them.
namespace engine {
const Transforms transforms = {compressfile, uncompressfile};
}

namespace {

class PartsTest : public ::testing::Test {
protected:
    struct Outcome {
        int32_t result, readerror, percent;
        std::string data;
    };
    // One decompression job of gz at threads with the decoder's chunk of
    // chunk bytes (0: its own), from its first step to its end.
    Outcome decompress(const std::string& gz, int threads, size_t chunk) {
        writefile(dir / "in.gz", gz);
        DeleteFileA((dir / "out.bin").c_str());
        engine::Job job;
        job.kind.put(engine::KIND_UNCOMPRESS);
        job.threads = threads;
        job.decodechunk = chunk;
        job.srcpath = widen(dir / "in.gz");
        job.dstpath = widen(dir / "out.bin");
        job.busy.put(1);
        engine::runjob(job);
        EXPECT_EQ(job.finished.get(), 1);
        return {job.intret.get(), job.readerror.get(), engine::percentage(job), readfile(dir / "out.bin")};
    }
    ScratchDir dir{"parts"};
};

struct FileCase {
    const char* what;
    size_t chunk;  // the engine's chunk size for it
    std::function<std::string(std::string& data)> make;  // the file; data receives its content
};

class ParallelFiles : public PartsTest, public ::testing::WithParamInterface<FileCase> {};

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
        FileCase{"text -1", 256 << 10, [](std::string& d) { return zlibmember(d = textdata(8 << 20), 1); }},
        FileCase{"text -6", 128 << 10, [](std::string& d) { return zlibmember(d = textdata(8 << 20), 6); }},
        FileCase{"text -9", 64 << 10, [](std::string& d) { return zlibmember(d = textdata(8 << 20), 9); }},
        FileCase{"binary -6", 64 << 10, [](std::string& d) { return zlibmember(d = mixeddata(8 << 20), 6); }},
        FileCase{"random bytes (stored blocks)", 256 << 10, [](std::string& d) { return zlibmember(d = makedata(4 << 20, 0, 9), 6); }},
        FileCase{"a run of one byte", 16 << 10, [](std::string& d) { return zlibmember(d = std::string(96 << 20, 'k'), 9); }},
        FileCase{"fixed codes only", 64 << 10, [](std::string& d) { return zlibmember(d = textdata(4 << 20), 6, Z_FIXED); }},
        // Log text from 4:1 to 25:1, whose markers last every chunk, at
        // chunk sizes that put starts inside blocks and near their ends.
        FileCase{"log text 4:1", 48 << 10, [](std::string& d) { return zlibmember(d = loglines(12 << 20, 40), 6); }},
        FileCase{"log text 8:1", 100 << 10, [](std::string& d) { return zlibmember(d = loglines(16 << 20, 8), 6); }},
        FileCase{"log text 14:1 at -9", 64 << 10, [](std::string& d) { return zlibmember(d = loglines(16 << 20, 2), 9); }},
        FileCase{"log text 25:1", 128 << 10, [](std::string& d) { return zlibmember(d = loglines(24 << 20, 0), 6); }},
        FileCase{"log text sync-flushed every 256 KiB",
                 64 << 10,
                 [](std::string& d) {
                     GzipOptions o;
                     o.level = 6;
                     o.flushevery = 256 << 10;
                     return gzipmember(d = loglines(12 << 20, 8), o);
                 }},
        FileCase{"log text with empty fixed-code blocks between blocks (as pigz aligns them)",
                 64 << 10,
                 [](std::string& d) {
                     GzipOptions o;
                     o.level = 6;
                     o.flushevery = 40 << 10;
                     o.flushkind = Z_BLOCK;
                     o.emptyfixed = 3;
                     return gzipmember(d = loglines(12 << 20, 8), o);
                 }},
        FileCase{"log text full-flushed every 256 KiB",
                 64 << 10,
                 [](std::string& d) {
                     GzipOptions o;
                     o.level = 6;
                     o.flushevery = 256 << 10;
                     o.flushkind = Z_FULL_FLUSH;
                     return gzipmember(d = loglines(12 << 20, 8), o);
                 }},
        // Each chunk smaller than a block: most hold no block start.
        FileCase{"chunks of 1 KiB", 1024, [](std::string& d) { return zlibmember(d = mixeddata(1 << 20), 6); }},
        // Two chunks, the second shorter than the copy of what follows a chunk.
        FileCase{"two chunks", 1 << 20, [](std::string& d) { return zlibmember(d = mixeddata(6 << 20), 6); }},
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
                         std::string part = i % 2 ? textdata(300000, i) : mixeddata(200000 + i);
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
                         std::string part = textdata(1000 + i % 300, i);
                         d += part;
                         gz += zlibmember(part, 6);
                     }
                     return gz;
                 }},
        FileCase{"a member with a header CRC between others",
                 64 << 10,
                 [](std::string& d) {
                     GzipOptions h;
                     h.hcrc = true;
                     std::string a = mixeddata(1 << 20), b = textdata(1 << 20), c = mixeddata(900000);
                     d = a + b + c;
                     return zlibmember(a, 6) + gzipmember(b, h) + zlibmember(c, 6);
                 }},
        FileCase{"a gzip file inside a stored block",
                 64 << 10,
                 [](std::string& d) {
                     std::string inner = zlibmember(textdata(2 << 20, 5), 6);
                     d = inner + mixeddata(1 << 20);
                     return zlibmember(d, 0);
                 }},
        FileCase{"zeros after the last member", 128 << 10,
                 [](std::string& d) { return zlibmember(d = mixeddata(3 << 20), 6) + std::string(5000, '\0'); }}));

// Chunks are taken as their workers decoded them, not decoded again on the
// job's thread, where blocks are joined as zlib and pigz join them: empty
// fixed-code blocks between blocks (pigz's alignment) and sync flushes. The
// reader's counts say so (chunk sizes are fixed here, so the counts are the
// same on every run).
TEST_F(PartsTest, ChunksJoinWhereOtherWritersJoinBlocks) {
    struct Case {
        const char* what;
        int flushkind;
        int emptyfixed;
    } cases[] = {{"empty fixed-code blocks", Z_BLOCK, 3}, {"sync flushes", Z_SYNC_FLUSH, 0}};
    for (const Case& c : cases) {
        GzipOptions o;
        o.level = 6;
        o.flushevery = 40 << 10;
        o.flushkind = c.flushkind;
        o.emptyfixed = c.emptyfixed;
        std::string data = loglines(12 << 20, 8);
        kelp::PipelineStats stats{};
        stats.size = sizeof stats;
        ASSERT_EQ(engine::pipelinestats(&stats, true), 0);
        Outcome out = decompress(gzipmember(data, o), 4, 64 << 10);
        stats.size = sizeof stats;
        ASSERT_EQ(engine::pipelinestats(&stats, false), 0);
        EXPECT_TRUE(out.data == data) << c.what;
        EXPECT_GE(stats.accepted, 10u) << c.what;
        EXPECT_LE(stats.redecoded, 1u) << c.what << ": " << stats.redecoded << " of " << stats.accepted + stats.redecoded
                                       << " chunks decoded again";
    }
}

// A damaged byte at the start, the middle and the end of every chunk, and in
// the trailer; files cut inside a chunk, at a chunk's end and in the
// trailer; of text (long runs of references) and of mixed blocks: the
// sequential and the parallel path give exactly zlib's bytes and its
// verdict, as zlib's inflate reads the same file beside them.
TEST_F(PartsTest, DamageAndCutsGiveZlibsVerdict) {
    const size_t chunk = 128 << 10;
    for (const std::string& data : {mixeddata(6 << 20), textdata(8 << 20, 21)}) {
        std::string gz = zlibmember(data, 6);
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

// The writer of decoded bytes and its pause and cancel rule, with the waits
// counted instead of slept: no check waits while no pause is asked for; a
// paused job waits once before each block and has each block written as it
// goes; a cancel stops it at the next block's start, so that the destination
// holds whole blocks.
int waits = 0;
void WINAPI countwait(DWORD) { ++waits; }

TEST_F(PartsTest, DecodedOutputChecksBeforeEachBlock) {
    std::string path = dir / "out.bin";
    int fd = _wopen(widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);
    void(WINAPI * sleep)(DWORD) = engine::pausewait;
    engine::pausewait = countwait;
    engine::Job job;
    std::string data = makedata(64 << 10, 0, 3);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    {
        engine::DecodedOutput out(job, fd);
        waits = 0;
        EXPECT_TRUE(out.write(p, 10000));
        EXPECT_EQ(waits, 0);
        job.paused.put(1);
        EXPECT_TRUE(out.write(p + 10000, 3 * 4096));  // blocks begin at 12288, 16384 and 20480
        EXPECT_EQ(waits, 3);
        EXPECT_EQ(readfile(path).size(), 10000u + 3 * 4096);  // each paused block went on at once
        job.cancelled.put(1);
        EXPECT_FALSE(out.write(p + 10000 + 3 * 4096, 20000));
        EXPECT_TRUE(out.stopped());
        EXPECT_FALSE(out.failed());
        EXPECT_EQ(job.stopped.get(), 1);
        EXPECT_TRUE(out.close());
    }
    std::string back = readfile(path);
    EXPECT_EQ(back.size(), 24576u);  // up to the first block the cancel met
    EXPECT_TRUE(back == data.substr(0, back.size()));
    engine::pausewait = sleep;
}

} // namespace
