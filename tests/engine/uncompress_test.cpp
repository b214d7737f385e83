// The decompression job through LoadLibraryA and CallWindowProcA: what other
// gzip writers produce (made here with zlib's deflate and deflateSetHeader),
// damaged and cut-short files, failing sources and destinations, pause,
// cancel and the percentage.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "engine_fixture.h"
#include "gzip_fixtures.h"
#include "pipesink.h"

namespace {

GzipOptions named(const std::string& name) {
    GzipOptions o;
    o.name = name;
    return o;
}

// A gzip file and the content it was made from.
struct Fixture {
    std::string gz;
    std::string content;
};

Fixture member(const std::string& content, const GzipOptions& o = {}) { return {gzipmember(content, o), content}; }

// A member of 64 KiB of random bytes, stored, whose name makes it exactly
// size bytes long.
Fixture memberoflength(size_t size) {
    GzipOptions o;
    o.level = 0;
    std::string content = makedata(64 * 1024, 0, 14);
    o.name = std::string(size - gzipmember(content, o).size() - 1, 'n');
    return {gzipmember(content, o), content};
}

Fixture operator+(Fixture a, const Fixture& b) {
    a.gz += b.gz;
    a.content += b.content;
    return a;
}

// True when nobody holds the file open any more: an exclusive open succeeds.
bool released(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// What "getporcentagem" answers once a job has consumed `done` bytes of a gzip
// file of `total` bytes.
int32_t percentof(size_t done, size_t total) {
    if (total == 0) return 0;
    int64_t p = static_cast<int64_t>(100.0 / static_cast<double>(total) * static_cast<double>(done));
    return p > 100 ? 100 : static_cast<int32_t>(p);
}

} // namespace

// --- Files from other writers ------------------------------------------------

struct ValidCase {
    const char* name;
    Fixture (*make)();
};
void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }

class UncompressValid : public EngineTest, public ::testing::WithParamInterface<ValidCase> {};

TEST_P(UncompressValid, GivesTheContent) {
    Fixture f = GetParam().make();
    std::string src = dir / "in.gz", dst = dir / "out.bin";
    writefile(src, f.gz);
    EXPECT_EQ(run(cmd::uncompress, src, dst), 0);
    EXPECT_EQ(engine->call(cmd::readerror), 0);
    std::string out = readfile(dst);
    EXPECT_TRUE(out == f.content) << "got " << out.size() << " of " << f.content.size() << " bytes";
    // The whole gzip file consumed, whatever the size of its content.
    EXPECT_EQ(engine->call(cmd::getporcentagem), percentof(f.gz.size(), f.gz.size()));
    EXPECT_TRUE(released(src));
    EXPECT_TRUE(released(dst));
}

