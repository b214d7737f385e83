// The command table, the job life cycle and the compression job, through
// LoadLibraryA and CallWindowProcA as the control drives them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "../support/text.h"
#include "engine_fixture.h"

TEST_F(EngineTest, FreshModuleAnswersZero) {
    for (const char* word : {cmd::getporcentagem, cmd::getintret, cmd::readerror, cmd::status, cmd::getfinished})
        EXPECT_EQ(engine->call(word), 0) << word;
}

TEST_F(EngineTest, WordsMatchExactly) {
    std::string src = dir / "in.txt", dst = dir / "out.gz";
    writefile(src, "hello");
    for (const char* word : {"Compress", "compress ", "compres", "compressx", "", "COMPRESS", "Status"}) {
        EXPECT_EQ(engine->call(word, src, dst), 0) << word;
        EXPECT_EQ(engine->call(cmd::status), 0) << word;
    }
    Sleep(50);
    EXPECT_FALSE(exists(dst));
}

TEST_F(EngineTest, LevelCommandAndSetters) {
    typedef int32_t(WINAPI * Setter)(int32_t);
    auto complevel = reinterpret_cast<Setter>(GetProcAddress(engine->module(), "complevel"));
    auto setfim = reinterpret_cast<Setter>(GetProcAddress(engine->module(), "setfim"));
    ASSERT_TRUE(complevel && setfim);
    EXPECT_EQ(engine->call(cmd::compressionlevel, 9), 0);
    EXPECT_EQ(engine->call(cmd::compressionlevel, 10), 1);
    EXPECT_EQ(engine->call(cmd::compressionlevel, static_cast<UINT_PTR>(-1)), 1);
    EXPECT_EQ(complevel(0), 0);
    EXPECT_EQ(complevel(9), 9);
    EXPECT_EQ(complevel(10), 10);
    EXPECT_EQ(complevel(-1), 10);
    EXPECT_EQ(engine->call(cmd::setfinished, 7), 0);
    EXPECT_EQ(engine->call(cmd::getfinished), 7);
    EXPECT_EQ(setfim(3), 0);
    EXPECT_EQ(engine->call(cmd::getfinished), 3);
}

// The level that reaches the job is the last one stored: after refusals the
// job still uses 9; a stored 0 gives zlib's stored blocks.
TEST_F(EngineTest, JobUsesStoredLevel) {
    std::string src = dir / "in.txt", gz = dir / "out.gz";
    std::string data = makedata(100000, 1);
    writefile(src, data);
    struct Case { int stored; int refused; } cases[] = {{9, 10}, {0, -1}, {1, 12}};
    for (auto c : cases) {
        ASSERT_EQ(engine->call(cmd::compressionlevel, c.stored), 0);
        ASSERT_EQ(engine->call(cmd::compressionlevel, static_cast<UINT_PTR>(c.refused)), 1);
        ASSERT_EQ(run(cmd::compress, src, gz), 0);
        std::string out = readfile(gz);
        // zlib's gzip writer at the same level gives the same bytes.
        std::string ref = dir / "ref.gz";
        char mode[] = {'w', 'b', static_cast<char>('0' + c.stored), 0};
        gzFile f = gzopen(ref.c_str(), mode);
        for (size_t i = 0; i < data.size(); i += 4096)
            gzwrite(f, data.data() + i, static_cast<unsigned>(std::min<size_t>(4096, data.size() - i)));
        gzclose(f);
        EXPECT_EQ(out, readfile(ref)) << "level " << c.stored;
        if (c.stored == 0) {
            EXPECT_GT(out.size(), data.size());
        }
    }
}

struct SizeCase {
    size_t size;
    int kind;
    int percent;  // what getporcentagem answers once the job has ended
};

