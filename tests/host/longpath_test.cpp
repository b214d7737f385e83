// The long form of a path over one table: relative, "..", drive-relative,
// forward slashes, network and already-extended paths, on both sides of the
// MAX_PATH limit. The full path is what GetFullPathNameW makes of the text;
// the current folder is set to one of known length for the table.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "zipclass.h"

namespace {

const std::wstring kBase = L"C:\\windows\\";  // the current folder while the table runs

// A name of n characters.
std::wstring name(size_t n) { return std::wstring(n, L'n'); }

// A name that makes kBase + it exactly n characters long.
std::wstring upto(size_t n) { return name(n - kBase.size()); }

struct LongCase {
    const char* label;
    std::wstring given, expected;
};

class LongPathForm : public ::testing::TestWithParam<LongCase> {
protected:
    static void SetUpTestSuite() {
        GetCurrentDirectoryW(MAX_PATH, saved);
        ASSERT_TRUE(SetCurrentDirectoryW(kBase.c_str()));
    }
    static void TearDownTestSuite() { SetCurrentDirectoryW(saved); }
    static wchar_t saved[MAX_PATH];
};
wchar_t LongPathForm::saved[MAX_PATH];

TEST_P(LongPathForm, Answer) {
    const LongCase& c = GetParam();
    std::wstring got = kelp::LongPathForm(c.given);
    EXPECT_EQ(got, c.expected) << got.size() << " characters";
}

const std::wstring kLong = name(300);

INSTANTIATE_TEST_SUITE_P(
    Cases, LongPathForm,
    ::testing::Values(
        LongCase{"Empty", L"", L""},
        LongCase{"ShortAbsoluteAsGiven", L"C:\\data\\a.txt", L"C:\\data\\a.txt"},
        LongCase{"ShortRelativeAsGiven", L"a.txt", L"a.txt"},
        LongCase{"ShortDotsAsGiven", L"C:\\data\\..\\a.txt", L"C:\\data\\..\\a.txt"},
        LongCase{"ShortNetworkAsGiven", L"\\\\server\\share\\a.txt", L"\\\\server\\share\\a.txt"},
        LongCase{"JustBelowTheLimit", kBase + upto(MAX_PATH - 1), kBase + upto(MAX_PATH - 1)},
        LongCase{"AtTheLimit", kBase + upto(MAX_PATH), L"\\\\?\\" + kBase + upto(MAX_PATH)},
        LongCase{"RelativeBelowItsFullFormAtTheLimit", upto(MAX_PATH), L"\\\\?\\" + kBase + upto(MAX_PATH)},
        LongCase{"RelativeLong", L"sub\\" + kLong, L"\\\\?\\" + kBase + L"sub\\" + kLong},
        LongCase{"DotsResolved", L"C:\\data\\.\\x\\..\\" + kLong, L"\\\\?\\C:\\data\\" + kLong},
        LongCase{"ParentOfTheCurrentFolder", L"..\\" + kLong, L"\\\\?\\C:\\" + kLong},
        LongCase{"DriveRelative", L"C:" + kLong, L"\\\\?\\" + kBase + kLong},
        LongCase{"RootedWithoutDrive", L"\\" + kLong, L"\\\\?\\C:\\" + kLong},
        LongCase{"ForwardSlashes", L"C:/data/" + kLong, L"\\\\?\\C:\\data\\" + kLong},
        LongCase{"Network", L"\\\\server\\share\\" + kLong, L"\\\\?\\UNC\\server\\share\\" + kLong},
        LongCase{"NetworkWithDots", L"\\\\server\\share\\x\\..\\" + kLong, L"\\\\?\\UNC\\server\\share\\" + kLong},
        LongCase{"AlreadyExtended", L"\\\\?\\C:\\data\\..\\" + kLong, L"\\\\?\\C:\\data\\..\\" + kLong},
        LongCase{"AlreadyExtendedNetwork", L"\\\\?\\UNC\\server\\share\\" + kLong,
                 L"\\\\?\\UNC\\server\\share\\" + kLong},
        LongCase{"DeviceNamespace", L"\\\\.\\COM1", L"\\\\.\\COM1"},
        LongCase{"UnicodeLong", L"C:\\\x0444\x0430\x0439\x043b \x65e5\x672c\\" + kLong + L"\xd83d\xde00",
                 L"\\\\?\\C:\\\x0444\x0430\x0439\x043b \x65e5\x672c\\" + kLong + L"\xd83d\xde00"}),
    [](const ::testing::TestParamInfo<LongCase>& i) { return std::string(i.param.label); });

} // namespace
