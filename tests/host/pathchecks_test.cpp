// The four path checks over one table, each row run against the same small
// folder; after every row the folder must be exactly as it was (no file
// changed, touched, left behind or created).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host_fixture.h"

using kelp::UniqueHandle;
using kelp::ZipClass;

namespace {

// Selects the ZipClass method a row calls, through the switch in Answer. A new value needs its own
// case there: without one, got stays 0 and a row expecting false could pass with nothing checked.
enum class Check { Equality, Empty, Input, Output };

// Rows fill the fields by position, so their order matters. The name becomes the last part of the
// test's name, as in Cases/PathChecks.Answer/InputFile, and GoogleTest needs it unique and free of
// blanks and punctuation.
struct PathCase {
    const char* name;
    Check check;
    // Equality rows alone use b; the others leave it empty.
    std::wstring a, b;  // a leading '@' stands for the test's folder
    bool expected;
};

struct Entry {
    DWORD attributes;
    FILETIME written;
    std::string content;
    // Comparing two snapshot maps with == needs this for the values; the names are compared as the
    // maps' keys.
    bool operator==(const Entry& o) const {
        return attributes == o.attributes && written == o.written && content == o.content;
    }
};

class PathChecks : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override {
        writefile(dir / "data.txt", makedata(1000));
        writefile(dir / "empty.txt", "");
        writefile(dir / "readonly.txt", "read only");
        SetFileAttributesA((dir / "readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
        // The folder must exist before inner.txt can be written into it.
        CreateDirectoryA((dir / "sub").c_str(), nullptr);
        writefile(dir / "sub\\inner.txt", "inner");
        writefile(dir / "exclusive.txt", "exclusive");
        writefile(dir / "hidden.txt", "hidden");
        writefile(dir / "system.txt", "system");
        // Done before the first snapshot, so the times these files end up with are the ones
        // compared. The folder sub is not listed, as snapshot ignores folder times.
        for (const char* f : {"data.txt", "empty.txt", "readonly.txt", "sub\\inner.txt", "exclusive.txt", "hidden.txt",
                              "system.txt"})
            makeold(dir / f);
        SetFileAttributesA((dir / "hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
        SetFileAttributesA((dir / "system.txt").c_str(), FILE_ATTRIBUTE_SYSTEM);
        // Held exclusively by another party.
        exclusive = UniqueHandle(
            CreateFileA((dir / "exclusive.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        // Taken last, once the attributes are set and the exclusive handle is open. With share
        // mode 0 nobody else can open exclusive.txt, so its content cannot be read here or in
        // TearDown; its attributes and write time are still compared. The handle has to stay open
        // until TearDown for both snapshots to meet the same lock.
        before = snapshot();
    }
    // Runs after a failed answer too, while dir and the exclusive handle still exist.
    void TearDown() override { EXPECT_TRUE(snapshot() == before) << "the folder changed"; }

    // Keys are paths relative to the folder, such as "data.txt" or "sub\inner.txt", so a created
    // or deleted file shows up as an extra or missing key.
    std::map<std::string, Entry> snapshot() {
        std::map<std::string, Entry> m;
        // Two fixed passes, not a recursion: a file in any deeper folder would go unnoticed.
        for (const std::string& sub : {std::string(), std::string("sub\\")}) {
            WIN32_FIND_DATAA fd;
            // The pattern also returns hidden and system files, and the "." and ".." entries,
            // which are recorded as folders.
            HANDLE h = FindFirstFileA((dir / (sub + "*")).c_str(), &fd);
            if (h == INVALID_HANDLE_VALUE) continue;
            do {
                std::string name = sub + fd.cFileName;
                bool folder = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
                // A folder's write time moves when a file in it is created or deleted, so it is
                // stored as zero. A check may therefore create a file and remove it again, as long
                // as nothing remains.
                m[name] = Entry{fd.dwFileAttributes, folder ? FILETIME{} : fd.ftLastWriteTime,
                                folder ? std::string() : readfile(dir / name)};
            } while (FindNextFileA(h, &fd));
            FindClose(h);
        }
        return m;
    }
    // "@sub\new.gz" becomes the folder's path followed by "sub\new.gz". No separator is added, so
    // dir.path() must end with one. Other strings pass unchanged: "COM1" stays a bare device name
    // and an empty path stays empty.
    std::wstring at(const std::wstring& p) const { return !p.empty() && p[0] == L'@' ? widen(dir.path()) + p.substr(1) : p; }

    ScratchDir dir{"paths"};
    // Declared after dir, so it is destroyed first and the file is released before dir goes.
    UniqueHandle exclusive;
    std::map<std::string, Entry> before;
};

TEST_P(PathChecks, Answer) {
    const PathCase& c = GetParam();
    ZipClass z;
    kelp::VBool got = 0;
    switch (c.check) {
    case Check::Equality: got = z.CheckForEquality(at(c.a), at(c.b)); break;
    case Check::Empty: got = z.CheckForEmpty(at(c.a)); break;
    case Check::Input: got = z.CheckInputFile(at(c.a)); break;
    case Check::Output: got = z.CheckOuPutFile(at(c.a)); break;
    }
    // Compares the exact VBool value, so a merely nonzero answer does not count as true.
    EXPECT_EQ(got, kelp::vb(c.expected));
}

// A row passes only if both the answer and the folder are right: OutputNewFile expects true, yet
// fails in TearDown if new.gz is left behind. The names missing.txt, nofolder and new.gz must stay
// out of SetUp, since their rows depend on their absence.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathChecks,
    ::testing::Values(
        PathCase{"EqualIgnoringCase", Check::Equality, L"C:\\Data\\a.txt", L"c:\\DATA\\A.TXT", true},
        PathCase{"EqualIgnoringCaseOutsideAscii", Check::Equality, L"C:\\caf\u00e9.txt", L"C:\\CAF\u00c9.TXT", true},
        PathCase{"DotPartNotResolved", Check::Equality, L"C:\\Data\\a.txt", L"C:\\Data\\.\\a.txt", false},
        PathCase{"ShortFormNotResolved", Check::Equality, L"C:\\Program Files\\a.txt", L"C:\\PROGRA~1\\a.txt", false},
        PathCase{"SeparatorsNotResolved", Check::Equality, L"C:\\Data\\a.txt", L"C:/Data/a.txt", false},
        PathCase{"BlanksNotTrimmed", Check::Equality, L"a.txt ", L"a.txt", false},
        PathCase{"EmptyString", Check::Empty, L"", L"", true},
        PathCase{"OneBlankIsNotEmpty", Check::Empty, L" ", L"", false},
        PathCase{"InputFile", Check::Input, L"@data.txt", L"", true},
        PathCase{"InputEmptyFile", Check::Input, L"@empty.txt", L"", true},
        PathCase{"InputReadOnlyFile", Check::Input, L"@readonly.txt", L"", true},
        PathCase{"InputHeldExclusively", Check::Input, L"@exclusive.txt", L"", false},
        PathCase{"InputFolder", Check::Input, L"@sub", L"", false},
        PathCase{"InputMissing", Check::Input, L"@missing.txt", L"", false},
        PathCase{"InputInMissingFolder", Check::Input, L"@nofolder\\a.txt", L"", false},
        PathCase{"InputEmptyPath", Check::Input, L"", L"", false},
        PathCase{"OutputNewFile", Check::Output, L"@new.gz", L"", true},
        PathCase{"OutputNewFileInSubfolder", Check::Output, L"@sub\\new.gz", L"", true},
        PathCase{"OutputInMissingFolder", Check::Output, L"@nofolder\\new.gz", L"", false},
        PathCase{"OutputExistingFileKept", Check::Output, L"@data.txt", L"", true},
        PathCase{"OutputExistingEmptyFileKept", Check::Output, L"@empty.txt", L"", true},
        PathCase{"OutputExistingFileOtherCase", Check::Output, L"@DATA.TXT", L"", true},
        PathCase{"OutputReadOnlyFile", Check::Output, L"@readonly.txt", L"", false},
        PathCase{"OutputHeldExclusively", Check::Output, L"@exclusive.txt", L"", false},
        PathCase{"OutputFolder", Check::Output, L"@sub", L"", false},
        PathCase{"OutputEmptyPath", Check::Output, L"", L"", false},
        // Windows refuses to recreate a hidden or system file as a plain one.
        PathCase{"OutputHiddenFile", Check::Output, L"@hidden.txt", L"", false},
        PathCase{"OutputSystemFile", Check::Output, L"@system.txt", L"", false},
        PathCase{"InputHiddenFile", Check::Input, L"@hidden.txt", L"", true},
        // Devices: a job's read from them may never end, and only the null
        // device takes any output and lets the job finish.
        PathCase{"InputSerialDevice", Check::Input, L"COM1", L"", false},
        PathCase{"InputAuxDevice", Check::Input, L"AUX", L"", false},
        PathCase{"InputConsole", Check::Input, L"CON", L"", false},
        PathCase{"InputNullDevice", Check::Input, L"NUL", L"", false},
        PathCase{"InputDeviceInAFolder", Check::Input, L"@COM1", L"", false},
        PathCase{"OutputSerialDevice", Check::Output, L"COM1", L"", false},
        PathCase{"OutputAuxDevice", Check::Output, L"aux", L"", false},
        PathCase{"OutputConsole", Check::Output, L"CON", L"", false},
        PathCase{"OutputNullDevice", Check::Output, L"NUL", L"", true},
        PathCase{"OutputNullDeviceLowerCase", Check::Output, L"nul", L"", true},
        PathCase{"OutputNullDeviceInAFolder", Check::Output, L"@NUL", L"", true},
        PathCase{"OutputNullDeviceNamespace", Check::Output, L"\\\\.\\NUL", L"", true}),
    [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

} // namespace
