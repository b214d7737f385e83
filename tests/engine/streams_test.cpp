// Jobs on handles: anonymous pipes (which cannot be gone back in) as the
// source, the destination or both, fed and drained by threads of the test;
// the data read back by zlib. Requests of the first form still work, and
// handles the engine cannot take are refused whole. And jobs on streams of
// the test's own (JobStream), which the engine calls to read and write a
// side: what it does with them, and what it must never do.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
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

HANDLE WINAPI nothread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// A side of the test's own, lent to a job as a stream: a source that hands
// out data (1 to 7 bytes a call with shortcounts), or a destination that
// keeps what it is given. It
// fails at failat bytes: the read that would hand out a byte at or past it,
// the write that would take the destination past it (keeping nothing of
// that write). It notes what the engine must never do: two calls at once, a
// call for 0 bytes, a call after one that failed or after done().
class MemoryStream {
public:
    std::string data;
    bool shortcounts = false;
    size_t failat = SIZE_MAX;
    // Run at the start of each read or write, and in done() before it counts.
    std::function<void()> beforeread, beforewrite, ondone;

    size_t given = 0;  // bytes a source handed out
    int reads = 0, writes = 0;
    bool donelate = false;  // the job's end was published before done() (watchdone())
    std::atomic<int> dones{0};
    std::atomic<bool> overlapped{false}, zeroasked{false}, afterfailure{false}, afterdone{false};

    kelp::JobStream lend() { return {this, readcall, writecall, donecall}; }
    int calls() const { return reads + writes + dones; }

private:
    // The engine calls one side at a time: a call that finds another inside
    // is noted.
    struct Call {
        explicit Call(MemoryStream& s) : s_(s) {
            if (s.inside.fetch_add(1) != 0) s.overlapped = true;
            if (s.dones != 0) s.afterdone = true;
            if (s.failed) s.afterfailure = true;
        }
        ~Call() { s_.inside.fetch_sub(1); }
        MemoryStream& s_;
    };
    static int32_t WINAPI readcall(void* context, void* buffer, uint32_t n, uint32_t* got) {
        MemoryStream& s = *static_cast<MemoryStream*>(context);
        Call call(s);
        ++s.reads;
        if (s.beforeread) s.beforeread();
        if (n == 0) s.zeroasked = true;
        if (s.given >= s.failat) {
            s.failed = true;
            return static_cast<int32_t>(0x80004005);  // any value but 0 is a failure
        }
        size_t take = std::min<size_t>({n, s.data.size() - s.given, s.failat - s.given});
        if (s.shortcounts) take = std::min<size_t>(take, 1 + s.cycle++ % 7);
        std::memcpy(buffer, s.data.data() + s.given, take);
        s.given += take;
        *got = static_cast<uint32_t>(take);
        return 0;
    }
    static int32_t WINAPI writecall(void* context, const void* data, uint32_t n) {
        MemoryStream& s = *static_cast<MemoryStream*>(context);
        Call call(s);
        ++s.writes;
        if (s.beforewrite) s.beforewrite();
        if (n == 0) s.zeroasked = true;
        if (s.data.size() + n > s.failat) {
            s.failed = true;
            return 1;
        }
        s.data.append(static_cast<const char*>(data), n);
        return 0;
    }
    static void WINAPI donecall(void* context) {
        MemoryStream& s = *static_cast<MemoryStream*>(context);
        if (s.dones != 0) s.afterdone = true;
        if (s.ondone) s.ondone();
        ++s.dones;
    }

    std::atomic<int> inside{0};
    bool failed = false;
    unsigned cycle = 0;
};