class CompressSizes : public EngineTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CompressSizes, RoundTripsThroughAnIndependentReader) {
    const SizeCase& c = GetParam();
    std::string src = dir / "in.bin", gz = dir / "out.gz";
    std::string data = makedata(c.size, c.kind);
    writefile(src, data);
    ASSERT_EQ(run(cmd::compress, src, gz), 0);
    EXPECT_EQ(engine->call(cmd::readerror), 0);
    EXPECT_EQ(engine->call(cmd::getporcentagem), c.percent);
    std::string out = readfile(gz);
    ASSERT_GE(out.size(), 18u);
    // zlib's plain header: no name, zero time stamp.
    EXPECT_EQ(out.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
    EXPECT_EQ(out.substr(4, 4), std::string(4, '\0'));
    Gunzipped back = gunzip(gz);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.data, data);
    if (c.size == 0) {
        EXPECT_EQ(out.size(), 20u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CompressSizes,
                         ::testing::Values(SizeCase{0, 0, 0}, SizeCase{1, 0, 100}, SizeCase{97, 1, 99},
                                           SizeCase{4096, 0, 100}, SizeCase{4097, 0, 100},
                                           SizeCase{3000000, 1, 100}, SizeCase{1000000, 0, 100}));

TEST_F(EngineTest, NetcompressIsCompress) {
    std::string src = dir / "in.bin";
    writefile(src, makedata(50000, 1));
    ASSERT_EQ(run(cmd::compress, src, dir / "a.gz"), 0);
    ASSERT_EQ(run(cmd::netcompress, src, dir / "b.gz"), 0);
    EXPECT_EQ(readfile(dir / "a.gz"), readfile(dir / "b.gz"));
}

// The job's results, files and job control are the same on the single stream
// (one thread) and on the parallel path (several).
class EveryThreadCount : public EngineTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(engine->call(cmd::compressionthreads, GetParam()), 0);
    }
};
INSTANTIATE_TEST_SUITE_P(Threads, EveryThreadCount, ::testing::Values(1, 4));

TEST_P(EveryThreadCount, MissingSourceLeavesEmptyGzip) {
    struct Case { int level; size_t size; } cases[] = {{6, 20}, {1, 20}, {9, 20}, {0, 23}};
    for (auto c : cases) {
        std::string gz = dir / ("empty" + std::to_string(c.level) + ".gz");
        engine->call(cmd::compressionlevel, c.level);
        EXPECT_EQ(run(cmd::compress, dir / "missing.bin", gz), kelp::JOB_SRC_OPEN);
        EXPECT_EQ(engine->call(cmd::getporcentagem), 0);
        EXPECT_EQ(readfile(gz).size(), c.size) << c.level;
        Gunzipped back = gunzip(gz);
        EXPECT_TRUE(back.ok);
        EXPECT_TRUE(back.data.empty());
    }
}

TEST_P(EveryThreadCount, UnwritableDestinationCreatesNothing) {
    std::string src = dir / "in.bin";
    writefile(src, "data");
    EXPECT_EQ(run(cmd::compress, src, dir / "no\\such\\folder\\out.gz"), kelp::JOB_DST_GZOPEN);
    EXPECT_FALSE(exists(dir / "no"));
    EXPECT_EQ(run(cmd::compress, src, dir.path()), kelp::JOB_DST_GZOPEN);  // a folder
}

// Wine maps Z: to the Linux root: /dev/full refuses every write with ENOSPC.
// Four chunks fail while the parallel writer's reader thread reads ahead.
TEST_P(EveryThreadCount, FullDiskIsAWriteError) {
    std::string src = dir / "in.bin";
    for (size_t size : {size_t{200000}, size_t{4} << 18}) {
        writefile(src, makedata(size, 0));
        EXPECT_EQ(run(cmd::compress, src, "Z:\\dev\\full"), kelp::JOB_WRITE_FAILED) << size;
    }
    writefile(src, "");
    EXPECT_EQ(run(cmd::compress, src, "Z:\\dev\\full"), kelp::JOB_WRITE_FAILED);  // even the trailer cannot be written
}

// Reading the process's own memory file at offset 0 fails with EIO after a
// successful open: a source that breaks while it is read.
TEST_P(EveryThreadCount, FailingReadIsAReadError) {
    EXPECT_EQ(run(cmd::compress, "Z:\\proc\\self\\mem", dir / "out.gz"), kelp::JOB_READ_FAILED);
}