const ValidCase validcases[] = {
    {"EmptyContent", [] { return member(""); }},
    {"OneByte", [] { return member("x"); }},
    {"PlainHeader", [] { return member(makedata(300000, 1, 1)); }},
    {"FileName", [] { return member(makedata(50000, 1, 2), named("report.txt")); }},
    {"Comment",
     [] {
         GzipOptions o;
         o.comment = "written by another tool";
         return member(makedata(50000, 1, 3), o);
     }},
    {"ExtraField",
     [] {
         GzipOptions o;
         o.extra = std::string("AB\x04\x00wxyz", 8) + std::string("CD\x00\x00", 4);
         return member(makedata(50000, 1, 4), o);
     }},
    {"HeaderCrc",
     [] {
         GzipOptions o;
         o.hcrc = true;
         return member(makedata(50000, 1, 5), o);
     }},
    {"EveryHeaderField",
     [] {
         GzipOptions o;
         o.name = "data.bin";
         o.comment = "comment";
         o.extra = std::string("KG\x02\x00\x01\x02", 6);
         o.hcrc = true;
         return member(makedata(70000, 0, 6), o);
     }},
    {"StoredBlocks",
     [] {
         GzipOptions o;
         o.level = 0;
         return member(makedata(200000, 0, 7), o);
     }},
    {"FixedBlocks",
     [] {
         GzipOptions o;
         o.strategy = Z_FIXED;
         return member(makedata(100000, 1, 8), o);
     }},
    {"DynamicBlocks",
     [] {
         GzipOptions o;
         o.level = 9;
         return member(makedata(1000000, 1, 9), o);
     }},
    {"HuffmanOnly",
     [] {
         GzipOptions o;
         o.strategy = Z_HUFFMAN_ONLY;
         return member(makedata(100000, 1, 10), o);
     }},
    {"SyncFlushPoints",
     [] {
         GzipOptions o;
         o.flushevery = 10000;
         return member(makedata(200000, 1, 11), o);
     }},
    {"WholeBlocksOfRandomData",
     [] {
         GzipOptions o;
         o.level = 1;
         return member(makedata(3 * 4096, 0, 12), o);
     }},
    {"TwoMembers",
     [] {
         GzipOptions stored;
         stored.level = 0;
         return member(makedata(100000, 1, 13), named("first.txt")) + member(makedata(50000, 0, 14), stored);
     }},
    // The decoder reads the file 128 KiB at a time: a first member that ends
    // exactly there, or one byte before, so that the next member's magic is
    // split between two reads; its content fills the first 64 KiB of output.
    {"MemberEndsAtTheReadBuffer", [] { return memberoflength(128 * 1024) + member(makedata(5000, 1, 15)); }},
    {"MagicSplitAcrossReads", [] { return memberoflength(128 * 1024 - 1) + member(makedata(5000, 1, 16)); }},
    // A larger member before a small one: the last trailer alone says
    // nothing of the first member's size.
    {"LargeMemberBeforeASmallOne", [] { return member(makedata(300000, 1, 17)) + member(makedata(1000, 1, 18)); }},
    // A small file whose content is far larger than the room the decoder
    // has for output: it streams.
    {"SmallFileOfLargeContent", [] { return member(std::string(17 << 20, '\0') + makedata(1000, 1, 19)); }},
    {"ManyMembersSomeEmpty",
     [] {
         Fixture f;
         for (int i = 0; i < 40; ++i) {
             GzipOptions o;
             o.level = i % 10;
             f = f + member(makedata(static_cast<size_t>(i % 7 == 0 ? 0 : i * 337), i % 2, 100 + i), o);
         }
         return f;
     }},
};

INSTANTIATE_TEST_SUITE_P(Writers, UncompressValid, ::testing::ValuesIn(validcases),
                         [](const ::testing::TestParamInfo<ValidCase>& i) { return std::string(i.param.name); });

TEST_F(EngineTest, NetuncompressIsUncompress) {
    Fixture f = member(makedata(30000, 1), named("n.txt"));
    writefile(dir / "in.gz", f.gz);
    ASSERT_EQ(run(cmd::netuncompress, dir / "in.gz", dir / "out.bin"), 0);
    EXPECT_TRUE(readfile(dir / "out.bin") == f.content);
}

// --- Damaged and cut-short files ---------------------------------------------

// What the destination holds after the job, compared with the content the
// gzip file was made from.
enum class Dest {
    None,          // not created
    Empty,         // created, nothing written
    Whole,         // the whole content
    Prefix,        // a beginning of the content, which zlib decides (maybe all)
    ProperPrefix,  // a beginning of the content, shorter than all of it
};