// A handle that waits for the other thread's signal: set() once, wait()
// until then (or ten seconds, so that a broken job fails its test instead of
// hanging it).
class Signal {
public:
    Signal() : h_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Signal() { CloseHandle(h_); }
    void set() { SetEvent(h_); }
    bool wait() { return WaitForSingleObject(h_, 10000) == WAIT_OBJECT_0; }

private:
    HANDLE h_;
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
    // Starts a job with the sides that are given as streams (the others are
    // the request's), and waits for its end. The request's JobStreams are
    // cleared as soon as the job has started: the engine keeps copies. Each
    // stream notes in its done() how the job stood then.
    kelp::JobStatus streamed(kelp::JobRequest r, MemoryStream* in, MemoryStream* out, int64_t size = -1) {
        kelp::JobStream a = {}, b = {};
        if (in) {
            a = in->lend();
            r.sourcestream = &a;
            r.sourcesize = size;
            watchdone(*in);
        }
        if (out) {
            b = out->lend();
            r.destinationstream = &b;
            watchdone(*out);
        }
        EXPECT_EQ(start(r), 0);
        a = b = kelp::JobStream{};
        return waitjob();
    }
    // A job from a memory stream of input to one whose data is the answer.
    std::string streamed(kelp::JobRequest r, const std::string& input, kelp::JobStatus* end = nullptr) {
        MemoryStream in, out;
        in.data = input;
        kelp::JobStatus s = streamed(r, &in, &out);
        if (end) *end = s;
        expectdone(in);
        expectdone(out);
        return out.data;
    }
    // How the job stood when a stream's done() ran: still busy, not finished.
    void watchdone(MemoryStream& s) {
        s.ondone = [this, &s] {
            kelp::JobStatus q = query();
            s.donelate = q.busy != 1 || q.finished != 0;
        };
    }
    // What every stream side of a started job must see: done() once, after
    // the last call, before the job's end was published; calls one at a time,
    // none for 0 bytes, none after a failure.
    static void expectdone(const MemoryStream& s) {
        EXPECT_EQ(s.dones, 1);
        EXPECT_FALSE(s.donelate);
        EXPECT_FALSE(s.afterdone);
        EXPECT_FALSE(s.overlapped);
        EXPECT_FALSE(s.zeroasked);
        EXPECT_FALSE(s.afterfailure);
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
    for (bool streams : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (streams ? " (streams)" : " (pipes)"));
            kelp::JobStatus s;
            std::string out = streams ? streamed(request(kelp::JOBKIND_UNCOMPRESS), c.input, &s)
                                      : piped(request(kelp::JOBKIND_UNCOMPRESS), c.input, &s);
            EXPECT_EQ(s.result, c.result);
            EXPECT_EQ(s.readerror, c.readerror);
            if (c.prefix) EXPECT_TRUE(isprefix(c.wrote, out)) << out.size();
            else EXPECT_TRUE(out == c.wrote) << out.size();
        }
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
// to a disk file through a handle has no index, whatever its size; read back
// through a handle that stands at its start, on several threads, it gives
// the data.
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

