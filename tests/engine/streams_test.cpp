// Jobs on handles: anonymous pipes (which cannot be gone back in) as the
// source, the destination or both, fed and drained by threads of the test;
// the data read back by zlib. Requests of the first form still work, and
// handles the engine cannot take are refused whole.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "engine_fixture.h"
#include "gzip_fixtures.h"
#include "gzipformat.h"
#include "../support/text.h"

namespace {

// One anonymous pipe, and a thread at one end of it: a feeder writes data
// and closes its end, a drain reads to the end (or, with stopafter, closes
// its end after that many bytes, a reader that goes early).
class Pipe {
public:
    Pipe() { CreatePipe(&read_, &write_, nullptr, 1 << 16); }
    ~Pipe() {
        if (thread_.joinable()) thread_.join();
        if (read_) CloseHandle(read_);
        if (write_) CloseHandle(write_);
    }
    HANDLE readend() const { return read_; }
    HANDLE writeend() const { return write_; }
    void feed(std::string data) {
        thread_ = std::thread([this, data] {
            for (size_t at = 0; at < data.size();) {
                DWORD put = 0;
                if (!WriteFile(write_, data.data() + at, static_cast<DWORD>(std::min<size_t>(data.size() - at, 1 << 20)),
                               &put, nullptr))
                    break;
                at += put;
            }
            closewrite();
        });
    }
    void drain(size_t stopafter = SIZE_MAX) {
        thread_ = std::thread([this, stopafter] {
            char buf[1 << 16];
            DWORD got = 0;
            while (got_.size() < stopafter && ReadFile(read_, buf, sizeof buf, &got, nullptr) && got)
                got_.append(buf, got);
            CloseHandle(read_);
            read_ = nullptr;
        });
    }
    // The caller's ends, closed: the job holds a duplicate of its own.
    void closewrite() {
        CloseHandle(write_);
        write_ = nullptr;
    }
    void closeread() {
        CloseHandle(read_);
        read_ = nullptr;
    }
    const std::string& drained() {
        if (thread_.joinable()) thread_.join();
        return got_;
    }

private:
    HANDLE read_ = nullptr, write_ = nullptr;
    std::thread thread_;
    std::string got_;
};

class Streams : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        job = engine->call(cmd::jobopen);
        ASSERT_GT(job, 0);
    }
    void TearDown() override {
        engine->call(cmd::jobclose, 0, static_cast<UINT_PTR>(job));
        EngineTest::TearDown();
    }
    kelp::JobRequest request(int32_t kind, int32_t level = 6, int32_t threads = 1) {
        kelp::JobRequest r = {};
        r.size = sizeof r;
        r.kind = kind;
        r.level = level;
        r.threads = threads;
        return r;
    }
    int32_t start(const kelp::JobRequest& r) {
        return engine->call(cmd::jobstart, reinterpret_cast<UINT_PTR>(&r), static_cast<UINT_PTR>(job));
    }
    kelp::JobStatus query() {
        kelp::JobStatus s = {};
        s.size = sizeof s;
        engine->call(cmd::jobquery, reinterpret_cast<UINT_PTR>(&s), static_cast<UINT_PTR>(job));
        return s;
    }
    kelp::JobStatus waitjob() {
        for (DWORD t = GetTickCount(); query().busy != 0 && GetTickCount() - t < 60000;) Sleep(1);
        return query();
    }
    // A job from a pipe fed with input to a pipe drained into the answer;
    // the caller's ends are closed once the job has its own.
    std::string piped(kelp::JobRequest r, const std::string& input, kelp::JobStatus* end = nullptr) {
        Pipe in, out;
        r.sourcehandle = in.readend();
        r.destinationhandle = out.writeend();
        EXPECT_EQ(start(r), 0);
        in.closeread();
        in.feed(input);
        out.closewrite();
        out.drain();
        kelp::JobStatus s = waitjob();
        if (end) *end = s;
        return out.drained();
    }

    int32_t job = 0;
};

