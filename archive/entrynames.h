// The names of tar entries, as an extraction on Windows may use them: which
// stored names land inside the destination folder, and where. Pure functions
// over the name's bytes, with no file-system call, so that one table of
// cases holds them; the extractor adds what only the disk can tell.
//
// A tar archive stores a name as bytes with '/' between components: UTF-8 in
// a pax record, and in a ustar or GNU header whatever the maker's system
// held, UTF-8 on today's; the rules read every name as UTF-8. (libarchive
// reads it so when told hdrcharset=UTF-8; on Windows its _utf8 getters go
// through the C runtime's locale and give nothing for a name the locale
// cannot hold, so the extractor takes the UTF-16 form and gives its UTF-8.)
// An archive made anywhere may be meant to escape the destination, so a
// name is accepted only when every Win32 path routine would take it as one
// plain relative path:
//
//   Empty           nothing, or nothing but separators and "." components.
//   NotUtf8         not well-formed UTF-8 (an overlong form, a surrogate, a
//                   code point above U+10FFFF, a cut sequence): the name has
//                   no one Windows spelling.
//   DeviceNamespace "\\?\" and "\\.\" in either slash: the Win32 device and
//                   no-normalisation namespaces, which name any file or device.
//   Unc             two leading separators: "//server/share" is a share.
//   Absolute        one leading separator: the root of the current drive.
//   DriveLetter     a letter and ':' at the start, "C:\x" and also "C:x" (the
//                   current folder of drive C, wherever that is).
//   DotDot          ".." as any component: up and out.
//   Stream          ':' in any component: "f:s" is stream s of file f, and
//                   "f::$DATA" is f itself.
//   BadCharacter    < > " | ? * and the code points 0 to 31, which no Windows
//                   name may hold ('?' and '*' are also wildcards to many
//                   functions).
//   TrailingDotOrBlank
//                   a component that ends in '.' or ' ': Win32 drops those when
//                   it normalises a path, so "a." and "a " open "a", and a name
//                   could reach a file that an earlier entry wrote or linked
//                   under the other spelling. bsdtar on Windows maps some such
//                   names to others; we refuse them instead, so that no entry
//                   is extracted under a name other than its own.
//   DeviceName      CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM and LPT with
//                   a superscript 1, 2 or 3 (Windows counts those as digits),
//                   CONIN$ and CONOUT$, as any component, in any case, with any
//                   extension and with blanks before it ("nul .txt"): Win32
//                   opens the device, in every folder.
//   TooLong         a component of more than 255 UTF-16 units (what NTFS holds)
//                   or a path of more than 32767 (what any Win32 path holds,
//                   the destination and the "\\?\" prefix not yet counted: the
//                   extractor adds those).
//
// Both '/' and '\' separate components: '\' is an ordinary character in a
// name made on Unix, but to Windows it is a separator, and "..\x" must be
// seen as the ".." it becomes there. Empty and "." components are dropped. A
// name that ends in a separator, or in a "." component, names a folder. When a
// name breaks several rules, the rules of the whole name (up to DriveLetter)
// come first; then the leftmost component at fault decides, by the first of
// the rules above that it breaks; the length of the whole path comes last.
//
// What no name can show: an entry may walk through a symbolic link or a
// junction that an earlier entry of the same archive made ("l" a link to
// C:\Windows, then "l/x"). LinkSet keeps the paths extracted as links and
// refuses such entries, comparing names as Windows does, without regard to
// case. A link's own path is not refused by it: that entry replaces the link,
// and the extractor must do so without following it. A hard link's target and
// a symbolic link's target are names to be checked by the same rules where
// the extractor uses them as paths inside the destination. Short 8.3 names
// ("LONGNA~1") can reach a folder under another spelling; only the extractor
// can see those, by refusing to follow any reparse point it meets on the way.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace kelp {
namespace tarnames {

// Why a name is refused; None when it is not.
enum class Refusal {
    None,
    Empty,
    NotUtf8,
    DeviceNamespace,
    Unc,
    Absolute,
    DriveLetter,
    DotDot,
    Stream,
    BadCharacter,
    TrailingDotOrBlank,
    DeviceName,
    TooLong,
    ThroughLink,  // LinkSet::check: a component before the last is a link
};

constexpr size_t MAX_COMPONENT = 255;  // UTF-16 units of one name
constexpr size_t MAX_PATH_UNITS = 32767;  // UTF-16 units of the relative path

// The refusal's name as written above ("DotDot"), for messages and tests.
const char* refusalname(Refusal r);

struct EntryName {
    Refusal refusal = Refusal::None;
    // When accepted: the relative Windows path, components joined by '\',
    // with neither a leading nor a trailing separator. Empty when refused.
    std::wstring path;
    bool folder = false;  // the name ended in a separator or a "." component
};

// The stored name's verdict and, when it is accepted, its relative path.
EntryName entryname(std::string_view stored);

// The paths extracted so far as symbolic links or junctions, relative to the
// destination as entryname() gives them. Windows compares file names
// without regard to case, one UTF-16 unit at a time by the system's
// upper-case table (CompareStringOrdinal with bIgnoreCase); the set keeps
// each path upper-cased by the file system's casing rules (LCMapStringEx in
// the invariant locale with LCMAP_UPPERCASE and not LCMAP_LINGUISTIC_CASING),
// so that a look-up costs one search of the set per component of the entry.
class LinkSet {
public:
    void add(std::wstring_view relative);
    // ThroughLink when a proper prefix of relative, in whole components, is
    // in the set; None otherwise.
    Refusal check(std::wstring_view relative) const;

private:
    std::set<std::wstring> links_;
};

}  // namespace tarnames
}  // namespace kelp