    std::string back = dir / "back.bin";
    writefile(back, "kept");
    src = CreateFileA(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    dst = CreateFileA(back.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(src, INVALID_HANDLE_VALUE);
    ASSERT_NE(dst, INVALID_HANDLE_VALUE);
    SetFilePointer(src, 4, nullptr, FILE_BEGIN);
    SetFilePointer(dst, 0, nullptr, FILE_END);
    r = request(kelp::JOBKIND_UNCOMPRESS, 6, 4);
    r.sourcehandle = src;
    r.destinationhandle = dst;
    ASSERT_EQ(start(r), 0);
    CloseHandle(src);
    CloseHandle(dst);
    s = waitjob();
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.readerror, 0);
    EXPECT_EQ(s.donebytes, member.size());
    EXPECT_TRUE(readfile(back) == "kept" + data);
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

// Stream sides both ways, each way from a stream in memory and from one
// whose reads give 1 to 7 bytes, into a stream and into a file, on one
// thread and on one per processor; and from a file into a stream (large
// enough for the parallel decoder, which only appends, to take it). zlib
// reads the members back: one member, no index; the engine's own
// decompression gives the data. Each source is read to its end.
TEST_F(Streams, StreamSidesBothWays) {
    std::string data = makedata(3 << 20, 1), gz = gzipmember(data);
    std::string big = makedata(10 << 20, 0, 5), biggz = gzipmember(big);
    enum Source { MEMORY, SHORTCOUNTS, PATH };
    struct Case {
        int32_t kind;
        Source source;
        bool intostream;
        int32_t threads;
    };
    std::vector<Case> cases;
    for (int32_t kind : {kelp::JOBKIND_COMPRESS, kelp::JOBKIND_UNCOMPRESS})
        for (int32_t threads : {1, 0}) {
            for (Source source : {MEMORY, SHORTCOUNTS})
                for (bool intostream : {true, false}) cases.push_back({kind, source, intostream, threads});
            cases.push_back({kind, PATH, true, threads});
        }
    std::string srcpath = dir / "in.bin", dstpath = dir / "out.bin";
    std::wstring wsrc = widen(srcpath), wdst = widen(dstpath);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " source " << c.source << " into "
                                          << (c.intostream ? "stream" : "path") << " threads " << c.threads);
        bool compress = c.kind == kelp::JOBKIND_COMPRESS;
        const std::string& plain = c.source == PATH ? big : data;
        const std::string& input = compress ? plain : c.source == PATH ? biggz : gz;
        MemoryStream in, out;
        in.data = input;
        in.shortcounts = c.source == SHORTCOUNTS;
        kelp::JobRequest r = request(c.kind, 6, c.threads);
        if (c.source == PATH) {
            writefile(srcpath, input);
            r.source = wsrc.c_str();
        }
        DeleteFileA(dstpath.c_str());
        if (!c.intostream) r.destination = wdst.c_str();
        kelp::JobStatus s = streamed(r, c.source == PATH ? nullptr : &in, c.intostream ? &out : nullptr);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.readerror, 0);
        EXPECT_EQ(s.cancelled, 0);
        EXPECT_EQ(s.donebytes, input.size());
        if (c.source != PATH) {
            expectdone(in);
            EXPECT_EQ(in.given, input.size());
        }
        if (c.intostream) expectdone(out);
        std::string wrote = c.intostream ? out.data : readfile(dstpath);
        if (compress) {
            ASSERT_GE(wrote.size(), 10u);
            EXPECT_EQ(wrote[3] & kelp::gzip::FEXTRA, 0);  // no index of ours
            EXPECT_TRUE(zlibinflate(wrote, 31) == plain);
            EXPECT_TRUE(streamed(request(kelp::JOBKIND_UNCOMPRESS, 6, c.threads), wrote) == plain);
        } else {
            EXPECT_TRUE(wrote == plain) << wrote.size();
        }
        EXPECT_TRUE(asidefiles(dir.path()).empty());
    }
}

