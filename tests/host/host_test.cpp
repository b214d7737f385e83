// Deployment and loading: the temporary folder, the folder and file helpers,
// and Init/Deinit against a temporary folder of the test's own, with the real
// resource, the real loader and real message boxes.
#include <gtest/gtest.h>

#include "settings.h"

#include <functional>
#include <memory>
#include <string>

#include "host_fixture.h"

namespace cmd = kelp::cmd;

using kelp::UniqueHandle;
using kelp::ZipClass;

namespace {

const std::wstring kLoadFailed = L"error loading the dll";
const std::wstring kEntryMissing = L"error locating the interface1 function ";
const std::wstring kUnexpected =
    std::wstring(L"Unexpected error , please contact the developer ") + kelp::SupportContactAddress;

// Opens a file so that it can be read but neither deleted nor written while
// the handle lives.
UniqueHandle holdopen(const std::string& path) {
    return UniqueHandle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

TEST(TempPath, EndsInOneBackslash) {
    ScratchDir dir{"tmppath"};
    std::string bare = dir.path().substr(0, dir.path().size() - 1);
    for (const std::string& value : {bare, dir.path()}) {
        TempFolder tmp(value);
        EXPECT_EQ(ZipClass().GetTempPathString(), widen(dir.path())) << value;
    }
}

TEST(Folders, CreateNewDirectoryMakesEveryLevel) {
    ScratchDir dir{"mkdir"};
    writefile(dir / "file.txt", "x");
    struct Case {
        std::string path;
        bool expected;
        std::string mustexist;
    } cases[] = {{dir / "A\\B\\", true, dir / "A\\B"},
                 {dir / "C\\D", true, dir / "C\\D"},
                 {dir / "A\\B\\", true, dir / "A\\B"},  // exists already
                 {dir.path(), true, dir.path()},
                 {dir / "file.txt", false, ""},
                 {dir / "file.txt\\E\\", false, ""}};
    ZipClass z;
    for (const Case& c : cases) {
        EXPECT_EQ(z.CreateNewDirectory(widen(c.path)), kelp::vb(c.expected)) << c.path;
        if (!c.mustexist.empty()) {
            EXPECT_TRUE(GetFileAttributesA(c.mustexist.c_str()) & FILE_ATTRIBUTE_DIRECTORY) << c.mustexist;
        }
    }
}

TEST(Files, ExtractResWritesTheEngineBytes) {
    ScratchDir dir{"extract"};
    ZipClass z;
    z.ExtractRes(widen(dir / "new.kelp"), kelp::kEngineResourceId);
    EXPECT_EQ(readfile(dir / "new.kelp"), enginebytes());

    // An existing file is written from offset 0 and not shortened.
    std::string tail(100, 'x');
    writefile(dir / "long.kelp", std::string(enginebytes().size(), 'y') + tail);
    z.ExtractRes(widen(dir / "long.kelp"), kelp::kEngineResourceId);
    EXPECT_EQ(readfile(dir / "long.kelp"), enginebytes() + tail);

    // Failures are swallowed, and a missing resource creates no file.
    z.ExtractRes(widen(dir / "none.kelp"), 2);
    EXPECT_FALSE(exists(dir / "none.kelp"));
    z.ExtractRes(widen(dir / "nofolder\\x.kelp"), kelp::kEngineResourceId);
    EXPECT_FALSE(exists(dir / "nofolder"));
}

TEST(Files, KelpKillDeletesAndSwallows) {
    ScratchDir dir{"kill"};
    ZipClass z;
    writefile(dir / "a.kelp", "a");
    z.KelpKill(widen(dir / "a.kelp"));
    EXPECT_FALSE(exists(dir / "a.kelp"));
    z.KelpKill(widen(dir / "a.kelp"));
    writefile(dir / "held.kelp", "h");
    UniqueHandle held = holdopen(dir / "held.kelp");
    z.KelpKill(widen(dir / "held.kelp"));
    EXPECT_TRUE(exists(dir / "held.kelp"));
}

TEST_F(Deploy, FirstUseCreatesFolderAndFile) {
    ASSERT_FALSE(exists(folder()));
    z.Init(kelp::VB_FALSE);
    EXPECT_EQ(z.modulePath(), widen(tmp.path() + "KelpSoftware\\" KELP_MODULE_FILE));
    expectengine();
    expectboxes(shown->take(), {});
}

TEST_F(Deploy, GoodFileIsNotRewritten) {
    place(enginebytes());
    FILETIME old = makeold(file());
    z.Init(kelp::VB_FALSE);
    expectengine();
    EXPECT_TRUE(writetime(file()) == old);
    expectboxes(shown->take(), {});
}

struct BadFile {
    const char* name;
    std::function<std::string(std::string)> make;
    DWORD attributes;
};

class DeployBadFile : public Deploy, public ::testing::WithParamInterface<BadFile> {};

// A file that differs from the resource, and a good file that the listing does
// not see (hidden or system), are written again from the resource.
TEST_P(DeployBadFile, IsRewritten) {
    place(GetParam().make(enginebytes()), GetParam().attributes);
    FILETIME old = makeold(file());
    z.Init(kelp::VB_FALSE);
    expectengine();
    EXPECT_FALSE(writetime(file()) == old);
    expectboxes(shown->take(), {});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeployBadFile,
    ::testing::Values(BadFile{"OneByteChanged", [](std::string s) { s[s.size() / 2] ^= 0x01; return s; },
                              FILE_ATTRIBUTE_NORMAL},
                      BadFile{"CutShort", [](std::string s) { return s.substr(0, s.size() - 512); },
                              FILE_ATTRIBUTE_NORMAL},
                      BadFile{"LongerByOneByte", [](std::string s) { return s + '\0'; }, FILE_ATTRIBUTE_NORMAL},
                      BadFile{"Empty", [](std::string) { return std::string(); }, FILE_ATTRIBUTE_NORMAL},
                      BadFile{"HiddenGoodCopy", [](std::string s) { return s; }, FILE_ATTRIBUTE_HIDDEN},
                      BadFile{"SystemGoodCopy", [](std::string s) { return s; }, FILE_ATTRIBUTE_SYSTEM}),
    [](const ::testing::TestParamInfo<BadFile>& i) { return std::string(i.param.name); });

// A loaded object ignores an unforced Init: pointed at another temporary
// folder it deploys nothing there. A forced one deploys again.
TEST_F(Deploy, UnforcedInitOnLoadedObjectDoesNothing) {
    z.Init(kelp::VB_FALSE);
    ASSERT_EQ(z.IsLoaded(), kelp::VB_TRUE);
    std::wstring first = z.modulePath();
    {
        TempFolder other;
        z.Init(kelp::VB_FALSE);
        EXPECT_EQ(z.modulePath(), first);
        EXPECT_FALSE(exists(other / "KelpSoftware"));
    }
    expectboxes(shown->take(), {});
}

// A forced Init on a good file leaves it alone but takes one more loader
// reference, which a single Deinit does not release.
TEST_F(Deploy, ForcedInitReloadsWithoutRewriting) {
    z.Init(kelp::VB_FALSE);
    FILETIME old = makeold(file());
    z.Init(kelp::VB_TRUE);
    expectengine();
    EXPECT_TRUE(writetime(file()) == old);
    z.Deinit();
    HMODULE still = GetModuleHandleW(widen(file()).c_str());
    EXPECT_TRUE(still);
    if (still) FreeLibrary(still);
    EXPECT_FALSE(loaded(file()));
    expectboxes(shown->take(), {});
}

TEST_F(Deploy, DeinitReleasesAndKeepsTheFile) {
    ZipClass never;
    never.Deinit();
    EXPECT_EQ(never.IsLoaded(), kelp::VB_FALSE);

    z.Init(kelp::VB_FALSE);
    z.Deinit();
    EXPECT_EQ(z.IsLoaded(), kelp::VB_FALSE);
    EXPECT_FALSE(loaded(file()));
    EXPECT_EQ(readfile(file()), enginebytes());
    expectboxes(shown->take(), {});
    // The released module is forgotten: the bridge reports it instead of
    // calling into freed code.
    EXPECT_EQ(z.CallWindowLONG(cmd::status, 0, 0, 0), 0);
    expectboxes(shown->take(), {kLoadFailed});
}

std::string garbage() { return std::string(5000, 'g'); }

struct Unprepared {
    const char* name;
    const char* tmpvalue;  // nullptr: the test's own folder
    std::function<UniqueHandle(Deploy&)> setup;
};

class DeployUnprepared : public Deploy, public ::testing::WithParamInterface<Unprepared> {};

// When the module file cannot be prepared the caller gets error 5001 with the
// support address, no message box shows, and a file that is there is left.
TEST_P(DeployUnprepared, Raises5001) {
    if (GetParam().tmpvalue) SetEnvironmentVariableA("TMP", GetParam().tmpvalue);
    UniqueHandle held = GetParam().setup(*this);
    bool raised = false;
    try {
        z.Init(kelp::VB_FALSE);
    } catch (const kelp::HostError& e) {
        raised = true;
        EXPECT_EQ(e.number, kelp::kUnexpectedError);
        EXPECT_EQ(e.description, kUnexpected);
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(z.IsLoaded(), kelp::VB_FALSE);
    EXPECT_FALSE(z.modulePath().empty());
    expectboxes(shown->take(), {});
    held.reset();
    if (!GetParam().tmpvalue && exists(file())) {
        EXPECT_EQ(readfile(file()), garbage());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeployUnprepared,
    ::testing::Values(
        Unprepared{"FolderNameTakenByAFile", nullptr,
                   [](Deploy& d) {
                       writefile(d.folder().substr(0, d.folder().size() - 1), "not a folder");
                       return UniqueHandle();
                   }},
        Unprepared{"TempFolderOnMissingDrive", "Q:\\nowhere\\", [](Deploy&) { return UniqueHandle(); }}),
    [](const ::testing::TestParamInfo<Unprepared>& i) { return std::string(i.param.name); });

// The host's boxes are modal for the application that makes the call: owned
// by the calling thread's active window, which is disabled while the box
// shows, or task-modal without one, which disables every other top-level
// window of the thread. Through the seam and on screen.
TEST(MessageBoxes, OwnedByTheActiveWindowOrTaskModal) {
    testdesktop();
    for (bool active : {true, false}) {
        HWND window = CreateWindowExW(0, L"STATIC", L"host form", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                      nullptr, nullptr, nullptr);
        ASSERT_TRUE(window);
        if (active) {
            ShowWindow(window, SW_SHOW);
            SetActiveWindow(window);
            ASSERT_EQ(GetActiveWindow(), window);
        }
        ASSERT_EQ(GetActiveWindow() == window, active);
        ZipClass z;  // nothing loaded: the bridge shows its box
        {
            ShownBoxes shown;
            EXPECT_EQ(z.CallWindowLONG(cmd::status, 0, 0, 0), 0);
            std::vector<SeenBox> seen = shown.take();
            expectboxes(seen, {kLoadFailed});
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].owner, active ? window : nullptr);
        }
        {
            BoxWatcher real{testdesktop()};
            EXPECT_EQ(z.CallWindowLONG(cmd::status, 0, 0, 0), 0);
            std::vector<SeenBox> seen = real.take();
            expectboxes(seen, {kLoadFailed});
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].owner, active ? window : nullptr) << active;
            EXPECT_EQ(seen[0].enabledsiblings, 0) << active;
        }
        EXPECT_TRUE(IsWindowEnabled(window));  // given back when the box has gone
        DestroyWindow(window);
    }
}