TEST_F(EngineTest, StartWhileBusyIsRefused) {
    std::string src = dir / "in.bin", gz = dir / "out.gz";
    std::string data = makedata(2000000, 0);
    writefile(src, data);
    writefile(dir / "other.bin", "other");
    engine->call(cmd::compressionlevel, 9);
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::compress, src, gz), 0);
    engine->call(cmd::pause);
    waitprogress();
    engine->call(cmd::pause);
    EXPECT_EQ(engine->call(cmd::status), 1);
    EXPECT_EQ(engine->call(cmd::compress, dir / "other.bin", dir / "other.gz"), kelp::kStartRefused);
    EXPECT_EQ(engine->call(cmd::uncompress, gz, dir / "other.out"), kelp::kStartRefused);
    // The wide words start the same one job.
    EXPECT_EQ(engine->call(cmd::compressw, widen(dir / "other.bin"), widen(dir / "other.gz")), kelp::kStartRefused);
    EXPECT_EQ(engine->call(cmd::uncompressw, widen(gz), widen(dir / "other.out")), kelp::kStartRefused);
    EXPECT_EQ(engine->call(cmd::getfinished), 0);
    engine->call(cmd::resume);
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(gunzip(gz).data, data);
    EXPECT_FALSE(exists(dir / "other.gz"));
    EXPECT_FALSE(exists(dir / "other.out"));
}

// The wide words reach names that no ANSI code page carries whole, in a
// folder named so too: the job measures, checks the header, reads and writes
// through the wide names, on the single stream and the parallel writer
// alike. The 8-bit words reach the same file by the name the ANSI code page
// gives it.
TEST_F(EngineTest, WidePaths) {
    std::wstring folder = widen(dir.path()) + L"\x65e5\x672c \x0444\x0430\x0439\x043b\\";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    std::string data = makedata(300000, 1);
    const struct {
        const wchar_t* name;
        int threads;
    } cases[] = {{L"\x0444\x0430\x0439\x043b.txt", 1}, {L"\x6587\x4ef6 \x540d.txt", 1}, {L"smile \xd83d\xde00.txt", 1},
                 {L"\x0444\x0430\x0439\x043b 4.txt", 4}};
    for (const auto& c : cases) {
        std::wstring in = folder + c.name, gz = in + L".gz", back = in + L".back";
        writefile(dir / "plain.txt", data);
        ASSERT_TRUE(CopyFileW(widen(dir / "plain.txt").c_str(), in.c_str(), FALSE));
        ASSERT_EQ(engine->call(cmd::compressionthreads, c.threads), 0);
        engine->call(cmd::setfinished, 0);
        ASSERT_EQ(engine->call(cmd::compressw, in, gz), 0);
        EXPECT_EQ(wait(), kelp::JOB_OK);
        EXPECT_EQ(engine->call(cmd::getporcentagem), 100);  // the source was measured by its wide name
        ASSERT_TRUE(CopyFileW(gz.c_str(), widen(dir / "plain.gz").c_str(), FALSE));
        EXPECT_EQ(gunzip(dir / "plain.gz").data, data);
        engine->call(cmd::setfinished, 0);
        ASSERT_EQ(engine->call(cmd::uncompressw, gz, back), 0);
        EXPECT_EQ(wait(), kelp::JOB_OK);
        ASSERT_TRUE(CopyFileW(back.c_str(), widen(dir / "plain.back").c_str(), FALSE));
        EXPECT_EQ(readfile(dir / "plain.back"), data);
    }
    // A name the ANSI code page carries: written by its wide name, read by its 8-bit one.
    const wchar_t accented[] = L"caf\x00e9.txt";
    char narrow[16] = {};
    BOOL defaulted = FALSE;
    if (!WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, accented, -1, narrow, sizeof narrow, nullptr, &defaulted) ||
        defaulted)
        GTEST_SKIP() << "the ANSI code page lacks the accent";
    ASSERT_TRUE(CopyFileW(widen(dir / "plain.txt").c_str(), (widen(dir.path()) + accented).c_str(), FALSE));
    EXPECT_EQ(run(cmd::compress, dir / narrow, dir / "accented.gz"), kelp::JOB_OK);
    EXPECT_EQ(gunzip(dir / "accented.gz").data, data);
}