// The percentage of a source stream counts donebytes against the size the
// caller gave with it, as against a file's; without one it stays 0. It moves
// while the job runs (looked at from the stream's read half-way), and
// against a size larger than what the source gives it ends short of 100.
TEST_F(Streams, PercentageAgainstTheGivenSize) {
    std::string data = makedata(2 << 20, 1), gz = gzipmember(data);
    struct Case {
        int32_t kind, threads;
        int64_t size;  // 0: the input's; -2: twice that
        // during -1: between 1 and 99; -2: not looked at (the parallel
        // writer counts a chunk once it is written, which may come late)
        int32_t during, end;
    } cases[] = {
        {kelp::JOBKIND_COMPRESS, 1, -1, 0, 0},   {kelp::JOBKIND_COMPRESS, 1, 0, -1, 100},
        {kelp::JOBKIND_COMPRESS, 4, 0, -2, 100}, {kelp::JOBKIND_COMPRESS, 4, -1, 0, 0},
        {kelp::JOBKIND_COMPRESS, 1, -2, -1, 50},
        {kelp::JOBKIND_UNCOMPRESS, 1, -1, 0, 0}, {kelp::JOBKIND_UNCOMPRESS, 1, 0, -1, 100},
        {kelp::JOBKIND_UNCOMPRESS, 1, -2, -1, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " threads " << c.threads << " size " << c.size);
        const std::string& input = c.kind == kelp::JOBKIND_COMPRESS ? data : gz;
        MemoryStream in, out;
        in.data = input;
        int32_t during = -100;
        in.beforeread = [&] {
            if (during == -100 && in.given >= input.size() / 2) during = query().percentage;
        };
        int64_t size = c.size == 0 ? static_cast<int64_t>(input.size()) : c.size == -2 ? 2 * input.size() : -1;
        kelp::JobStatus s = streamed(request(c.kind, 6, c.threads), &in, &out, size);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.donebytes, input.size());
        EXPECT_EQ(s.percentage, c.end);
        if (c.during >= 0) {
            EXPECT_EQ(during, c.during);
        } else if (c.during == -1) {
            EXPECT_GT(during, 0);
            EXPECT_LT(during, 100);
        }
    }
}

// What JOBFLAG_STORENAME stores of a source stream: the last part of the
// name it was given (after a backslash or a slash), when ISO 8859-1 spells
// it, and its time; a null name and a time of 0 store nothing, and without
// the flag neither goes in. Both writers; the name is copied at the start.
TEST_F(Streams, StoredNameAndTime) {
    std::string data = makedata(600000, 1);
    struct Case {
        const wchar_t* name;
        uint32_t time;
        bool flag;
        std::string stored;  // the header's FNAME, empty: none
    } cases[] = {
        {L"C:\\reports\\2027\\r\u00e9sum\u00e9.txt", 1800000000u, true, "r\xe9sum\xe9.txt"},
        {L"logs/today.log", 12345u, true, "today.log"},
        {L"plain", 0, true, "plain"},
        {L"\u4e2d\u6587.txt", 1700000000u, true, ""},
        {nullptr, 1700000000u, true, ""},
        {nullptr, 0, true, ""},
        {L"unflagged.txt", 1700000000u, false, ""},
    };
    for (int32_t threads : {1, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "threads " << threads << " stored '" << c.stored << "'");
            MemoryStream in, out;
            in.data = data;
            kelp::JobRequest r = request(kelp::JOBKIND_COMPRESS, 6, threads);
            r.flags = c.flag ? uint32_t(kelp::JOBFLAG_STORENAME) : 0u;
            std::wstring name = c.name ? c.name : L"";
            r.sourcename = c.name ? name.c_str() : nullptr;
            r.sourcetime = c.time;
            kelp::JobStream a = in.lend(), b = out.lend();
            r.sourcestream = &a;
            r.destinationstream = &b;
            ASSERT_EQ(start(r), 0);
            std::fill(name.begin(), name.end(), L'x');  // the engine has its own copy
            EXPECT_EQ(waitjob().result, 0);
            const std::string& gz = out.data;
            ASSERT_GE(gz.size(), 10u);
            const unsigned char* h = reinterpret_cast<const unsigned char*>(gz.data());
            EXPECT_EQ(h[3] & ~kelp::gzip::FNAME, 0);
            EXPECT_EQ(kelp::gzip::getle32(h + 4), c.flag ? c.time : 0u);
            std::string stored = h[3] & kelp::gzip::FNAME ? std::string(gz.c_str() + 10) : std::string();
            EXPECT_EQ(stored, c.stored);
            EXPECT_TRUE(zlibinflate(gz, 31) == data);
        }
    }
}

