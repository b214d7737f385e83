// The rules for tar entries' names (archive/entrynames.h): every refusal on
// its own, the names it must still let through (Unicode, deep paths, the
// spellings that only look like a device or an escape), and the set of
// extracted links, compared as Windows compares names.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "entrynames.h"

namespace tn = kelp::tarnames;
using tn::Refusal;

namespace {

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}
std::wstring repeat(const std::wstring& s, size_t n) {
    std::wstring out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A stored name's bytes, printable: anything outside ASCII's printable range
// as \xNN.
std::string shown(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out.size() > 60 ? out.substr(0, 60) + "... (" + std::to_string(s.size()) + " bytes)" : out;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
const std::wstring kEmojiW = L"\xD83D\xDE00";

struct Case {
    std::string stored;
    Refusal refusal;
    std::wstring path;  // when accepted
    bool folder;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << "\"" << shown(c.stored) << "\" -> " << tn::refusalname(c.refusal);
}

const Case kCases[] = {
    // Refused, one rule at a time.
    {"", Refusal::Empty, L"", false},
    {".", Refusal::Empty, L"", false},
    {"./", Refusal::Empty, L"", false},
    {"././/.", Refusal::Empty, L"", false},
    {"\xFF", Refusal::NotUtf8, L"", false},
    {"\x80" "a", Refusal::NotUtf8, L"", false},             // a continuation byte first
    {"a/\xC0\xAF" "b", Refusal::NotUtf8, L"", false},       // an overlong '/'
    {"\xE0\x80\xAE\xE0\x80\xAE/x", Refusal::NotUtf8, L"", false},  // overlong dots
    {"\xED\xA0\x80", Refusal::NotUtf8, L"", false},         // a surrogate, U+D800
    {"\xF4\x90\x80\x80", Refusal::NotUtf8, L"", false},     // above U+10FFFF
    {"a\xC3", Refusal::NotUtf8, L"", false},                // cut short
    {"\xE6\x97" "a", Refusal::NotUtf8, L"", false},         // cut by an ASCII byte
    {"\\\\?\\C:\\Windows\\x", Refusal::DeviceNamespace, L"", false},
    {"\\\\.\\PhysicalDrive0", Refusal::DeviceNamespace, L"", false},
    {"//?/C:/x", Refusal::DeviceNamespace, L"", false},
    {"//./pipe/x", Refusal::DeviceNamespace, L"", false},
    {"/\\?\\x", Refusal::DeviceNamespace, L"", false},
    {"//server/share/x", Refusal::Unc, L"", false},
    {"\\\\server\\share", Refusal::Unc, L"", false},
    {"/\\server/share", Refusal::Unc, L"", false},
    {"/etc/passwd", Refusal::Absolute, L"", false},
    {"\\Windows\\win.ini", Refusal::Absolute, L"", false},
    {"/", Refusal::Absolute, L"", false},
    {"C:/Windows/x", Refusal::DriveLetter, L"", false},
    {"c:\\x", Refusal::DriveLetter, L"", false},
    {"C:x", Refusal::DriveLetter, L"", false},
    {"z:", Refusal::DriveLetter, L"", false},
    {"a:b", Refusal::DriveLetter, L"", false},  // drive A's current folder, not a stream
    {"..", Refusal::DotDot, L"", false},
    {"../x", Refusal::DotDot, L"", false},
    {"a/../../x", Refusal::DotDot, L"", false},
    {"a/b/..", Refusal::DotDot, L"", false},
    {"a\\..\\..\\x", Refusal::DotDot, L"", false},  // '\' separates on Windows
    {"./../x", Refusal::DotDot, L"", false},
    {"file:stream", Refusal::Stream, L"", false},
    {"dir/file::$DATA", Refusal::Stream, L"", false},
    {"1:x", Refusal::Stream, L"", false},
    {"./C:x", Refusal::Stream, L"", false},
    {"a<b", Refusal::BadCharacter, L"", false},
    {"a/>", Refusal::BadCharacter, L"", false},
    {"say \"hi\"", Refusal::BadCharacter, L"", false},
    {"a|b", Refusal::BadCharacter, L"", false},
    {"what?", Refusal::BadCharacter, L"", false},
    {"*.txt", Refusal::BadCharacter, L"", false},
    {"a\x01" "b", Refusal::BadCharacter, L"", false},
    {"tab\there", Refusal::BadCharacter, L"", false},
    {"a\x1F", Refusal::BadCharacter, L"", false},
    {std::string("a\0b", 3), Refusal::BadCharacter, L"", false},
    {"a.", Refusal::TrailingDotOrBlank, L"", false},
    {"a ", Refusal::TrailingDotOrBlank, L"", false},
    {"dir./x", Refusal::TrailingDotOrBlank, L"", false},
    {"...", Refusal::TrailingDotOrBlank, L"", false},
    {"a/b. ", Refusal::TrailingDotOrBlank, L"", false},
    {"CON", Refusal::DeviceName, L"", false},
    {"con", Refusal::DeviceName, L"", false},
    {"Prn", Refusal::DeviceName, L"", false},
    {"a/Aux/b", Refusal::DeviceName, L"", false},
    {"nul.txt", Refusal::DeviceName, L"", false},
    {"NUL.tar.gz", Refusal::DeviceName, L"", false},
    {"nul .txt", Refusal::DeviceName, L"", false},
    {"COM1", Refusal::DeviceName, L"", false},
    {"com9.log", Refusal::DeviceName, L"", false},
    {"COM0", Refusal::DeviceName, L"", false},
    {"lpt1", Refusal::DeviceName, L"", false},
    {"LPT9.x", Refusal::DeviceName, L"", false},
    {"COM\xC2\xB9", Refusal::DeviceName, L"", false},      // COM with superscript one
    {"com\xC2\xB2.txt", Refusal::DeviceName, L"", false},  // superscript two
    {"LPT\xC2\xB3", Refusal::DeviceName, L"", false},      // superscript three
    {"CONIN$", Refusal::DeviceName, L"", false},
    {"d/conout$.log", Refusal::DeviceName, L"", false},
    {repeat("a", 256), Refusal::TooLong, L"", false},
    {"d/" + repeat(kEmoji, 128), Refusal::TooLong, L"", false},  // 128 code points, 256 units
    {repeat(repeat("a", 255) + "/", 129), Refusal::TooLong, L"", false},  // 33023 units

    // Accepted.
    {"a", Refusal::None, L"a", false},
    {"a/b/c.txt", Refusal::None, L"a\\b\\c.txt", false},
    {"./a//b/", Refusal::None, L"a\\b", true},
    {"dir/", Refusal::None, L"dir", true},
    {"a/.", Refusal::None, L"a", true},
    {"a\\b", Refusal::None, L"a\\b", false},
    {"Gr\xC3\xBC\xC3\x9F" "e/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", Refusal::None,
     L"Gr\x00FC\x00DF" L"e\\\x65E5\x672C\x8A9E.txt", false},
    {kEmoji + ".txt", Refusal::None, kEmojiW + L".txt", false},
    {repeat("a", 255), Refusal::None, repeat(L"a", 255), false},
    {repeat(kEmoji, 127) + "a", Refusal::None, repeat(kEmojiW, 127) + L"a", false},
    {repeat("deep/", 200), Refusal::None, repeat(L"deep\\", 199) + L"deep", true},
    {"..a/.hidden/a.b", Refusal::None, L"..a\\.hidden\\a.b", false},
    {"with blank/x", Refusal::None, L"with blank\\x", false},
    {"C/x", Refusal::None, L"C\\x", false},
    {"CONSOLE/COM10/LPT/CON1/xcon/.nul", Refusal::None, L"CONSOLE\\COM10\\LPT\\CON1\\xcon\\.nul", false},
    {"nul_/con-fig/COM\xC2\xB4", Refusal::None, L"nul_\\con-fig\\COM\x00B4", false},  // an acute accent
    {"FOO~1.TXT", Refusal::None, L"FOO~1.TXT", false},
};

class EntryNames : public ::testing::TestWithParam<Case> {};

TEST_P(EntryNames, GiveTheVerdictAndThePath) {
    const Case& c = GetParam();
    const tn::EntryName e = tn::entryname(c.stored);
    EXPECT_STREQ(tn::refusalname(e.refusal), tn::refusalname(c.refusal));
    EXPECT_EQ(e.path, c.path);
    EXPECT_EQ(e.folder, c.folder);
}

INSTANTIATE_TEST_SUITE_P(Table, EntryNames, ::testing::ValuesIn(kCases));

struct LinkCase {
    std::wstring entry;
    Refusal refusal;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.entry) << " -> " << tn::refusalname(c.refusal);
}

// Links already extracted: an ASCII path, a German and a Greek name, whose
// cases Windows' upper-case table folds.
const LinkCase kLinkCases[] = {
    {L"a\\link\\x", Refusal::ThroughLink},
    {L"A\\LINK\\x\\y", Refusal::ThroughLink},
    {L"a\\Link\\", Refusal::ThroughLink},
    {L"\x00E4rger\\x", Refusal::ThroughLink},         // "ärger" through "Ärger"
    {L"DIR\\\x03C3\\x", Refusal::ThroughLink},        // small sigma through capital
    {L"a\\link", Refusal::None},      // the link itself: replaced, not walked through
    {L"a\\linkx\\y", Refusal::None},
    {L"a\\lin\\k", Refusal::None},
    {L"a", Refusal::None},
    {L"b\\a\\link\\x", Refusal::None},
    {L"stra\x00DF" L"e\\x", Refusal::None},  // ß is not SS to Windows
};

class Links : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Links, RefuseEntriesThatWalkThroughOne) {
    tn::LinkSet links;
    links.add(L"a\\link");
    links.add(L"\x00C4rger");
    links.add(L"dir\\\x03A3");
    links.add(L"STRASSE");
    const LinkCase& c = GetParam();
    EXPECT_STREQ(tn::refusalname(links.check(c.entry)), tn::refusalname(c.refusal));
}

INSTANTIATE_TEST_SUITE_P(Table, Links, ::testing::ValuesIn(kLinkCases));

// The two together, as the extractor uses them: a link's path as entryname()
// gave it, then another spelling of a path below it.
TEST(LinksAndNames, AStoredNameThroughALinkIsRefused) {
    tn::LinkSet links;
    EXPECT_EQ(links.check(L"l\\x"), Refusal::None);
    const tn::EntryName link = tn::entryname("./sub/l");
    ASSERT_EQ(link.refusal, Refusal::None);
    links.add(link.path);
    const tn::EntryName below = tn::entryname("SUB//L/./passwd");
    ASSERT_EQ(below.refusal, Refusal::None);
    EXPECT_EQ(links.check(below.path), Refusal::ThroughLink);
    EXPECT_EQ(links.check(tn::entryname("sub/l2/passwd").path), Refusal::None);
}

}  // namespace
