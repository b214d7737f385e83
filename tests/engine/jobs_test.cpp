// Jobs a caller opens for itself: handles that name only what they were
// given for, requests the engine refuses whole, several jobs and the shared
// one running at once with results of their own, and a job's parameters
// fixed at its start, and jobs at once sharing the pool's workers.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "gzip_fixtures.h"
#include "../support/text.h"
#include "../support/threads.h"

namespace {

class Jobs : public EngineTest {
protected:
    int32_t open() { return engine->call(cmd::jobopen); }
    kelp::JobStatus query(int32_t job, int32_t* answer = nullptr) {
        kelp::JobStatus s = {};
        s.size = sizeof s;
        int32_t r = engine->call(cmd::jobquery, reinterpret_cast<UINT_PTR>(&s), static_cast<UINT_PTR>(job));
        if (answer) *answer = r;
        return s;
    }
    int32_t start(int32_t job, int32_t kind, const std::wstring& src, const std::wstring& dst, int32_t level = 6,
                  int32_t threads = 1) {
        kelp::JobRequest r = {};
        r.size = sizeof r;
        r.kind = kind;
        r.source = src.c_str();
        r.destination = dst.c_str();
        r.level = level;
        r.threads = threads;
        return startwith(job, r);
    }
    int32_t startwith(int32_t job, const kelp::JobRequest& r) {
        return engine->call(cmd::jobstart, reinterpret_cast<UINT_PTR>(&r), static_cast<UINT_PTR>(job));
    }
    int32_t word(const char* w, int32_t job) { return engine->call(w, 0, static_cast<UINT_PTR>(job)); }
    kelp::JobStatus waitjob(int32_t job) {
        kelp::JobStatus s;
        for (DWORD t = GetTickCount(); (s = query(job)).finished != 1 && GetTickCount() - t < 60000;) Sleep(1);
        while (query(job).busy != 0) Sleep(1);
        return query(job);
    }
    std::wstring w(const std::string& s) { return widen(s); }
};

// A handle names its job until it is closed and never again, whatever place
// the table reuses for the next; numbers never handed out name nothing.
TEST_F(Jobs, HandlesNameOnlyWhatTheyWereGivenFor) {
    int32_t a = open(), b = open();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(word(cmd::jobclose, a), 0);
    int32_t c = open();  // may take a's place
    ASSERT_GT(c, 0);
    EXPECT_NE(c, a);
    std::vector<int32_t> dead = {a, 0, -1, -a, b + 1, b ^ 0x40000000, c + (1 << 12), 0x7FFFFFFF, 4095, 1};
    for (int32_t h : dead) {
        if (h == b || h == c) continue;
        SCOPED_TRACE(h);
        int32_t answer = 0;
        query(h, &answer);
        EXPECT_EQ(answer, kelp::kNoSuchJob);
        EXPECT_EQ(start(h, 0, L"x", L"y"), kelp::kNoSuchJob);
        for (const char* v : {cmd::jobpause, cmd::jobresume, cmd::jobcancel, cmd::jobclose})
            EXPECT_EQ(word(v, h), kelp::kNoSuchJob) << v;
    }
    EXPECT_EQ(word(cmd::jobclose, b), 0);
    EXPECT_EQ(word(cmd::jobclose, b), kelp::kNoSuchJob);
    EXPECT_EQ(word(cmd::jobclose, c), 0);
}

// A request the engine cannot take is refused before anything starts.
TEST_F(Jobs, RequestsAreTakenWholeOrNotAtAll) {
    std::string src = dir / "in.txt";
    writefile(src, "data");
    int32_t job = open();
    kelp::JobRequest good = {};
    good.size = sizeof good;
    good.kind = kelp::JOBKIND_COMPRESS;
    std::wstring s = w(src), d = w(dir / "out.gz");
    good.source = s.c_str();
    good.destination = d.c_str();
    good.level = 6;
    good.threads = 1;
    struct Case {
        const char* name;
        void (*change)(kelp::JobRequest&);
    } cases[] = {
        {"size", [](kelp::JobRequest& r) { r.size -= 4; }},
        {"kind", [](kelp::JobRequest& r) { r.kind = 2; }},
        {"level 10", [](kelp::JobRequest& r) { r.level = 10; }},
        {"level -1", [](kelp::JobRequest& r) { r.level = -1; }},
        {"threads 65", [](kelp::JobRequest& r) { r.threads = kelp::kMaxThreads + 1; }},
        {"threads -1", [](kelp::JobRequest& r) { r.threads = -1; }},
        {"an unknown flag", [](kelp::JobRequest& r) { r.flags = 2; }},
        {"a name stored by a decompression", [](kelp::JobRequest& r) {
             r.kind = kelp::JOBKIND_UNCOMPRESS;
             r.flags = kelp::JOBFLAG_STORENAME;
         }},
    };
    for (const Case& k : cases) {
        kelp::JobRequest r = good;
        k.change(r);
        EXPECT_EQ(startwith(job, r), kelp::kBadRequest) << k.name;
        EXPECT_EQ(query(job).busy, 0) << k.name;
    }
    EXPECT_EQ(engine->call(cmd::jobstart, 0, static_cast<UINT_PTR>(job)), kelp::kBadRequest);
    EXPECT_FALSE(exists(dir / "out.gz"));
    // A decompression does not look at the level.
    kelp::JobRequest r = good;
    r.kind = kelp::JOBKIND_UNCOMPRESS;
    r.level = 42;
    std::wstring back = w(dir / "back.txt");
    EXPECT_EQ(startwith(job, good), 0);
    EXPECT_EQ(waitjob(job).result, 0);
    r.source = d.c_str();
    r.destination = back.c_str();
    EXPECT_EQ(startwith(job, r), 0);
    EXPECT_EQ(waitjob(job).result, 0);
    EXPECT_EQ(readfile(dir / "back.txt"), "data");
    word(cmd::jobclose, job);
}

// Opened jobs and the shared one run side by side, each ending with its own
// result, read error and cancel, and each steered alone: the paused job is
// the only one held back, and cancelling it touches no other.
TEST_F(Jobs, SeveralJobsRunAtOnceEachWithItsOwnEnd) {
    std::string big = dir / "big.bin", text = dir / "text.txt", gz = dir / "text.gz", cut = dir / "cut.gz";
    std::string bigdata = makedata(8 << 20, 0), textdata = makedata(3 << 20, 1);
    writefile(big, bigdata);
    writefile(text, textdata);
    std::string member = gzipmember(textdata);
    writefile(gz, member);
    writefile(cut, member.substr(0, member.size() / 2));

    int32_t paused = open(), good = open(), damaged = open(), missing = open(), parallel = open();
    ASSERT_EQ(start(paused, 0, w(big), w(dir / "paused.gz"), 9), 0);
    ASSERT_EQ(word(cmd::jobpause, paused), 0);  // at once: a record's flags are never dropped
    ASSERT_EQ(start(good, 1, w(gz), w(dir / "good.txt")), 0);
    ASSERT_EQ(start(damaged, 1, w(cut), w(dir / "damaged.txt")), 0);
    ASSERT_EQ(start(missing, 0, w(dir / "none"), w(dir / "missing.gz")), 0);
    ASSERT_EQ(start(parallel, 0, w(big), w(dir / "parallel.gz"), 1, 4), 0);
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::compress, text, dir / "shared.gz"), 0);
    EXPECT_EQ(start(paused, 0, w(text), w(dir / "again.gz")), kelp::kStartRefused);

    struct End {
        int32_t job, result, readerror;
    } ends[] = {{good, 0, 0}, {damaged, 0, 1}, {missing, kelp::JOB_SRC_OPEN, 0}, {parallel, 0, 0}};
    for (const End& e : ends) {
        kelp::JobStatus s = waitjob(e.job);
        EXPECT_EQ(s.result, e.result) << e.job;
        EXPECT_EQ(s.readerror, e.readerror) << e.job;
        EXPECT_EQ(s.cancelled, 0) << e.job;
        EXPECT_GE(s.percentage, e.result == 0 ? 99 : 0) << e.job;
    }
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(engine->call(cmd::readerror), 0);
    kelp::JobStatus held = query(paused);
    EXPECT_EQ(held.busy, 1);
    EXPECT_EQ(held.finished, 0);
    EXPECT_LT(held.percentage, 50);
    ASSERT_EQ(word(cmd::jobcancel, paused), 0);
    kelp::JobStatus s = waitjob(paused);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.cancelled, 1);
    EXPECT_EQ(engine->call(cmd::jobcancelled), 0);

    EXPECT_EQ(readfile(dir / "good.txt"), textdata);
    EXPECT_TRUE(isprefix(readfile(dir / "damaged.txt"), textdata));
    EXPECT_EQ(gunzip(dir / "parallel.gz").data, bigdata);
    EXPECT_EQ(gunzip(dir / "shared.gz").data, textdata);
    Gunzipped part = gunzip(dir / "paused.gz");
    EXPECT_TRUE(part.ok);
    EXPECT_TRUE(isprefix(part.data, bigdata));
    EXPECT_FALSE(exists(dir / "again.gz"));
    for (int32_t job : {paused, good, damaged, missing, parallel}) EXPECT_EQ(word(cmd::jobclose, job), 0);
}