// A source stream that fails part-way ends the job with JOB_READ_FAILED and
// is not called again. A compression has put all it read into a whole
// member, which the destination keeps; a decompression has written what it
// decoded before the failure.
TEST_F(Streams, ASourceStreamThatFails) {
    std::string data = makedata(2 << 20, 1), gz = gzipmember(data);
    for (int32_t kind : {kelp::JOBKIND_COMPRESS, kelp::JOBKIND_UNCOMPRESS}) {
        for (int32_t threads : {1, 0}) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " threads " << threads);
            bool compress = kind == kelp::JOBKIND_COMPRESS;
            MemoryStream in, out;
            in.data = compress ? data : gz;
            in.failat = compress ? 700001 : gz.size() / 2;
            kelp::JobStatus s = streamed(request(kind, 6, threads), &in, &out);
            EXPECT_EQ(s.result, kelp::JOB_READ_FAILED);
            EXPECT_EQ(s.readerror, 0);
            EXPECT_EQ(in.given, in.failat);
            expectdone(out);
            EXPECT_EQ(in.dones, 1);
            EXPECT_FALSE(in.afterfailure);
            if (compress) {
                EXPECT_EQ(s.donebytes, in.failat);
                EXPECT_TRUE(zlibinflate(out.data, 31) == data.substr(0, in.failat));
            } else {
                EXPECT_GT(out.data.size(), 0u);
                EXPECT_TRUE(isprefix(out.data, data)) << out.data.size();
            }
        }
    }
}

// A destination stream that refuses a write ends the job with the write
// error of a destination handle, and nothing is written after it.
TEST_F(Streams, ADestinationStreamThatFails) {
    std::string data = makedata(4 << 20, 1), gz = gzipmember(data);
    for (int32_t kind : {kelp::JOBKIND_COMPRESS, kelp::JOBKIND_UNCOMPRESS}) {
        for (int32_t threads : {1, 0}) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " threads " << threads);
            bool compress = kind == kelp::JOBKIND_COMPRESS;
            MemoryStream in, out;
            in.data = compress ? data : gz;
            out.failat = 100000;
            kelp::JobStatus s = streamed(request(kind, 6, threads), &in, &out);
            EXPECT_EQ(s.result, kelp::JOB_WRITE_FAILED);
            EXPECT_LE(out.data.size(), out.failat);
            EXPECT_EQ(out.dones, 1);
            EXPECT_FALSE(out.afterfailure);  // no write after the one that failed
            EXPECT_FALSE(out.afterdone);
            expectdone(in);
            if (!compress) {
                EXPECT_TRUE(isprefix(out.data, data));
            }
        }
    }
}

// A stream job paused and cancelled (while the destination holds its first
// write, so that the job cannot have ended): a compression ends its member,
// whole, with what it had read; a decompression leaves whole blocks of the
// data. Both sides are done with once.
TEST_F(Streams, CancelAStreamJob) {
    std::string data = makedata(8 << 20, 1), gz = gzipmember(data);
    for (int32_t kind : {kelp::JOBKIND_COMPRESS, kelp::JOBKIND_UNCOMPRESS}) {
        for (int32_t threads : {1, 0}) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " threads " << threads);
            bool compress = kind == kelp::JOBKIND_COMPRESS;
            MemoryStream in, out;
            in.data = compress ? data : gz;
            Signal entered, cancelled;
            out.beforewrite = [&] {
                if (out.writes != 1) return;
                entered.set();
                cancelled.wait();
            };
            kelp::JobRequest r = request(kind, 6, threads);
            kelp::JobStream a = in.lend(), b = out.lend();
            r.sourcestream = &a;
            r.destinationstream = &b;
            watchdone(in);
            watchdone(out);
            ASSERT_EQ(start(r), 0);
            ASSERT_TRUE(entered.wait());
            EXPECT_EQ(engine->call(cmd::jobcancel, 0, static_cast<UINT_PTR>(job)), 0);
            cancelled.set();
            kelp::JobStatus s = waitjob();
            EXPECT_EQ(s.busy, 0);
            EXPECT_EQ(s.result, 0);
            EXPECT_EQ(s.cancelled, 1);
            EXPECT_EQ(s.readerror, 0);
            expectdone(in);
            expectdone(out);
            EXPECT_LT(in.given, in.data.size());
            std::string back = compress ? zlibinflate(out.data, 31) : out.data;
            EXPECT_LT(back.size(), data.size());
            EXPECT_TRUE(isprefix(back, data)) << back.size();
            if (!compress) {
                EXPECT_EQ(back.size() % 4096, 0u);
            }
        }
    }
}