struct BadCase {
    const char* name;
    Fixture (*make)();
    int32_t result;
    int32_t readerror;
    Dest dest;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class UncompressBad : public EngineTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(UncompressBad, ResultReaderrorAndDestination) {
    const BadCase& c = GetParam();
    Fixture f = c.make();
    std::string src = dir / "in.gz", dst = dir / "out.bin";
    writefile(src, f.gz);
    EXPECT_EQ(run(cmd::uncompress, src, dst), c.result);
    EXPECT_EQ(engine->call(cmd::readerror), c.readerror);
    EXPECT_TRUE(released(src));
    if (c.dest == Dest::None) {
        EXPECT_FALSE(exists(dst));
        return;
    }
    ASSERT_TRUE(exists(dst)) << "a damaged file must not cost the destination";
    EXPECT_TRUE(released(dst));
    std::string out = readfile(dst);
    switch (c.dest) {
    case Dest::Empty: EXPECT_EQ(out.size(), 0u); break;
    case Dest::Whole: EXPECT_TRUE(out == f.content) << out.size() << " of " << f.content.size(); break;
    case Dest::ProperPrefix: EXPECT_LT(out.size(), f.content.size()); [[fallthrough]];
    case Dest::Prefix: EXPECT_TRUE(isprefix(out, f.content)) << out.size() << " of " << f.content.size(); break;
    case Dest::None: break;
    }
}

namespace {

// A member whose header (51 bytes) alone passes the 20-byte test, so that it
// can be cut anywhere from its header on.
const GzipOptions longname = named(std::string(40, 'n'));

Fixture longmember() { return member(makedata(100000, 1, 21), longname); }

Fixture cut(Fixture f, size_t size) {
    f.gz.resize(size);
    return f;
}
Fixture flip(Fixture f, size_t at, unsigned char bits) {
    f.gz[at] = static_cast<char>(f.gz[at] ^ bits);
    return f;
}
size_t datalength(const Fixture& f) { return f.gz.size() - longname.headerlength() - 8; }
// The member with its length field replaced: a decoder may size its output
// by it, and must not trust it.
Fixture withlength(Fixture f, uint32_t length) {
    for (int k = 0; k < 4; ++k) f.gz[f.gz.size() - 4 + k] = static_cast<char>(length >> (8 * k));
    return f;
}

} // namespace

const BadCase badcases[] = {
    {"EmptyFile", [] { return Fixture{"", ""}; }, 9, 0, Dest::None},
    {"NineteenBytes", [] { return cut(member(""), 19); }, 9, 0, Dest::None},
    {"WrongMagic", [] { return flip(longmember(), 1, 0x07); }, 9, 0, Dest::None},
    {"WrongMethod", [] { return flip(longmember(), 2, 0x0F); }, 9, 0, Dest::None},
    {"PlainText", [] { return Fixture{"Just a text file, long enough for the header test.\r\n", ""}; }, 9, 0, Dest::None},
    {"ZlibStream",
     [] {
         std::string data = makedata(5000, 1);
         uLongf n = compressBound(static_cast<uLong>(data.size()));
         std::string z(n, '\0');
         compress(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()));
         z.resize(n);
         return Fixture{z, data};
     },
     9, 0, Dest::None},
    // The first block of the deflate data claims the reserved block type 3.
    {"InvalidBlockType",
     [] {
         Fixture f = longmember();
         f.gz[longname.headerlength()] |= 0x06;
         return f;
     },
     0, 1, Dest::Empty},
    {"BadCrc", [] { return flip(longmember(), longmember().gz.size() - 8, 0x01); }, 0, 1, Dest::Prefix},
    {"BadLength", [] { return flip(longmember(), longmember().gz.size() - 4, 0x01); }, 0, 1, Dest::Prefix},
    {"LengthSaysLessThanTheContent", [] { return withlength(longmember(), 1000); }, 0, 1, Dest::Prefix},
    {"LengthSaysMoreThanTheContent", [] { return withlength(longmember(), 150000); }, 0, 1, Dest::Prefix},
    // Cut short: zlib says Z_BUF_ERROR, which must count as a data error.
    {"CutInsideHeader", [] { return cut(longmember(), 30); }, 0, 1, Dest::Empty},
    {"CutAfterHeader", [] { return cut(longmember(), longname.headerlength()); }, 0, 1, Dest::Empty},
    {"CutAtQuarterOfData",
     [] {
         Fixture f = longmember();
         return cut(f, longname.headerlength() + datalength(f) / 4);
     },
     0, 1, Dest::ProperPrefix},
    {"CutAtHalfOfData",
     [] {
         Fixture f = longmember();
         return cut(f, longname.headerlength() + datalength(f) / 2);
     },
     0, 1, Dest::ProperPrefix},
    {"CutBeforeLastDataByte", [] { return cut(longmember(), longmember().gz.size() - 9); }, 0, 1, Dest::Prefix},
    {"CutBeforeTrailer", [] { return cut(longmember(), longmember().gz.size() - 8); }, 0, 1, Dest::Prefix},
    {"CutInsideCrc", [] { return cut(longmember(), longmember().gz.size() - 6); }, 0, 1, Dest::Prefix},
    {"CutInsideLength", [] { return cut(longmember(), longmember().gz.size() - 1); }, 0, 1, Dest::Prefix},
    {"CutInSecondMember",
     [] {
         Fixture first = member(makedata(60000, 1, 22)), second = member(makedata(60000, 1, 23));
         return cut(first + second, first.gz.size() + second.gz.size() / 2);
     },
     0, 1, Dest::ProperPrefix},
    {"SecondHeaderCutShort", [] { return cut(longmember() + member(""), longmember().gz.size() + 6); }, 0, 1,
     Dest::Prefix},
    // A member start cut short after a complete member: only its first one
    // or two bytes, or part of its header.
    {"LoneMagicByteAfterMember",
     [] {
         Fixture f = longmember();
         f.gz += "\x1f";
         return f;
     },
     0, 1, Dest::Whole},
    {"MagicBytesAfterMember",
     [] {
         Fixture f = longmember();
         f.gz += "\x1f\x8b";
         return f;
     },
     0, 1, Dest::Whole},
    {"HeaderStartAfterMember",
     [] {
         Fixture f = longmember();
         f.gz += member("tail").gz.substr(0, 9);
         return f;
     },
     0, 1, Dest::Whole},
    // What follows a member is ignored when it does not start another, as
    // zlib's and gzip's readers do; zero padding ends the data, whatever
    // comes after it.
    {"MagicByteThenTextAfterMember",
     [] {
         Fixture f = longmember();
         f.gz += "\x1f not gzip";
         return f;
     },
     0, 0, Dest::Whole},
    {"ZerosThenMemberAfterMember",
     [] {
         Fixture f = longmember();
         f.gz += std::string(16, '\0') + member(makedata(1000, 1, 24)).gz;
         return f;
     },
     0, 0, Dest::Whole},
    {"TextAfterMember",
     [] {
         Fixture f = longmember();
         f.gz += "trailing text that is not gzip\r\n";
         return f;
     },
     0, 0, Dest::Whole},
    {"ZerosAfterMember",
     [] {
         Fixture f = longmember();
         f.gz += std::string(512, '\0');
         return f;
     },
     0, 0, Dest::Whole},
};