// Each kind of data at several levels and thread counts, both ways through
// pipes: one gzip member that zlib reads back, and the data again from the
// engine's own decompression of it.
TEST_F(Streams, RoundTripsThroughPipes) {
    struct Case {
        int kind;
        size_t size;
        int32_t level, threads;
    } cases[] = {
        {1, 3 << 20, 6, 1}, {1, 3 << 20, 6, 4}, {0, 2 << 20, 1, 0}, {1, 5 << 20, 9, 3},
        {1, 1000, 6, 4},    {0, 0, 6, 4},       {1, 700000, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " size " << c.size << " level " << c.level
                                          << " threads " << c.threads);
        std::string data = makedata(c.size, c.kind);
        kelp::JobStatus s;
        std::string gz = piped(request(kelp::JOBKIND_COMPRESS, c.level, c.threads), data, &s);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.percentage, 0);  // no size to measure against
        EXPECT_EQ(s.donebytes, c.size);
        // One member, without the index a file of several chunks carries.
        ASSERT_TRUE(zlibinflate(gz, 31) == data);
        EXPECT_EQ(gz[3] & 4, 0);
        std::string back = piped(request(kelp::JOBKIND_UNCOMPRESS), gz, &s);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.readerror, 0);
        EXPECT_EQ(s.donebytes, gz.size());
        EXPECT_TRUE(back == data);
    }
}

// A stream is read to its end with a file's verdicts: members one after
// another, trailing bytes ignored, damage and cuts a read error with what
// came before them written, and a stream that is no gzip at all refused
// before anything is written.
TEST_F(Streams, DecompressionGivesAFilesVerdicts) {
    std::string data = makedata(1 << 20, 1), other = makedata(300000, 0, 7);
    std::string a = gzipmember(data), b = gzipmember(other);
    std::string damaged = a;
    for (size_t i = 0; i < 16; ++i) damaged[a.size() / 2 + i] ^= 0x55;
    std::string badcrc = a;
    badcrc[a.size() - 8] ^= 1;
    struct Case {
        const char* name;
        std::string input;
        int32_t result, readerror;
        std::string wrote;   // exactly this, or with prefix, at least that much of it
        bool prefix;
    } cases[] = {
        {"two members", a + b, 0, 0, data + other, false},
        {"trailing bytes", a + "trailing", 0, 0, data, false},
        {"cut inside the data", a.substr(0, a.size() / 2), 0, 1, data.substr(0, 100000), true},
        {"cut in the trailer", a.substr(0, a.size() - 3), 0, 1, data, false},
        {"a lone 1F after a member", a + "\x1f", 0, 1, data, false},
        {"damaged data", damaged, 0, 1, data.substr(0, 100000), true},
        {"a wrong CRC", badcrc, 0, 1, data, false},
        {"no gzip", "plain text, long enough to be tested", kelp::JOB_BAD_GZIP, 0, "", false},
        {"nothing", "", kelp::JOB_BAD_GZIP, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelp::JobStatus s;
        std::string out = piped(request(kelp::JOBKIND_UNCOMPRESS), c.input, &s);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s.readerror, c.readerror);
        if (c.prefix) EXPECT_TRUE(isprefix(c.wrote, out)) << out.size();
        else EXPECT_TRUE(out == c.wrote) << out.size();
    }
}

// A pipe whose reader has gone fails the job's next write: the result says
// so, at once, whichever writer and direction.
TEST_F(Streams, AReaderThatGoesEndsTheJob) {
    std::string data = makedata(8 << 20, 1);
    struct Case {
        int32_t kind, threads;
        std::string input;
    } cases[] = {
        {kelp::JOBKIND_COMPRESS, 1, data},
        {kelp::JOBKIND_COMPRESS, 4, data},
        {kelp::JOBKIND_UNCOMPRESS, 1, gzipmember(data)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind * 10 + c.threads);
        Pipe in, out;
        kelp::JobRequest r = request(c.kind, 6, c.threads);
        r.sourcehandle = in.readend();
        r.destinationhandle = out.writeend();
        ASSERT_EQ(start(r), 0);
        in.closeread();
        in.feed(c.input);
        out.closewrite();
        out.drain(1000);
        kelp::JobStatus s = waitjob();
        EXPECT_EQ(s.busy, 0);
        EXPECT_EQ(s.result, kelp::JOB_WRITE_FAILED);
    }
}

