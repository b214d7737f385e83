// What Init loads: only a file that is byte for byte the embedded engine, in
// a folder that belongs to the user. Modules that are not the engine are
// planted where it is deployed (planted_module.dll leaves a marker beside
// itself when any process loads it), the program's own engine resource is
// changed in memory to stand for another build, and the folder is given to
// others or made a link.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "changedresource.h"
#include "host_fixture.h"

using kelp::UniqueHandle;
using kelp::ZipClass;

namespace {

const std::wstring kLoadFailed = L"error loading the dll";
const std::wstring kEntryMissing = L"error locating the interface1 function ";

const std::string& plantedbytes() {
    static const std::string bytes = readfile(programfolder() + "planted_module.dll");
    return bytes;
}

// Bytes appended to data so that the host's checksum of the whole is target:
// first enough to bring the first sum to the target's, then zeros, each of
// which adds the first sum to the second, until the second is reached. The
// loader ignores what follows a module's last section.
std::string forged(std::string data, int32_t target) {
    const uint32_t sum = static_cast<uint32_t>(ZipClass::Adler32(reinterpret_cast<const uint8_t*>(data.data()),
                                                                 data.size()));
    uint32_t s1 = sum & 0xFFFF, s2 = sum >> 16;
    const uint32_t t1 = static_cast<uint32_t>(target) & 0xFFFF, t2 = static_cast<uint32_t>(target) >> 16;
    auto add = [&](uint32_t b) {
        s1 += b;
        s2 += s1;
        if (s1 > kChecksumM1) s1 %= kChecksumM1;
        if (s2 > kChecksumM2) s2 %= kChecksumM2;
        data.push_back(static_cast<char>(b));
    };
    for (uint32_t need = (t1 + kChecksumM1 - s1 % kChecksumM1) % kChecksumM1; need > 0;) {
        const uint32_t b = need < 255 ? need : 255;
        add(b);
        need -= b;
    }
    for (uint32_t i = 0; i < 2 * kChecksumM2 && s2 != t2; ++i) add(0);
    return data;
}

int32_t enginesum() {
    return ZipClass::Adler32(reinterpret_cast<const uint8_t*>(enginebytes().data()), enginebytes().size());
}

// Another build of the engine: the same code, one letter of its DOS stub
// changed, which the loader never reads.
void otherbuild(char* bytes, size_t size) {
    const std::string stub = "This program cannot be run in DOS mode";
    char* at = std::search(bytes, bytes + (size < 1024 ? size : 1024), stub.begin(), stub.end());
    ASSERT_NE(at, bytes + (size < 1024 ? size : 1024));
    at[0] = 't';
}

std::string usersid() {
    HANDLE raw = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw);
    UniqueHandle token(raw);
    char info[512];
    DWORD n = 0;
    LPSTR text = nullptr;
    if (!GetTokenInformation(token.get(), TokenUser, info, sizeof info, &n) ||
        !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(info)->User.Sid, &text))
        return std::string();
    std::string sid = text;
    LocalFree(text);
    return sid;
}