INSTANTIATE_TEST_SUITE_P(Inputs, UncompressBad, ::testing::ValuesIn(badcases),
                         [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

// A data error is the job's own: the next job starts with readerror clear.
TEST_F(EngineTest, ReaderrorBelongsToOneJob) {
    Fixture f = longmember();
    writefile(dir / "bad.gz", flip(f, f.gz.size() - 8, 1).gz);
    writefile(dir / "good.gz", f.gz);
    ASSERT_EQ(run(cmd::uncompress, dir / "bad.gz", dir / "out.bin"), 0);
    ASSERT_EQ(engine->call(cmd::readerror), 1);
    ASSERT_EQ(run(cmd::uncompress, dir / "good.gz", dir / "out.bin"), 0);
    EXPECT_EQ(engine->call(cmd::readerror), 0);
    EXPECT_TRUE(readfile(dir / "out.bin") == f.content);
}

// --- Sources and destinations that cannot be used ----------------------------

TEST_F(EngineTest, SourceThatCannotBeReadFailsTheHeaderTest) {
    // /proc/self/mem opens but fails its first read, so it never reaches zlib.
    for (std::string src : {dir / "missing.gz", dir.path(), std::string("Z:\\proc\\self\\mem")}) {
        std::string dst = dir / "out.bin";
        EXPECT_EQ(run(cmd::uncompress, src, dst), 9) << src;
        EXPECT_EQ(engine->call(cmd::readerror), 0) << src;
        EXPECT_FALSE(exists(dst)) << src;
    }
}

TEST_F(EngineTest, DestinationThatCannotBeCreated) {
    std::string src = dir / "in.gz";
    writefile(src, member(makedata(10000, 1)).gz);
    for (std::string dst : {dir / "no\\such\\folder\\out.bin", dir.path()}) {
        EXPECT_EQ(run(cmd::uncompress, src, dst), 11) << dst;
        EXPECT_TRUE(released(src)) << dst;
    }
    EXPECT_FALSE(exists(dir / "no"));
}

// Wine maps Z: to the Linux root: /dev/full refuses every write with ENOSPC.
// A small content fails only when the destination is flushed at the end, a
// large one as soon as the output buffer first goes to disk.
TEST_F(EngineTest, FullDiskFailsTheUncompress) {
    std::string src = dir / "in.gz";
    for (size_t size : {100u, 1000000u}) {
        writefile(src, member(makedata(size, 1)).gz);
        EXPECT_EQ(run(cmd::uncompress, src, "Z:\\dev\\full"), 16) << size;
        EXPECT_EQ(engine->call(cmd::readerror), 0) << size;
        EXPECT_TRUE(released(src)) << size;
    }
}

namespace {

// A named pipe standing in for a source file. Each of `opens` connections is
// sent the first `length` bytes of data; once the reader has taken them, the
// connection is broken off, so that its next read fails (where a file on a
// share that goes away would fail). Opens beyond `opens` find no pipe.
class PipeSource {
public:
    PipeSource(const std::string& data, size_t length, int opens) : data_(data.substr(0, length)) {
        static int counter = 0;
        name_ = "\\\\.\\pipe\\kelptest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
        for (int i = 0; i < opens; ++i) {
            HANDLE pipe = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, opens,
                                           1 << 20, 1 << 20, 0, nullptr);
            EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
            pipes_.push_back(pipe);
        }
        for (HANDLE& pipe : pipes_) threads_.push_back(CreateThread(nullptr, 0, serve, new Job{pipe, &data_}, 0, nullptr));
    }
    ~PipeSource() {
        // An instance nobody opened still waits for a reader: be that reader.
        for (HANDLE t : threads_) {
            while (WaitForSingleObject(t, 10) == WAIT_TIMEOUT) {
                HANDLE c = CreateFileA(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                if (c != INVALID_HANDLE_VALUE) CloseHandle(c);
            }
            CloseHandle(t);
        }
    }
    const std::string& path() const { return name_; }

private:
    struct Job {
        HANDLE pipe;
        const std::string* data;
    };
    static DWORD WINAPI serve(LPVOID p) {
        Job job = *static_cast<Job*>(p);
        delete static_cast<Job*>(p);
        if (ConnectNamedPipe(job.pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            DWORD written;
            WriteFile(job.pipe, job.data->data(), static_cast<DWORD>(job.data->size()), &written, nullptr);
            FlushFileBuffers(job.pipe);  // returns once the reader has taken it all, or has gone
            DisconnectNamedPipe(job.pipe);
        }
        CloseHandle(job.pipe);
        return 0;
    }
    std::string data_, name_;
    std::vector<HANDLE> pipes_, threads_;
};

} // namespace

// The job opens its source once, for its size, the header test and the
// decoding: a source that serves one connection and breaks while it is read
// gives 15 (a second open would find no pipe) and leaves no file that could
// pass for its output. A source that is not a disk file is read once, in
// order, as a handle is.
TEST_F(EngineTest, SourceThatBreaksWhileItIsReadIsOpenedOnce) {
    Fixture f = member(makedata(400000, 1, 31));
    ASSERT_GT(f.gz.size() / 2, 2u * 4096);
    std::string dst = dir / "out.bin";
    for (int threads : {1, 4}) {
        engine->call(cmd::compressionthreads, threads);
        PipeSource src(f.gz, f.gz.size() / 2, 1);
        EXPECT_EQ(run(cmd::uncompress, src.path(), dst), 15) << threads << " threads";
        EXPECT_EQ(engine->call(cmd::readerror), 0);
        EXPECT_FALSE(exists(dst));
        EXPECT_TRUE(asidefiles(dir.path()).empty());
    }
}

// --- Pause, resume, cancel and the percentage --------------------------------

TEST_F(EngineTest, PausedUncompressIsThrottledAndResumeFinishes) {
    GzipOptions fast;
    fast.level = 1;
    Fixture f = member(makedata(32 << 20, 1, 41), fast);
    std::string src = dir / "in.gz", dst = dir / "out.bin";
    writefile(src, f.gz);
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::uncompress, src, dst), 0);
    waitprogress();
    engine->call(cmd::pause);
    Sleep(100);
    int32_t before = engine->call(cmd::getporcentagem);
    Sleep(500);
    int32_t after = engine->call(cmd::getporcentagem);
    // One block of 4 KiB of output per 50 ms: about ten blocks of the 8,192,
    // an eighth of a percent of the work; what reaches the file depends on
    // its write buffer, so the percentage is what is watched. A loaded
    // machine may let the job run far before the pause is asked for (two
    // processors shared with other tests let 8 MiB reach 72 %); paused
    // before 90 % it has over half a minute of blocks left at that pace.
    EXPECT_LT(before, 90);
    EXPECT_LE(after - before, 3);
    EXPECT_EQ(engine->call(cmd::status), 1);
    EXPECT_EQ(engine->call(cmd::getfinished), 0);
    engine->call(cmd::resume);
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(engine->call(cmd::readerror), 0);
    EXPECT_TRUE(readfile(dst) == f.content);
}

// The percentage counts the bytes of the gzip file consumed against its size,
// so it follows the work however compressible the content: paused once the
// job has written about half the content, it shows about half. The output
// goes to a pipe, read as it comes, so that what the job has written shows
// while it runs.
struct ProgressCase {
    const char* name;
    std::string (*content)();
    int level;
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class UncompressProgress : public EngineTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(UncompressProgress, FollowsTheInputConsumed) {
    const ProgressCase& c = GetParam();
    GzipOptions o;
    o.level = c.level;
    Fixture f = member(c.content(), o);
    std::string src = dir / "in.gz";
    writefile(src, f.gz);
    uint64_t half = f.content.size() / 2;
    PipeSink out("progress");
    ASSERT_TRUE(out.ok());
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::uncompress, src, out.path()), 0);
    while (engine->call(cmd::status) == 1 && out.received() < half) {
    }
    engine->call(cmd::pause);
    Sleep(100);  // the job is at its pause wait: one block per 50 ms
    int32_t percent = engine->call(cmd::getporcentagem);
    uint64_t written = out.received();
    bool running = engine->call(cmd::status) == 1;
    engine->call(cmd::resume);
    EXPECT_EQ(wait(), 0);
    ASSERT_TRUE(running) << "the job ended before it could be paused";
    // What has arrived lags the job by at most its write buffer, a small part
    // of it.
    double share = 100.0 * static_cast<double>(written) / static_cast<double>(f.content.size());
    EXPECT_GE(share, 49.0);
    EXPECT_NEAR(percent, share, 10.0) << written << " of " << f.content.size() << " bytes written";
    EXPECT_EQ(engine->call(cmd::getporcentagem), percentof(f.gz.size(), f.gz.size()));
    EXPECT_EQ(engine->call(cmd::readerror), 0);
    EXPECT_TRUE(out.finish() == f.content);
}