// A file on one side and a pipe on the other; and a cancel, which ends a
// compression with a whole member of what it had read.
TEST_F(Streams, APipeOnOneSideAndCancel) {
    std::string data = makedata(2 << 20, 1);
    std::string src = dir / "in.txt", gz = dir / "in.gz";
    writefile(src, data);
    std::wstring wsrc = widen(src), wgz = widen(gz), missing = widen(dir / "missing.txt");
    // A source that cannot be opened gives a destination handle nothing.
    Pipe none;
    kelp::JobRequest r = request(kelp::JOBKIND_COMPRESS, 6, 4);
    r.source = missing.c_str();
    r.destinationhandle = none.writeend();
    ASSERT_EQ(start(r), 0);
    none.closewrite();
    none.drain();
    EXPECT_EQ(waitjob().result, kelp::JOB_SRC_OPEN);
    EXPECT_EQ(none.drained(), "");

    Pipe out;
    r = request(kelp::JOBKIND_COMPRESS, 6, 4);
    r.source = wsrc.c_str();
    r.destinationhandle = out.writeend();
    ASSERT_EQ(start(r), 0);
    out.closewrite();
    out.drain();
    EXPECT_EQ(waitjob().result, 0);
    std::string member = out.drained();
    EXPECT_TRUE(zlibinflate(member, 31) == data);
    EXPECT_TRUE(asidefiles(dir.path()).empty());

    Pipe in;
    writefile(gz, "old");
    r = request(kelp::JOBKIND_UNCOMPRESS);
    r.sourcehandle = in.readend();
    std::wstring wout = widen(dir / "out.txt");
    r.destination = wout.c_str();
    ASSERT_EQ(start(r), 0);
    in.closeread();
    in.feed(member);
    EXPECT_EQ(waitjob().result, 0);
    EXPECT_TRUE(readfile(dir / "out.txt") == data);

    // A source that never ends, paused and cancelled after some chunks.
    Pipe endless, sink;
    r = request(kelp::JOBKIND_COMPRESS, 6, 2);
    r.sourcehandle = endless.readend();
    r.destinationhandle = sink.writeend();
    ASSERT_EQ(start(r), 0);
    endless.closeread();
    sink.closewrite();
    sink.drain();
    std::string piece = makedata(1 << 20, 1);
    for (int i = 0; i < 4; ++i) {
        DWORD put = 0;
        for (size_t at = 0; at < piece.size(); at += put)
            ASSERT_TRUE(WriteFile(endless.writeend(), piece.data() + at, static_cast<DWORD>(piece.size() - at), &put,
                                  nullptr));
    }
    while (query().donebytes == 0) Sleep(1);
    engine->call(cmd::jobcancel, 0, static_cast<UINT_PTR>(job));
    // The job looks at the cancel before its next block: give it one.
    DWORD put = 0;
    WriteFile(endless.writeend(), piece.data(), 1 << 16, &put, nullptr);
    kelp::JobStatus s = waitjob();
    endless.closewrite();
    EXPECT_EQ(s.busy, 0);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.cancelled, 1);
    std::string partial = zlibinflate(sink.drained(), 31);
    EXPECT_GT(partial.size(), 0u);
    EXPECT_TRUE(isprefix(partial, piece + piece + piece + piece + piece)) << partial.size();
}