// Gives everyone the right to add files to the folder, through its list of
// rights; false when the list does not take it.
bool openforeveryone(const std::string& folder) {
    BYTE world[SECURITY_MAX_SID_SIZE];
    DWORD worldsize = sizeof world;
    if (!CreateWellKnownSid(WinWorldSid, nullptr, world, &worldsize)) return false;
    PACL old = nullptr, merged = nullptr;
    PSECURITY_DESCRIPTOR had = nullptr;
    std::wstring path = widen(folder.substr(0, folder.size() - 1));
    bool ok = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old,
                                    nullptr, &had) == ERROR_SUCCESS;
    EXPLICIT_ACCESSW everyone{};
    everyone.grfAccessPermissions = FILE_ALL_ACCESS;
    everyone.grfAccessMode = GRANT_ACCESS;
    everyone.grfInheritance = NO_INHERITANCE;
    everyone.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    everyone.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    everyone.Trustee.ptstrName = reinterpret_cast<LPWSTR>(world);
    ok = ok && SetEntriesInAclW(1, &everyone, old, &merged) == ERROR_SUCCESS &&
         SetNamedSecurityInfoW(&path[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, merged,
                               nullptr) == ERROR_SUCCESS;
    LocalFree(merged);
    LocalFree(had);
    // Read back: the folder's rights as the system now reports them.
    PACL now = nullptr;
    PSECURITY_DESCRIPTOR got = nullptr;
    bool writable = false;
    if (ok && GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &now,
                                    nullptr, &got) == ERROR_SUCCESS && now) {
        for (DWORD i = 0; i < now->AceCount; ++i) {
            ACE_HEADER* h = nullptr;
            GetAce(now, i, reinterpret_cast<void**>(&h));
            ACCESS_ALLOWED_ACE* a = reinterpret_cast<ACCESS_ALLOWED_ACE*>(h);
            if (h->AceType == ACCESS_ALLOWED_ACE_TYPE && IsWellKnownSid(&a->SidStart, WinWorldSid) &&
                (a->Mask & FILE_ADD_FILE))
                writable = true;
        }
    }
    LocalFree(got);
    return writable;
}

// Whether done() turns true within a few seconds.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 100; ++i) {
        if (done()) return true;
        Sleep(50);
    }
    return done();
}

// Runs a program of the machine's own (Wine reaches the host system's
// programs by their Z: paths). Wine's handle of a host program may be
// signalled before the program has done its work: callers wait for what it
// does, not for its end.
void runsystem(std::wstring command) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// The path on the host system under Wine, or empty on Windows.
std::string unixpath(const std::string& path) {
    typedef char*(CDECL * UnixName)(const WCHAR*);
    UnixName name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!name) return std::string();
    char* got = name(widen(path).c_str());
    std::string s = got ? got : "";
    HeapFree(GetProcessHeap(), 0, got);
    return s;
}

// Makes link a junction to target: through the file system's own mount-point
// control, or, under Wine, which does not take it, as a symbolic link of the
// host system's, which Wine reports as a reparse point. False when neither
// gives a reparse point.
bool makejunction(const std::string& link, const std::string& target) {
    CreateDirectoryA(link.c_str(), nullptr);
    {
        UniqueHandle h(CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        std::wstring substitute = L"\\??\\" + widen(target);
        std::vector<char> buffer(16 * 1024);
        auto* data = reinterpret_cast<uint8_t*>(buffer.data());
        const WORD length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
        // REPARSE_DATA_BUFFER, mount point form: tag, length, reserved, then
        // the substitute and print names' offsets and lengths, then the names.
        *reinterpret_cast<DWORD*>(data) = IO_REPARSE_TAG_MOUNT_POINT;
        WORD* fields = reinterpret_cast<WORD*>(data + 8);
        fields[0] = 0;
        fields[1] = length;
        fields[2] = static_cast<WORD>(length + 2);
        fields[3] = 0;
        std::memcpy(data + 16, substitute.c_str(), length + 2);
        *reinterpret_cast<WORD*>(data + 16 + length + 2) = 0;
        const WORD datalength = static_cast<WORD>(8 + length + 2 + 2);
        *reinterpret_cast<WORD*>(data + 4) = datalength;
        DWORD got = 0;
        if (h) DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, data, datalength + 8, nullptr, 0, &got, nullptr);
    }
    auto reparse = [&] {
        DWORD a = GetFileAttributesA(link.c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    if (reparse()) return true;
    const std::string from = unixpath(target), to = unixpath(link);
    if (from.empty() || to.empty()) return false;
    RemoveDirectoryA(link.c_str());
    runsystem(L"Z:\\bin\\ln -s " + widen(from) + L" " + widen(to));
    return eventually(reparse);
}

// Makes another account the folder's owner: through the system's own call
// (which needs the right to restore files), or, under Wine, which keeps no
// owner of its own, by the host system's owner of the folder, which Wine
// reports. False when the owner stays the user.
bool giveaway(const std::string& folder) {
    std::wstring path = widen(folder.substr(0, folder.size() - 1));
    PSID other = nullptr;
    ConvertStringSidToSidW(L"S-1-5-7", &other);  // the anonymous logon
    SetNamedSecurityInfoW(&path[0], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, other, nullptr, nullptr, nullptr);
    LocalFree(other);
    auto owned = [&] {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        LPSTR text = nullptr;
        std::string sid;
        if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                  nullptr, &sd) == ERROR_SUCCESS && ConvertSidToStringSidA(owner, &text)) {
            sid = text;
            LocalFree(text);
        }
        LocalFree(sd);
        return sid == usersid();
    };
    if (!owned()) return true;
    const std::string unix = unixpath(folder);
    if (!unix.empty()) runsystem(L"Z:\\bin\\chown nobody " + widen(unix));
    return eventually([&] { return !owned(); });
}