const ProgressCase progresscases[] = {
    {"Zeros", [] { return std::string(64 << 20, '\0'); }, 6},
    {"OneRepeatedByte", [] { return std::string(48 << 20, 'r'); }, 9},
    {"Text", [] { return makedata(24 << 20, 1, 42); }, 6},
    // Incompressible data decodes fastest: enough of it that the second
    // half lasts long enough to be caught by a loaded machine's poll.
    {"RandomBytes", [] { return makedata(64 << 20, 0, 43); }, 1},
};

INSTANTIATE_TEST_SUITE_P(Contents, UncompressProgress, ::testing::ValuesIn(progresscases),
                         [](const ::testing::TestParamInfo<ProgressCase>& i) { return std::string(i.param.name); });

// A cancel keeps the blocks written so far, whole blocks of the content, and
// the percentage then shows the share of the gzip file they came from. Zeros
// decode so fast that a loaded machine's scheduler may let the job write
// several MiB between its first progress and the cancel: 48 MiB leave it
// far from the end.
TEST_F(EngineTest, CancelKeepsWholeBlocks) {
    std::string content(48 << 20, '\0');
    Fixture f = member(content);
    ASSERT_LT(f.gz.size(), 64u * 1024);
    std::string src = dir / "in.gz", dst = dir / "out.bin";
    writefile(src, f.gz);
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::uncompress, src, dst), 0);
    waitprogress();
    engine->call(cmd::cancel);
    EXPECT_EQ(engine->call(cmd::getfinished), 0) << "the job should still have been running";
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(engine->call(cmd::readerror), 0);
    ASSERT_TRUE(released(dst));
    std::string out = readfile(dst);
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), content.size());
    EXPECT_EQ(out.size() % 4096, 0u);
    EXPECT_TRUE(isprefix(out, content));
    double share = 100.0 * static_cast<double>(out.size()) / static_cast<double>(content.size());
    EXPECT_NEAR(engine->call(cmd::getporcentagem), share, 2.0);
}