// A job's level and thread count are the ones it was started with: the
// shared job's are taken by its start command, and a "compressionlevel" sent
// right after it reaches only the next job. Level 1, one thread: zlib's own
// gzip writer's bytes.
TEST_F(Jobs, LevelIsTakenAtTheStart) {
    std::string src = dir / "in.txt", ref = dir / "ref.gz";
    std::string data = makedata(4 << 20, 1);
    writefile(src, data);
    zlibgzip(ref, data, 1);
    ASSERT_EQ(engine->call(cmd::compressionlevel, 1), 0);
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(cmd::compress, src, dir / "shared.gz"), 0);
    ASSERT_EQ(engine->call(cmd::compressionlevel, 9), 0);
    EXPECT_EQ(wait(), 0);
    EXPECT_TRUE(readfile(dir / "shared.gz") == readfile(ref));
}

// A closed job still running ends by itself with its output whole, and its
// place is not given out again before it has.
TEST_F(Jobs, ClosedRunningJobEndsByItself) {
    std::string src = dir / "in.bin", gz = dir / "out.gz";
    std::string data = makedata(4 << 20, 0);
    writefile(src, data);
    int32_t job = open();
    ASSERT_EQ(start(job, 0, w(src), w(gz), 9), 0);
    ASSERT_EQ(word(cmd::jobclose, job), 0);
    int32_t answer = 0;
    query(job, &answer);
    EXPECT_EQ(answer, kelp::kNoSuchJob);
    int32_t next = open();
    EXPECT_NE(next, job);
    for (DWORD t = GetTickCount(); !exists(gz) && GetTickCount() - t < 60000;) Sleep(5);
    // The rename that gives the output its name holds the file open with
    // delete access for a moment after the name appears, and an open that
    // does not share delete (the runtime's) is refused meanwhile: nobody is
    // left to tell this closed job's end, so the name is all there is to go by.
    Gunzipped back = gunzip(gz);
    for (DWORD t = GetTickCount(); !back.ok && GetTickCount() - t < 5000; back = gunzip(gz)) Sleep(5);
    EXPECT_EQ(back.data, data);
    word(cmd::jobclose, next);
}