// The module files found in folder that a planted module's load left.
std::vector<std::string> markers(const std::string& folder) {
    std::vector<std::string> found;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "*.loaded").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return found;
    do found.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    FindClose(h);
    return found;
}

// The whole file at a wide path.
std::string readwidefile(const std::wstring& path) {
    UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string data;
    char block[65536];
    DWORD got = 0;
    while (f && ReadFile(f.get(), block, sizeof block, &got, nullptr) && got > 0) data.append(block, got);
    return data;
}

class Trust : public Deploy {
public:
    void TearDown() override {
        // What the object loaded goes first; a module loaded without its
        // entry is then held by no one else.
        z.Deinit();
        for (const std::string& path : {file(), aside()})
            for (int i = 0; i < 8 && loaded(path); ++i) FreeLibrary(GetModuleHandleW(widen(path).c_str()));
        Deploy::TearDown();
    }

    // The second name, in the same folder: release and checksum.
    std::string aside() const {
        char hex[9];
        snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(enginesum()));
        std::string stem = KELP_MODULE_FILE;
        stem.resize(stem.rfind('.'));
        return folder() + stem + "-" KELPGZIP_VERSION "-" + hex + ".kelp";
    }

    // The engine is loaded from path, which holds its bytes; no planted
    // module ran; and a job runs.
    void expectloadedfrom(const std::string& path) {
        EXPECT_EQ(z.IsLoaded(), kelp::VB_TRUE);
        EXPECT_EQ(z.modulePath(), widen(path));
        EXPECT_EQ(readfile(path), enginebytes());
        EXPECT_TRUE(loaded(path));
        expectjob();
        expectboxes(shown->take(), {});
    }

    void expect5001() {
        bool raised = false;
        try {
            z.Init(kelp::VB_FALSE);
        } catch (const kelp::HostError& e) {
            raised = e.number == kelp::kUnexpectedError;
        }
        EXPECT_TRUE(raised);
        EXPECT_EQ(z.IsLoaded(), kelp::VB_FALSE);
        expectboxes(shown->take(), {});
    }
};

struct Planted {
    const char* name;
    std::function<std::string()> content;  // nullptr: a folder takes the file's name
    DWORD attributes;
    bool held;  // held open for reading by another party while Init runs
    DWORD share;
};

class PlantedFile : public Trust, public ::testing::WithParamInterface<Planted> {};