// A start does not clear finished: without setfinished the previous job's 1
// is still there while the new one runs. It does clear the previous job's
// result, so the job before it is one that failed.
TEST_F(EngineTest, StartKeepsPreviousFinishedAndClearsTheResult) {
    std::string src = dir / "in.bin";
    writefile(src, makedata(2000000, 0));
    engine->call(cmd::compressionlevel, 9);
    ASSERT_EQ(run(cmd::compress, dir / "missing.bin", dir / "a.gz"), kelp::JOB_SRC_OPEN);
    ASSERT_EQ(engine->call(cmd::compress, src, dir / "b.gz"), 0);
    EXPECT_EQ(engine->call(cmd::status), 1);
    EXPECT_EQ(engine->call(cmd::getfinished), 1);
    EXPECT_EQ(engine->call(cmd::getintret), 0);
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(gunzip(dir / "b.gz").data.size(), 2000000u);
}

namespace {

HANDLE WINAPI nothread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

} // namespace

// A job whose thread cannot be created has ended before the start command
// returns: nothing shows a job that does not exist, and the next start runs.
TEST_F(EngineTest, JobThreadThatCannotBeCreatedEndsTheJob) {
    std::string src = dir / "in.bin", gz = dir / "out.gz";
    writefile(src, "data");
    ASSERT_TRUE(patchimport(engine->module(), "CreateThread", reinterpret_cast<void*>(nothread)));
    for (const char* word : {cmd::compress, cmd::uncompress}) {
        engine->call(cmd::setfinished, 0);
        EXPECT_EQ(engine->call(word, src, gz), 0) << word;
        EXPECT_EQ(engine->call(cmd::getintret), kelp::JOB_NO_THREAD) << word;
        EXPECT_EQ(engine->call(cmd::getfinished), 1) << word;
        EXPECT_EQ(engine->call(cmd::status), 0) << word;
    }
    EXPECT_FALSE(exists(gz));
    auto real = GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateThread");
    ASSERT_TRUE(patchimport(engine->module(), "CreateThread", reinterpret_cast<void*>(real)));
    EXPECT_EQ(run(cmd::compress, src, gz), 0);
    EXPECT_EQ(gunzip(gz).data, "data");
}

// A pipeline that can have no worker at all (here: no thread can be
// created, and the job runs on a job thread kept from before) works its
// units on the job's own thread: the same member as with workers, and the
// parallel reader reads it back the same way.
TEST_F(EngineTest, PipelineWithoutWorkersRunsOnTheJobThread) {
    std::string src = dir / "in.txt", alone = dir / "alone.gz", pooled = dir / "pooled.gz";
    std::string data = makedata(4 << 20, 1);
    writefile(src, data);
    ASSERT_EQ(run(cmd::compress, src, dir / "first.gz"), 0);  // one stream: the job thread is kept, no worker made
    ASSERT_EQ(engine->call(cmd::compressionthreads, 4), 0);
    ASSERT_TRUE(patchimport(engine->module(), "CreateThread", reinterpret_cast<void*>(nothread)));
    EXPECT_EQ(run(cmd::compress, src, alone), 0);
    EXPECT_EQ(run(cmd::uncompress, alone, dir / "back.txt"), 0);
    auto real = GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateThread");
    ASSERT_TRUE(patchimport(engine->module(), "CreateThread", reinterpret_cast<void*>(real)));
    EXPECT_EQ(run(cmd::compress, src, pooled), 0);
    EXPECT_TRUE(readfile(alone) == readfile(pooled));
    EXPECT_TRUE(readfile(dir / "back.txt") == data);
    EXPECT_TRUE(gunzip(alone).data == data);
}

