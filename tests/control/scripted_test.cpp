// The control's reading of a job, against an engine stand-in that scripts the
// job: the percentages each poll answers and the result the job ends with.
// The control loads only a file that is byte for byte its own engine, so the
// stand-in comes in the way the loader answers a module already loaded: this
// process loads it first from the deployed file's path and then moves the
// file aside; the control deploys its real engine there, verifies it, and its
// LoadLibrary of that path is answered with the module already loaded under
// that name, the stand-in.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <map>
#include <sstream>
#include <vector>

#include "control_client.h"
#include "files.h"
#include "raii.h"
#include "settings.h"
#include "tempfolder.h"

namespace {

typedef void (*NextJob)(const int* percents, int count, int result, int readerror);

std::string programfile(const char* name) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\') + 1) + name;
}

class ScriptedEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }

    void SetUp() override {
        std::string folder = dir / "KelpSoftware";
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        std::string file = folder + "\\" KELP_MODULE_FILE;
        writefile(file, readfile(programfile("standin_engine.dll")));
        standin.reset(LoadLibraryA(file.c_str()));
        ASSERT_TRUE(standin);
        ASSERT_TRUE(MoveFileA(file.c_str(), (file + ".standin").c_str()));
        nextjob = reinterpret_cast<NextJob>(GetProcAddress(standin.get(), "standin_nextjob"));
        ASSERT_TRUE(nextjob);
        writefile(dir / "in.txt", "content");
    }

    // Runs one waiting job with the script and returns its events.
    std::vector<std::wstring> job(Control& c, const std::vector<int>& percents, int result, int readerror = 0) {
        nextjob(percents.data(), static_cast<int>(percents.size()), result, readerror);
        c.sink.events.clear();
        c.wait(true);
        EXPECT_EQ(c.compress(dir / "in.txt", dir / "out.gz"), S_OK);
        return c.sink.events;
    }

    ScratchDir dir{"scripted"};
    TempFolderAt at{dir.path()};
    kelp::UniqueModule standin;
    NextJob nextjob = nullptr;
};

// Every number a job can end with reaches ErrorCode with its message and
// stays for GetLastError; one the table does not know is reported as 255.
TEST_F(ScriptedEngine, JobResultsReachErrorCode) {
    const struct {
        int result, readerror, reported;
        const wchar_t* message;
    } cases[] = {
        {7, 0, 7, L"Error opening input file"},
        {8, 0, 8, L"Error opening output file"},
        {10, 0, 10, L"Error opening gzip file for write"},
        {11, 0, 11, L"Error opening output file for write"},
        {15, 0, 15, L"Error reading input file"},
        {16, 0, 16, L"Error writing output file"},
        {0, 1, 14, L"Data error , CRC32 don't match"},
        {15, 1, 15, L"Error reading input file"},  // a job's own failure outranks a data error
        {42, 0, 255, L"Unexpected error"},
        {-1, 0, 255, L"Unexpected error"},
        {255, 0, 255, L"Unexpected error"},
    };
    Control c;
    for (const auto& k : cases) {
        std::wstring error = L"ErrorCode " + std::to_wstring(k.reported) + L" " + k.message;
        EXPECT_EQ(job(c, {}, k.result, k.readerror),
                  (std::vector<std::wstring>{L"Progress 0", error, L"Progress 100", L"Finished"}))
            << k.result;
        EXPECT_EQ(c.lasterror(), k.reported) << k.result;
    }
}

// The reference's table of errors: number and text of each row of its
// "## Errors" section, up to its next heading.
std::map<int, std::wstring> referenceerrors() {
    std::string text = readfile(KELP_REFERENCE);
    std::map<int, std::wstring> rows;
    size_t at = text.find("\n## Errors\n");
    if (at == std::string::npos) return rows;
    size_t end = text.find("\n#", at + 1);
    std::istringstream lines(text.substr(at, end - at));
    for (std::string line; std::getline(lines, line);) {
        // | N | `text` | ...
        if (line.size() < 4 || line[0] != '|' || !std::isdigit(static_cast<unsigned char>(line[2]))) continue;
        size_t open = line.find(" | `"), close = line.find("` |", open + 4);
        if (open == std::string::npos || close == std::string::npos) continue;
        rows[std::stoi(line.substr(2))] = widen(line.substr(open + 4, close - open - 4));
    }
    return rows;
}

// The error table in the reference is the control's: every number it lists
// reaches ErrorCode with the reference's text, character for character,
// and every other number of a job's result is reported as 255.
TEST_F(ScriptedEngine, ErrorTableIsTheReferences) {
    std::map<int, std::wstring> rows = referenceerrors();
    ASSERT_GT(rows.size(), 20u);
    ASSERT_EQ(rows.count(255), 1u);
    Control c;
    for (int n = 0; n <= 40; ++n) {
        auto row = rows.find(n);
        std::wstring error = row != rows.end() ? L"ErrorCode " + std::to_wstring(n) + L" " + row->second
                                               : L"ErrorCode 255 " + rows[255];
        EXPECT_EQ(job(c, {}, n), (std::vector<std::wstring>{L"Progress 0", error, L"Progress 100", L"Finished"}))
            << n;
    }
}

// A poll raises Progress only for a percentage that differs from the last one
// polled, comparing the engine's own values, and shows it as at most 98. The
// last percentage outlives its job: a new job that starts at the same value
// raises nothing for it.
TEST_F(ScriptedEngine, ProgressFollowsTheRawPercentage) {
    const std::wstring kEnd[] = {L"ErrorCode 0 No error", L"Progress 100", L"Finished"};
    auto events = [&](std::vector<std::wstring> running) {
        std::vector<std::wstring> all{L"Progress 0"};
        all.insert(all.end(), running.begin(), running.end());
        all.insert(all.end(), std::begin(kEnd), std::end(kEnd));
        return all;
    };
    Control c;
    EXPECT_EQ(job(c, {97, 99, 100}, 0), events({L"Progress 97", L"Progress 98", L"Progress 98"}));
    EXPECT_EQ(job(c, {40, 40, 41}, 0), events({L"Progress 40", L"Progress 41"}));
    EXPECT_EQ(job(c, {41, 50}, 0), events({L"Progress 50"}));
    EXPECT_EQ(job(c, {50}, 0), events({}));
}

} // namespace