// Jobs at Threads 0 side by side draw on one pool of workers, one per
// processor: each ends with its own output whole, and the process never holds
// more threads than it had before, the pool and two threads per job (its job
// thread and its pipeline's reader) and a thread or two of Wine's. Once the last job is closed and "waitjobthread"
// has answered, no worker is left either.
TEST_F(Jobs, JobsAtOnceShareThePoolsWorkers) {
    ASSERT_EQ(engine->call(cmd::compressionthreads, 0), 0);
    int32_t pool = engine->call(cmd::getcompressionthreads);
    int before = processthreads();
    ASSERT_GT(before, 0);
    const int32_t C = kelp::JOBKIND_COMPRESS, U = kelp::JOBKIND_UNCOMPRESS;
    std::vector<std::string> data;
    for (uint32_t i = 0; i < 3; ++i) data.push_back(makedata(24 << 20, 1, 100 + i));
    // The read takes a member with the index a parallel job writes.
    std::string plain = dir / "plain.txt", indexed = dir / "indexed.gz";
    writefile(plain, data[2]);
    int32_t first = open();
    ASSERT_EQ(start(first, C, w(plain), w(indexed), 6, 0), 0);
    ASSERT_EQ(waitjob(first).result, 0);
    ASSERT_EQ(word(cmd::jobclose, first), 0);

    struct Case {
        const char* name;
        std::vector<int32_t> kinds;
    } cases[] = {
        {"two compressions", {C, C}},
        {"three compressions", {C, C, C}},
        {"two compressions and an indexed read", {C, C, U}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> jobs;
        std::vector<std::string> srcs, dsts;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            bool read = c.kinds[i] == U;
            srcs.push_back(read ? indexed : dir / ("in" + std::to_string(i) + ".txt"));
            dsts.push_back(dir / ("out" + std::to_string(i) + (read ? ".txt" : ".gz")));
            if (!read) writefile(srcs[i], data[i]);
            jobs.push_back(open());
        }
        for (size_t i = 0; i < jobs.size(); ++i)
            ASSERT_EQ(start(jobs[i], c.kinds[i], w(srcs[i]), w(dsts[i]), 6, 0), 0);
        int most = 0;
        for (bool running = true; running;) {
            most = std::max(most, processthreads());
            running = false;
            for (int32_t job : jobs) running = running || query(job).finished != 1;
            Sleep(1);
        }
        for (size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_EQ(waitjob(jobs[i]).result, 0) << i;
            if (c.kinds[i] == U)
                EXPECT_TRUE(readfile(dsts[i]) == data[2]) << i;
            else
                EXPECT_TRUE(gunzip(dsts[i]).data == data[i]) << i;
        }
        EXPECT_LE(most, before + pool + 2 * static_cast<int>(jobs.size()) + 2) << pool << " in the pool";
        std::printf("%s: %d threads before, at most %d while they ran, %d in the pool\n", c.name, before, most, pool);
        for (int32_t job : jobs) EXPECT_EQ(word(cmd::jobclose, job), 0);
    }
    EXPECT_EQ(engine->call(cmd::waitjobthread, kelp::kThreadLeaveMs), 0);
    EXPECT_LE(processthreads(), before);
}

} // namespace