// finished is never seen before the result it belongs to, and busy clears
// only after both.
TEST_F(EngineTest, EndIsPublishedInOrder) {
    for (int i = 0; i < 300; ++i) {
        engine->call(cmd::setfinished, 0);
        ASSERT_EQ(engine->call(cmd::compress, dir / "missing.bin", dir / "out.gz"), 0);
        for (;;) {
            int32_t busy = engine->call(cmd::status);
            int32_t fin = engine->call(cmd::getfinished);
            int32_t ret = engine->call(cmd::getintret);
            if (fin == 1) {
                ASSERT_EQ(ret, kelp::JOB_SRC_OPEN);
            }
            if (busy == 0) {
                ASSERT_EQ(engine->call(cmd::getfinished), 1);
                ASSERT_EQ(engine->call(cmd::getintret), kelp::JOB_SRC_OPEN);
                break;
            }
        }
    }
}

TEST_P(EveryThreadCount, PauseThrottlesAndResumeFinishes) {
    std::string src = dir / "in.bin", gz = dir / "out.gz";
    std::string data = makedata(8 << 20, 0);
    writefile(src, data);
    engine->call(cmd::compressionlevel, 9);
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::compress, src, gz), 0);
    waitprogress();
    engine->call(cmd::pause);
    // Long enough for chunks read before the pause to be written.
    Sleep(500);
    int32_t before = engine->call(cmd::getporcentagem);
    Sleep(1000);
    int32_t after = engine->call(cmd::getporcentagem);
    // About 20 blocks of 4 KiB a second: 80 KiB, 1 per cent of 8 MiB. The
    // parallel path counts whole 256 KiB chunks as they are written, so the
    // second may complete one chunk read before or during the pause: 3 per
    // cent, and one more for the truncation of each reading. Unthrottled,
    // the job would be far along by then.
    EXPECT_LE(after - before, 4);
    EXPECT_EQ(engine->call(cmd::status), 1);
    EXPECT_EQ(engine->call(cmd::getfinished), 0);
    engine->call(cmd::resume);
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(gunzip(gz).data, data);
}

TEST_P(EveryThreadCount, CancelKeepsWhatWasRead) {
    std::string src = dir / "in.bin", gz = dir / "out.gz";
    std::string data = makedata(8 << 20, 0);
    writefile(src, data);
    engine->call(cmd::compressionlevel, 9);
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::compress, src, gz), 0);
    waitprogress();
    engine->call(cmd::cancel);
    EXPECT_EQ(wait(), 0);
    Gunzipped back = gunzip(gz);
    ASSERT_TRUE(back.ok);
    EXPECT_LT(back.data.size(), data.size());
    EXPECT_EQ(back.data.size() % 4096, 0u);
    EXPECT_EQ(back.data, data.substr(0, back.data.size()));
}

// A pause sent before the job's first step is cleared by that step.
TEST_F(EngineTest, EarlierPauseIsDiscardedByTheJob) {
    std::string src = dir / "in.bin";
    writefile(src, makedata(400000, 1));
    engine->call(cmd::cancel);
    EXPECT_EQ(run(cmd::compress, src, dir / "out.gz"), 0);
    EXPECT_EQ(gunzip(dir / "out.gz").data.size(), 400000u);
}

// No fixed-size path buffers: a path of more than 255 bytes reaches the job.
TEST_F(EngineTest, LongPathsAreAccommodated) {
    std::string folder = dir.path();
    while (folder.size() < 200) {
        folder += std::string(40, 'd') + "\\";
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    std::string src = folder + std::string(60, 's') + ".bin";
    std::string gz = folder + std::string(70, 'g') + ".gz";
    ASSERT_GT(gz.size(), 255u);
    std::string data = makedata(10000, 1);
    writefile(dir / "short.bin", data);
    ASSERT_TRUE(CopyFileA((dir / "short.bin").c_str(), src.c_str(), FALSE));
    EXPECT_EQ(run(cmd::compress, src, gz), 0);
    EXPECT_EQ(gunzip(gz).data, data);
}

TEST_F(EngineTest, SlotFourIsNeverRead) {
    std::string src = dir / "in.bin";
    writefile(src, "abc");
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::compress, reinterpret_cast<UINT_PTR>(src.c_str()),
                           reinterpret_cast<UINT_PTR>((dir / "out.gz").c_str()), 0x12),
              0);
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(gunzip(dir / "out.gz").data, "abc");
}