// Whatever is found in the engine's place, only the engine is loaded: a file
// that can be made the engine is, and one that cannot is left as it was,
// with the engine deployed under its second name.
TEST_P(PlantedFile, OnlyTheEngineIsLoaded) {
    const Planted& p = GetParam();
    std::string content;
    UniqueHandle held;
    if (p.content) {
        content = p.content();
        place(content, p.attributes);
        if (p.held) {
            held.reset(CreateFileA(file().c_str(), GENERIC_READ, p.share, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held);
        }
    } else {
        CreateDirectoryA(folder().c_str(), nullptr);
        CreateDirectoryA(file().c_str(), nullptr);
    }
    z.Init(kelp::VB_FALSE);
    const bool wentaside = z.modulePath() == widen(aside());
    if (p.held || !p.content) {
        EXPECT_TRUE(wentaside);
    }
    expectloadedfrom(wentaside ? aside() : file());
    EXPECT_EQ(markers(folder()), std::vector<std::string>());
    if (wentaside && p.content) {
        held.reset();
        EXPECT_EQ(readfile(file()), content);  // left alone
    }
    // The next control's Init finds the same and loads the same.
    ZipClass again;
    again.Init(kelp::VB_FALSE);
    EXPECT_EQ(again.IsLoaded(), kelp::VB_TRUE);
    EXPECT_EQ(readwidefile(again.modulePath()), enginebytes());
    again.Deinit();
    EXPECT_EQ(markers(folder()), std::vector<std::string>());
}

std::string garbage() { return std::string(5000, 'g'); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedFile,
    ::testing::Values(
        Planted{"ForgedChecksum", [] { return forged(plantedbytes(), enginesum()); }, FILE_ATTRIBUTE_NORMAL, false, 0},
        Planted{"ForgedChecksumHeld", [] { return forged(plantedbytes(), enginesum()); }, FILE_ATTRIBUTE_NORMAL, true,
                FILE_SHARE_READ},
        Planted{"OtherChecksumHeld", plantedbytes, FILE_ATTRIBUTE_NORMAL, true, FILE_SHARE_READ},
        Planted{"ReadOnly", plantedbytes, FILE_ATTRIBUTE_READONLY, false, 0},
        Planted{"Hidden", plantedbytes, FILE_ATTRIBUTE_HIDDEN, false, 0},
        Planted{"HiddenAndLongerThanTheEngine",
                [] { return plantedbytes() + std::string(enginebytes().size(), '\0'); }, FILE_ATTRIBUTE_HIDDEN, false,
                0},
        Planted{"TruncatedEngine", [] { return enginebytes().substr(0, enginebytes().size() / 2); },
                FILE_ATTRIBUTE_NORMAL, false, 0},
        Planted{"EngineThenMore", [] { return enginebytes() + plantedbytes(); }, FILE_ATTRIBUTE_NORMAL, false, 0},
        Planted{"EngineThenMoreHeld", [] { return enginebytes() + plantedbytes(); }, FILE_ATTRIBUTE_NORMAL, true,
                FILE_SHARE_READ},
        Planted{"GarbageLockedAgainstReading", garbage, FILE_ATTRIBUTE_NORMAL, true, 0},
        Planted{"ModuleWithoutEntryHeld",
                [] {
                    std::string s = enginebytes();
                    ChangedEngine::withoutentry(&s[0], s.size());
                    return s;
                },
                FILE_ATTRIBUTE_NORMAL, true, FILE_SHARE_READ},
        Planted{"FolderInItsPlace", nullptr, 0, false, 0}),
    [](const ::testing::TestParamInfo<Planted>& i) { return std::string(i.param.name); });

// Planted files under both names, held: no verified file can be had, so the
// call fails with 5001 and nothing is loaded.
TEST_F(Trust, BothNamesHeldRaise5001) {
    place(forged(plantedbytes(), enginesum()));
    writefile(aside(), forged(plantedbytes(), enginesum()));
    UniqueHandle first(CreateFileA(file().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    UniqueHandle second(
        CreateFileA(aside().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(first && second);
    expect5001();
    EXPECT_EQ(markers(folder()), std::vector<std::string>());
}

struct Refused {
    const char* name;
    void (*change)(char*, size_t);
    std::wstring box;
};

class RefusedEngine : public Trust, public ::testing::WithParamInterface<Refused> {};

// A verified file that the loader refuses, or that lacks interface1 (here
// the program's own resource changed so): Init shows the box and returns
// normally, the object stays not loaded, the bridge shows the same box
// without calling anything, and the next Init tries again, box included.
TEST_P(RefusedEngine, ShowsTheBoxOnEveryTry) {
    ChangedEngine changed(GetModuleHandleW(nullptr), GetParam().change);
    ASSERT_TRUE(changed.ok());
    z.Init(kelp::VB_FALSE);
    EXPECT_EQ(z.IsLoaded(), kelp::VB_FALSE);
    EXPECT_EQ(z.modulePath(), widen(file()));
    EXPECT_EQ(readfile(file()), changed.bytes());
    expectboxes(shown->take(), {GetParam().box});

    EXPECT_EQ(z.CallWindowLONG(kelp::cmd::setfinished, 7, 0, 0), 0);
    expectboxes(shown->take(), {GetParam().box});

    z.Init(kelp::VB_FALSE);
    EXPECT_EQ(z.IsLoaded(), kelp::VB_FALSE);
    expectboxes(shown->take(), {GetParam().box});
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedEngine,
                         ::testing::Values(Refused{"NotAModule", ChangedEngine::notamodule, kLoadFailed},
                                           Refused{"WithoutEntry", ChangedEngine::withoutentry, kEntryMissing}),
                         [](const ::testing::TestParamInfo<Refused>& i) { return std::string(i.param.name); });

// The one load failure shown as a real box: the same text and caption on
// screen, with only an OK button, and Init waits for it to be pressed.
TEST_F(Trust, LoadFailureShowsARealBox) {
    shown.reset();
    ChangedEngine changed(GetModuleHandleW(nullptr), ChangedEngine::notamodule);
    ASSERT_TRUE(changed.ok());
    z.Init(kelp::VB_FALSE);
    EXPECT_EQ(z.IsLoaded(), kelp::VB_FALSE);
    expectboxes(real.take(), {kLoadFailed});
}

// Run by TwoBuildsAtOnce in a process of its own: another build of the engine
// deployed and loaded from the same folder, held while the first process
// deploys its own, then a job.
TEST(OtherBuild, Child) {
    char ready[MAX_PATH] = {}, go[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("KELP_OTHER_BUILD_READY", ready, MAX_PATH) ||
        !GetEnvironmentVariableA("KELP_OTHER_BUILD_GO", go, MAX_PATH))
        GTEST_SKIP() << "started by TwoBuildsAtOnce";
    ChangedEngine changed(GetModuleHandleW(nullptr), otherbuild);
    ASSERT_TRUE(changed.ok());
    ShownBoxes shown;
    ZipClass z;
    z.Init(kelp::VB_FALSE);
    ASSERT_EQ(z.IsLoaded(), kelp::VB_TRUE);
    EXPECT_EQ(readwidefile(z.modulePath()), changed.bytes());
    UniqueHandle readyevent(OpenEventA(EVENT_MODIFY_STATE, FALSE, ready));
    UniqueHandle goevent(OpenEventA(SYNCHRONIZE, FALSE, go));
    ASSERT_TRUE(readyevent && goevent);
    SetEvent(readyevent.get());
    ASSERT_EQ(WaitForSingleObject(goevent.get(), 60000), WAIT_OBJECT_0);
    EXPECT_EQ(z.CallWindowLONG(kelp::cmd::compressionlevel, 10, 0, 0), 1);
    expectboxes(shown.take(), {});
    z.Deinit();
}

// Two processes with different builds of the engine at once, the other one
// first: each loads its own, and neither loads the other's.
TEST_F(Trust, TwoBuildsAtOnce) {
    const std::string tag = std::to_string(GetCurrentProcessId());
    const std::string readyname = "kelp-other-ready-" + tag, goname = "kelp-other-go-" + tag;
    UniqueHandle ready(CreateEventA(nullptr, TRUE, FALSE, readyname.c_str()));
    UniqueHandle go(CreateEventA(nullptr, TRUE, FALSE, goname.c_str()));
    SetEnvironmentVariableA("KELP_OTHER_BUILD_READY", readyname.c_str());
    SetEnvironmentVariableA("KELP_OTHER_BUILD_GO", goname.c_str());
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --gtest_filter=OtherBuild.Child";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("KELP_OTHER_BUILD_READY", nullptr);
    SetEnvironmentVariableA("KELP_OTHER_BUILD_GO", nullptr);
    ASSERT_TRUE(started);
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    HANDLE either[] = {ready.get(), process.get()};
    ASSERT_EQ(WaitForMultipleObjects(2, either, FALSE, 60000), WAIT_OBJECT_0) << "the other build did not load";

    z.Init(kelp::VB_FALSE);
    const bool wentaside = z.modulePath() == widen(aside());
    expectloadedfrom(wentaside ? aside() : file());

    SetEvent(go.get());
    ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);
}

// A folder in which everyone may add files is not used: the engine goes into
// the user's own folder inside it, named by the user's SID, which no one else
// may change; the module planted in the shared folder never runs.
TEST_F(Trust, FolderOthersCanChangeGivesWayToTheUsersOwn) {
    CreateDirectoryA(folder().c_str(), nullptr);
    writefile(file(), forged(plantedbytes(), enginesum()));
    if (!openforeveryone(folder())) GTEST_SKIP() << "the folder's rights cannot be widened here";
    z.Init(kelp::VB_FALSE);
    const std::string own = folder() + usersid() + "\\";
    expectloadedfrom(own + KELP_MODULE_FILE);
    EXPECT_EQ(markers(folder()), std::vector<std::string>());
    EXPECT_EQ(readfile(file()), forged(plantedbytes(), enginesum()));
    // The own folder was made for the user alone.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(own.substr(0, own.size() - 1).c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                    nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(dacl);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* h = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&h));
        ACCESS_ALLOWED_ACE* a = reinterpret_cast<ACCESS_ALLOWED_ACE*>(h);
        if (h->AceType == ACCESS_ALLOWED_ACE_TYPE && IsWellKnownSid(&a->SidStart, WinWorldSid)) {
            EXPECT_EQ(a->Mask & (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD), 0u);
        }
    }
    LocalFree(sd);
}

// The same when the folder belongs to another account.
TEST_F(Trust, FolderOfAnotherAccountGivesWayToTheUsersOwn) {
    CreateDirectoryA(folder().c_str(), nullptr);
    if (!giveaway(folder())) GTEST_SKIP() << "the folder cannot be given to another account here";
    z.Init(kelp::VB_FALSE);
    expectloadedfrom(folder() + usersid() + "\\" + KELP_MODULE_FILE);
}

// The user's own folder must be the user's too: one that others may change
// as well leaves nowhere to deploy, and the call fails with 5001.
TEST_F(Trust, OwnFolderOthersCanChangeRaises5001) {
    CreateDirectoryA(folder().c_str(), nullptr);
    const std::string own = folder() + usersid() + "\\";
    CreateDirectoryA(own.c_str(), nullptr);
    writefile(own + KELP_MODULE_FILE, forged(plantedbytes(), enginesum()));
    if (!openforeveryone(folder()) || !openforeveryone(own)) GTEST_SKIP() << "rights cannot be widened here";
    expect5001();
    EXPECT_EQ(markers(own), std::vector<std::string>());
}

// A junction in the folder's place, leading to a folder with a module in the
// engine's name: nothing there is loaded, and the call fails with 5001.
TEST_F(Trust, JunctionInTheFoldersPlaceRaises5001) {
    const std::string target = tmp / "elsewhere\\";
    CreateDirectoryA(target.c_str(), nullptr);
    writefile(target + KELP_MODULE_FILE, forged(plantedbytes(), enginesum()));
    if (!makejunction(folder().substr(0, folder().size() - 1), target.substr(0, target.size() - 1)))
        GTEST_SKIP() << "no junction can be made here";
    expect5001();
    EXPECT_EQ(markers(target), std::vector<std::string>());
    EXPECT_EQ(readfile(target + KELP_MODULE_FILE), forged(plantedbytes(), enginesum()));
    // The link goes, not what it leads to.
    RemoveDirectoryA(folder().substr(0, folder().size() - 1).c_str());
    DeleteFileA(folder().substr(0, folder().size() - 1).c_str());
}

} // namespace