// done() of each stream side: never for a start that is refused, whatever
// the reason (nothing of either stream is called then); once for a job that
// ends at once, before its end is published: a destination that cannot be
// opened, a source that is no gzip, a source path that does not open, no
// job thread to be had. The second request form reads no stream field.
TEST_F(Streams, DoneForEveryStartedJobOnly) {
    // No job thread (the test's first job, so none is kept from before):
    // the job ends inside "jobstart", its streams done with and nothing read
    // or written.
    {
        ASSERT_TRUE(patchimport(engine->module(), "CreateThread", reinterpret_cast<void*>(nothread)));
        MemoryStream in, out;
        in.data = "data";
        kelp::JobStatus s = streamed(request(kelp::JOBKIND_COMPRESS), &in, &out);
        auto real = GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateThread");
        ASSERT_TRUE(patchimport(engine->module(), "CreateThread", reinterpret_cast<void*>(real)));
        EXPECT_EQ(s.result, kelp::JOB_NO_THREAD);
        expectdone(in);
        expectdone(out);
        EXPECT_EQ(in.reads + out.writes, 0);
    }

    std::string src = dir / "in.txt";
    writefile(src, "second form");
    std::wstring wsrc = widen(src), wdst = widen(dir / "out.gz"), nowhere = widen(dir / "no\\such\\out.gz");
    std::wstring missing = widen(dir / "missing.txt");
    kelp::JobRequest r = request(kelp::JOBKIND_COMPRESS);
    r.size = kelp::kJobRequestHandlesSize;
    r.source = wsrc.c_str();
    r.destination = wdst.c_str();
    r.sourcestream = reinterpret_cast<const kelp::JobStream*>(static_cast<intptr_t>(0x5A5A));  // past the form
    ASSERT_EQ(start(r), 0);
    EXPECT_EQ(waitjob().result, 0);
    EXPECT_TRUE(zlibinflate(readfile(dir / "out.gz"), 31) == "second form");

    Pipe p;
    struct Refusal {
        const char* name;
        std::function<void(kelp::JobRequest&, kelp::JobStream& in, kelp::JobStream& out)> spoil;
    } refusals[] = {
        {"a source stream beside a path", [&](kelp::JobRequest& q, kelp::JobStream&, kelp::JobStream&) {
             q.source = wsrc.c_str();
         }},
        {"a source stream beside a handle", [&](kelp::JobRequest& q, kelp::JobStream&, kelp::JobStream&) {
             q.sourcehandle = p.readend();
         }},
        {"a destination stream beside a path", [&](kelp::JobRequest& q, kelp::JobStream&, kelp::JobStream&) {
             q.destination = wdst.c_str();
         }},
        {"a destination stream beside a handle", [&](kelp::JobRequest& q, kelp::JobStream&, kelp::JobStream&) {
             q.destinationhandle = p.writeend();
         }},
        {"a source stream without read",
         [](kelp::JobRequest&, kelp::JobStream& in, kelp::JobStream&) { in.read = nullptr; }},
        {"a destination stream without write",
         [](kelp::JobRequest&, kelp::JobStream&, kelp::JobStream& out) { out.write = nullptr; }},
        {"a level out of range", [](kelp::JobRequest& q, kelp::JobStream&, kelp::JobStream&) { q.level = 10; }},
        {"an unknown flag", [](kelp::JobRequest& q, kelp::JobStream&, kelp::JobStream&) { q.flags = 2; }},
        {"a size of no form", [](kelp::JobRequest& q, kelp::JobStream&, kelp::JobStream&) {
             q.size = kelp::kJobRequestHandlesSize + 8;
         }},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        MemoryStream in, out;
        in.data = "data";
        kelp::JobStream a = in.lend(), b = out.lend();
        kelp::JobRequest q = request(kelp::JOBKIND_COMPRESS);
        q.sourcestream = &a;
        q.destinationstream = &b;
        c.spoil(q, a, b);
        EXPECT_EQ(start(q), kelp::kBadRequest);
        EXPECT_EQ(query().busy, 0);
        EXPECT_EQ(in.calls(), 0);
        EXPECT_EQ(out.calls(), 0);
    }

    // A start refused because the job still runs calls nothing of its own
    // streams, and the running job's are done with once it ends.
    {
        MemoryStream in, out, late, lateout;
        in.data = "held";
        Signal entered, go;
        in.beforeread = [&] {
            entered.set();
            go.wait();
        };
        kelp::JobStream a = in.lend(), b = out.lend(), c = late.lend(), d = lateout.lend();
        kelp::JobRequest q = request(kelp::JOBKIND_COMPRESS);
        q.sourcestream = &a;
        q.destinationstream = &b;
        watchdone(in);
        watchdone(out);
        ASSERT_EQ(start(q), 0);
        ASSERT_TRUE(entered.wait());
        q.sourcestream = &c;
        q.destinationstream = &d;
        EXPECT_EQ(start(q), kelp::kStartRefused);
        go.set();
        EXPECT_EQ(waitjob().result, 0);
        expectdone(in);
        expectdone(out);
        EXPECT_EQ(zlibinflate(out.data, 31), "held");
        EXPECT_EQ(late.calls(), 0);
        EXPECT_EQ(lateout.calls(), 0);
    }

    struct Early {
        const char* name;
        int32_t kind;
        bool sourcestream, destinationstream;
        const wchar_t *source, *destination;
        std::string input;
        int32_t result;
    } early[] = {
        {"compression into a folder that does not exist", kelp::JOBKIND_COMPRESS, true, false, nullptr,
         nowhere.c_str(), "data", kelp::JOB_DST_GZOPEN},
        {"decompression into a folder that does not exist", kelp::JOBKIND_UNCOMPRESS, true, false, nullptr,
         nowhere.c_str(), gzipmember("data"), kelp::JOB_DST_OPEN},
        {"decompression of no gzip", kelp::JOBKIND_UNCOMPRESS, true, true, nullptr, nullptr,
         "plain text, long enough to be tested", kelp::JOB_BAD_GZIP},
        {"compression of a missing file", kelp::JOBKIND_COMPRESS, false, true, missing.c_str(), nullptr, "",
         kelp::JOB_SRC_OPEN},
        {"decompression of a missing file", kelp::JOBKIND_UNCOMPRESS, false, true, missing.c_str(), nullptr, "",
         kelp::JOB_BAD_GZIP},
    };
    for (const Early& c : early) {
        SCOPED_TRACE(c.name);
        MemoryStream in, out;
        in.data = c.input;
        kelp::JobRequest q = request(c.kind);
        q.source = c.source;
        q.destination = c.destination;
        kelp::JobStatus s = streamed(q, c.sourcestream ? &in : nullptr, c.destinationstream ? &out : nullptr);
        EXPECT_EQ(s.result, c.result);
        if (c.sourcestream) {
            expectdone(in);
        } else {
            EXPECT_EQ(in.calls(), 0);
        }
        if (c.destinationstream) {
            expectdone(out);
            EXPECT_EQ(out.writes, 0);
        } else {
            EXPECT_EQ(out.calls(), 0);
        }
    }
}

} // namespace
