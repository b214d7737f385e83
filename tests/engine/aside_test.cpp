// A job writes aside and puts its output in place at its end: what the
// destination holds after every kind of job and every way it can end, with
// and without a file there before, and that nothing is left beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "gzip_fixtures.h"

namespace {

enum class Kind { Single, Parallel, Uncompress };
enum class End { Success, Cancel, Damaged, DiskFull, NoSource, Refused };
const char kOld[] = "precious\r\n";

struct AsideCase {
    Kind kind;
    bool existing;
    End end;
};

std::string name(const AsideCase& c) {
    static const char* kinds[] = {"Single", "Parallel", "Uncompress"};
    static const char* ends[] = {"Success", "Cancel", "Damaged", "DiskFull", "NoSource", "Refused"};
    return std::string(kinds[static_cast<int>(c.kind)]) + (c.existing ? "OverExisting" : "ToNew") +
           ends[static_cast<int>(c.end)];
}
void PrintTo(const AsideCase& c, std::ostream* os) { *os << name(c); }

// Large enough that a job is still running when it is paused or cancelled.
const std::string& content() {
    static const std::string data = makedata(24 << 20, 1, 77);
    return data;
}
const std::string& compressed() {
    static const std::string gz = [] {
        GzipOptions o;
        o.level = 6;
        return gzipmember(content(), o);
    }();
    return gz;
}

// A folder on a small file system of its own (a tmpfs that the test run
// mounts beside the programs), where a job runs out of room; empty when the
// run could not mount one.
std::string fullfolder() {
    std::string folder = programfolder() + "..\\fullfs\\";
    return exists(folder + "mounted") ? folder : std::string();
}

class Aside : public EngineTest, public ::testing::WithParamInterface<AsideCase> {};

TEST_P(Aside, DestinationAfterTheJob) {
    const AsideCase& c = GetParam();
    std::string folder = dir.path();
    if (c.end == End::DiskFull) {
        folder = fullfolder();
        if (folder.empty()) GTEST_SKIP() << "no small file system mounted (needs root)";
        for (const std::string& f : asidefiles(folder)) DeleteFileA(f.c_str());
    }
    bool compress = c.kind != Kind::Uncompress;
    std::string src = dir / (compress ? "in.txt" : "in.gz"), dst = folder + "out.dat";
    DeleteFileA(dst.c_str());
    if (c.end != End::NoSource) {
        std::string input = compress ? content() : compressed();
        if (c.end == End::Damaged) input.resize(input.size() / 2);  // cut short: what was decoded is good
        // More than the small file system holds, incompressible when compressed.
        if (c.end == End::DiskFull && compress) input = makedata(2 << 20, 0, 5);
        writefile(src, input);
    }
    if (c.existing) writefile(dst, kOld);
    ASSERT_EQ(engine->call(cmd::compressionthreads, c.kind == Kind::Parallel ? 4 : 1), 0);
    ASSERT_EQ(engine->call(cmd::compressionlevel, 6), 0);
    engine->call(cmd::setfinished, 0);
    ASSERT_EQ(engine->call(compress ? cmd::compress : cmd::uncompress, src, dst), 0);
    if (c.end == End::Cancel || c.end == End::Refused) {
        waitprogress();
        engine->call(cmd::pause);
        ASSERT_EQ(engine->call(cmd::status), 1) << "the job ended before it could be paused";
        // While it runs, the job's file is the hidden one beside the
        // destination, which is untouched. It is made hidden, so the folder's
        // entry says so from the start.
        std::vector<std::string> aside = asidefiles(folder);
        ASSERT_EQ(aside.size(), 1u);
        DWORD listed = listedattributes(aside[0]);
        ASSERT_NE(listed, INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(listed & FILE_ATTRIBUTE_HIDDEN);
        EXPECT_EQ(exists(dst), c.existing);
        if (c.end == End::Cancel) {
            engine->call(cmd::cancel);
        } else {
            ASSERT_TRUE(SetFileAttributesA(dst.c_str(), FILE_ATTRIBUTE_READONLY));
            engine->call(cmd::resume);
        }
    }
    int32_t result = wait();
    int32_t readerror = engine->call(cmd::readerror);
    EXPECT_EQ(engine->call(cmd::jobcancelled), c.end == End::Cancel ? 1 : 0);
    EXPECT_TRUE(asidefiles(folder).empty()) << "a temporary file was left behind";

    int32_t expected = kelp::JOB_OK;
    if (c.end == End::DiskFull || c.end == End::Refused) expected = kelp::JOB_WRITE_FAILED;
    if (c.end == End::NoSource) expected = compress ? kelp::JOB_SRC_OPEN : kelp::JOB_BAD_GZIP;
    EXPECT_EQ(result, expected);
    EXPECT_EQ(readerror, c.end == End::Damaged ? 1 : 0);

    bool replaced = c.end == End::Success;
    if (c.existing && !replaced) {
        EXPECT_EQ(readfile(dst), kOld) << "the old file must stay as it was";
        SetFileAttributesA(dst.c_str(), FILE_ATTRIBUTE_NORMAL);
        return;
    }
    // Without an old file, the outcomes that always left one still do; the
    // failures leave nothing.
    bool left = replaced || c.end == End::Cancel || c.end == End::Damaged || (c.end == End::NoSource && compress);
    ASSERT_EQ(exists(dst), left);
    if (!left) return;
    // Hidden only while it was written aside.
    EXPECT_FALSE(GetFileAttributesA(dst.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    std::string out;
    if (compress) {
        Gunzipped back = gunzip(dst);
        EXPECT_TRUE(back.ok);
        out = back.data;
    } else {
        out = readfile(dst);
    }
    if (c.end == End::Success) EXPECT_TRUE(out == content());
    else if (c.end == End::NoSource) EXPECT_TRUE(out.empty());
    else EXPECT_TRUE(out.size() < content().size() && isprefix(out, content())) << out.size();
    SetFileAttributesA(dst.c_str(), FILE_ATTRIBUTE_NORMAL);
}

std::vector<AsideCase> asidecases() {
    std::vector<AsideCase> cases;
    for (Kind k : {Kind::Single, Kind::Parallel, Kind::Uncompress})
        for (bool existing : {false, true})
            for (End e : {End::Success, End::Cancel, End::Damaged, End::DiskFull, End::NoSource, End::Refused}) {
                if (e == End::Damaged && k != Kind::Uncompress) continue;
                if (e == End::Refused && !existing) continue;
                cases.push_back({k, existing, e});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ends, Aside, ::testing::ValuesIn(asidecases()),
                         [](const ::testing::TestParamInfo<AsideCase>& i) { return name(i.param); });

// An existing hidden or system file is refused, as creating over it is on
// Windows, and stays as it was.
TEST_F(EngineTest, HiddenOrSystemDestinationIsRefused) {
    std::string src = dir / "in.txt", gz = dir / "in.gz", dst = dir / "out.dat";
    writefile(src, "data");
    writefile(gz, gzipmember("data"));
    for (DWORD attribute : {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
        writefile(dst, kOld);
        ASSERT_TRUE(SetFileAttributesA(dst.c_str(), attribute));
        EXPECT_EQ(run(cmd::compress, src, dst), kelp::JOB_DST_GZOPEN);
        EXPECT_EQ(run(cmd::uncompress, gz, dst), kelp::JOB_DST_OPEN);
        EXPECT_EQ(GetFileAttributesA(dst.c_str()) & attribute, attribute);
        SetFileAttributesA(dst.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(readfile(dst), kOld);
        EXPECT_TRUE(asidefiles(dir.path()).empty());
    }
}

// NUL has nothing to replace: it is written directly, and nothing appears
// beside it.
TEST_F(EngineTest, NulIsWrittenDirectly) {
    std::string src = dir / "in.txt", gz = dir / "in.gz";
    writefile(src, makedata(300000, 1, 3));
    EXPECT_EQ(run(cmd::compress, src, "NUL"), 0);
    writefile(gz, gzipmember(readfile(src)));
    EXPECT_EQ(run(cmd::uncompress, gz, "NUL"), 0);
    EXPECT_EQ(engine->call(cmd::readerror), 0);
}

// The files of a folder, by name, with what they hold.
std::map<std::string, std::string> listing(const std::string& folder) {
    std::map<std::string, std::string> files;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return files;
    do {
        std::string name = fd.cFileName;
        if (name != "." && name != "..") files[name] = readfile(folder + name);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return files;
}

struct KillCase {
    const char* name;
    bool compress;
    int32_t threads;  // 1: the single stream; 4: the parallel writer or reader
};

// A process killed in the middle of a job leaves the destination's folder as
// it was: the old file, or none, and no temporary file. The child is this
// test program itself, started to run one job, pause it part-way and wait to
// be killed; the job's own temporary file goes with the process.
TEST_F(EngineTest, KilledProcessLeavesTheFolderAsItWas) {
    std::string src = dir / "in.txt", plain = dir / "in.gz", indexed = dir / "indexed.gz";
    writefile(src, content());
    writefile(plain, compressed());
    ASSERT_EQ(engine->call(cmd::compressionthreads, 4), 0);
    ASSERT_EQ(run(cmd::compress, src, indexed), 0);
    const KillCase cases[] = {{"single stream", true, 1},
                              {"parallel writer", true, 4},
                              {"single stream decoder", false, 1},
                              {"parallel reader", false, 4}};
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    int n = 0;
    for (const KillCase& c : cases) {
        for (bool existing : {true, false}) {
            std::string what = std::string(c.name) + (existing ? " over a file" : " to a new file");
            std::string folder = dir / ("out" + std::to_string(++n) + "\\"), dst = folder + "out.dat";
            CreateDirectoryA(folder.c_str(), nullptr);
            if (existing) writefile(dst, kOld);
            std::map<std::string, std::string> before = listing(folder);
            std::string event = "kelp-aside-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n);
            HANDLE paused = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
            ASSERT_TRUE(paused != nullptr);
            std::string from = c.compress ? src : c.threads == 1 ? plain : indexed;
            std::string job = std::string(c.compress ? "c" : "u") + std::to_string(c.threads) + "|" + from + "|" +
                              dst + "|" + event;
            std::string line = "\"" + std::string(self) + "\" --gtest_filter=AsideChild.RunsUntilKilled";
            SetEnvironmentVariableA("KELP_ASIDE_CHILD", job.c_str());
            STARTUPINFOA si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
            SetEnvironmentVariableA("KELP_ASIDE_CHILD", nullptr);
            // Killed once its job is paused part-way, with its output aside.
            HANDLE both[2] = {paused, pi.hProcess};
            DWORD woke = WaitForMultipleObjects(2, both, FALSE, 60000);
            bool aside = !asidefiles(folder).empty();
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, 10000);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            CloseHandle(paused);
            EXPECT_EQ(woke, WAIT_OBJECT_0) << what << ": the child's job never paused part-way";
            EXPECT_TRUE(aside) << what << ": no temporary file while the job ran";
            // The system removes the file as it closes the process's handles;
            // the folder is looked at again for a moment in case that lags.
            std::map<std::string, std::string> after = listing(folder);
            for (int i = 0; i < 100 && after != before; ++i) {
                Sleep(20);
                after = listing(folder);
            }
            EXPECT_TRUE(after == before) << what << ": " << after.size() << " files, " << before.size() << " before";
        }
    }
}

// The child side of the test above: does nothing unless started by it.
// Exits when its job ends before it is paused, which the parent sees.
TEST(AsideChild, RunsUntilKilled) {
    char line[4 * MAX_PATH];
    if (!GetEnvironmentVariableA("KELP_ASIDE_CHILD", line, sizeof line)) GTEST_SKIP();
    std::vector<std::string> part;
    std::string rest = line;
    for (size_t bar; (bar = rest.find('|')) != std::string::npos; rest = rest.substr(bar + 1))
        part.push_back(rest.substr(0, bar));
    part.push_back(rest);
    ASSERT_EQ(part.size(), 4u);
    EngineClient engine(programfolder() + "kelpgzip.dll");
    engine.call(cmd::compressionthreads, std::atoi(part[0].c_str() + 1));
    engine.call(cmd::compressionlevel, 9);
    engine.call(cmd::setfinished, 0);
    engine.call(part[0][0] == 'c' ? cmd::compress : cmd::uncompress, part[1], part[2]);
    while (engine.call(cmd::getporcentagem) == 0 && engine.call(cmd::status) == 1) {
    }
    engine.call(cmd::pause);
    Sleep(100);  // whatever was in hand is written; then one block per wait
    if (engine.call(cmd::status) != 1) return;
    HANDLE paused = OpenEventA(EVENT_MODIFY_STATE, FALSE, part[3].c_str());
    if (paused) SetEvent(paused);
    Sleep(60000);
}

} // namespace