// A temporary folder whose name the ANSI code page cannot carry: the engine
// is deployed there, verified and loaded all the same.
TEST(WideDeployment, TemporaryFolderOutsideTheCodePage) {
    ScratchDir base{"widetmp"};
    std::wstring tmp = widen(base.path()) + L"\x0444\x0430\x0439\x043b \x65e5\x672c \xd83d\xde00\\";
    ASSERT_TRUE(CreateDirectoryW(tmp.c_str(), nullptr));
    {
        TempFolderAt at(tmp);
        ShownBoxes shown;
        ZipClass z;
        EXPECT_EQ(z.GetTempPathString(), tmp);
        z.Init(kelp::VB_FALSE);
        EXPECT_EQ(z.IsLoaded(), kelp::VB_TRUE);
        EXPECT_EQ(z.modulePath(), tmp + L"KelpSoftware\\" + kelp::kModuleFileName);
        EXPECT_TRUE(GetModuleHandleW(z.modulePath().c_str()));
        EXPECT_EQ(z.CallWindowLONG(cmd::compressionlevel, 10, 0, 0), 1);  // the engine itself answers
        // A second object finds the file good and does not rewrite it.
        WIN32_FILE_ATTRIBUTE_DATA before{}, after{};
        GetFileAttributesExW(z.modulePath().c_str(), GetFileExInfoStandard, &before);
        ZipClass again;
        again.Init(kelp::VB_FALSE);
        EXPECT_EQ(again.IsLoaded(), kelp::VB_TRUE);
        GetFileAttributesExW(z.modulePath().c_str(), GetFileExInfoStandard, &after);
        EXPECT_EQ(CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime), 0);
        again.Deinit();
        z.Deinit();
        expectboxes(shown.take(), {});
    }
    std::wstring module = tmp + L"KelpSoftware\\" + kelp::kModuleFileName;
    DeleteFileW(module.c_str());
    RemoveDirectoryW((tmp + L"KelpSoftware").c_str());
    RemoveDirectoryW(tmp.c_str());
}

} // namespace