// A file handle is read and written from where it stands, and never moved
// back: what comes before its position stays as it was, and a member written
// to a disk file through a handle has no index, whatever its size.
TEST_F(Streams, AFileHandleFromWhereItStands) {
    std::string data = makedata(3 << 20, 1);
    std::string in = dir / "in.bin", out = dir / "out.bin";
    writefile(in, "skip" + data);
    writefile(out, "kept");
    HANDLE src = CreateFileA(in.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE dst = CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(src, INVALID_HANDLE_VALUE);
    ASSERT_NE(dst, INVALID_HANDLE_VALUE);
    SetFilePointer(src, 4, nullptr, FILE_BEGIN);
    SetFilePointer(dst, 0, nullptr, FILE_END);
    kelp::JobRequest r = request(kelp::JOBKIND_COMPRESS, 6, 4);
    r.flags = kelp::JOBFLAG_STORENAME;
    r.sourcehandle = src;
    r.destinationhandle = dst;
    ASSERT_EQ(start(r), 0);
    CloseHandle(src);
    CloseHandle(dst);
    kelp::JobStatus s = waitjob();
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.donebytes, data.size());
    std::string written = readfile(out);
    ASSERT_EQ(written.substr(0, 4), "kept");
    std::string member = written.substr(4);
    EXPECT_EQ(member[3], 0);  // neither a name nor the index
    EXPECT_NE(kelp::gzip::getle32(reinterpret_cast<const unsigned char*>(member.data()) + 4), 0u);  // the file's time
    EXPECT_TRUE(zlibinflate(member, 31) == data);
}

// The first request form (no handles) and the first status form (no byte
// count) are taken as they always were; a handle that cannot be one, or one
// beside a path, is refused and nothing starts.
TEST_F(Streams, RequestFormsAndRefusedHandles) {
    std::string src = dir / "in.txt";
    writefile(src, "first form");
    std::wstring wsrc = widen(src), wdst = widen(dir / "out.gz");
    kelp::JobRequest r = request(kelp::JOBKIND_COMPRESS);
    r.size = kelp::kJobRequestPathsSize;
    r.source = wsrc.c_str();
    r.destination = wdst.c_str();
    r.sourcehandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x5A5A));  // past the first form: not read
    ASSERT_EQ(start(r), 0);
    waitjob();
    struct {
        kelp::JobStatus s;
        unsigned char after[16];
    } first;
    std::memset(&first, 0xCC, sizeof first);
    first.s.size = kelp::kJobStatusFirstSize;
    ASSERT_EQ(engine->call(cmd::jobquery, reinterpret_cast<UINT_PTR>(&first.s), static_cast<UINT_PTR>(job)), 0);
    EXPECT_EQ(first.s.finished, 1);
    EXPECT_EQ(first.s.result, 0);
    const unsigned char* past = reinterpret_cast<const unsigned char*>(&first.s) + kelp::kJobStatusFirstSize;
    for (size_t i = 0; i < sizeof first - kelp::kJobStatusFirstSize; ++i) ASSERT_EQ(past[i], 0xCC) << i;
    EXPECT_TRUE(zlibinflate(readfile(dir / "out.gz"), 31) == "first form");

    Pipe p;
    struct Case {
        const char* name;
        HANDLE source, destination;
        bool sourcepath, destinationpath;
    } cases[] = {
        {"the process's pseudo-handle", INVALID_HANDLE_VALUE, nullptr, false, true},
        {"a source handle beside a path", p.readend(), nullptr, true, true},
        {"a destination handle beside a path", nullptr, p.writeend(), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelp::JobRequest bad = request(kelp::JOBKIND_COMPRESS);
        bad.sourcehandle = c.source;
        bad.destinationhandle = c.destination;
        bad.source = c.sourcepath ? wsrc.c_str() : nullptr;
        bad.destination = c.destinationpath ? wdst.c_str() : nullptr;
        EXPECT_EQ(start(bad), kelp::kBadRequest);
        EXPECT_EQ(query().busy, 0);
    }
}

} // namespace
