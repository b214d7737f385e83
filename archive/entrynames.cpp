// The rules for tar entries' names; they and their reasons are in
// entrynames.h.
#include "entrynames.h"

#include <windows.h>

namespace kelp {
namespace tarnames {

namespace {

bool separator(char32_t c) { return c == U'/' || c == U'\\'; }

// stored as code points, or false when it is not well-formed UTF-8 (RFC
// 3629): every sequence of the shortest length for its code point, none a
// surrogate, none above U+10FFFF, none cut short.
bool decode(std::string_view stored, std::u32string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(stored.data());
    const size_t n = stored.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        char32_t c;
        size_t more;
        char32_t least;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, more = 1, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, more = 2, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, more = 3, least = 0x10000;
        } else {
            return false;  // a continuation byte first, or 0xF8 and above
        }
        if (n - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            c = c << 6 | (p[i + k] & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(c);
        i += more + 1;
    }
    return true;
}

char32_t asciiupper(char32_t c) { return c >= U'a' && c <= U'z' ? c - (U'a' - U'A') : c; }

bool asciiletter(char32_t c) { return asciiupper(c) >= U'A' && asciiupper(c) <= U'Z'; }

// True when the component opens a device wherever it stands: its base (up to
// the first '.', blanks at its end dropped, as Win32 drops them) is a device
// name, in any case.
bool devicename(std::u32string_view c) {
    std::u32string_view base = c.substr(0, c.find(U'.'));
    while (!base.empty() && base.back() == U' ') base.remove_suffix(1);
    std::u32string up;
    for (char32_t ch : base) up.push_back(asciiupper(ch));
    static const std::u32string_view names[] = {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"};
    for (std::u32string_view name : names) {
        if (up == name) return true;
    }
    if (up.size() == 4 && (up.compare(0, 3, U"COM") == 0 || up.compare(0, 3, U"LPT") == 0)) {
        const char32_t d = up[3];
        return (d >= U'0' && d <= U'9') || d == U'\u00B9' || d == U'\u00B2' || d == U'\u00B3';
    }
    return false;
}

bool badcharacter(char32_t c) {
    return c < 32 || c == U'<' || c == U'>' || c == U'"' || c == U'|' || c == U'?' || c == U'*';
}

// The refusal a component earns on its own, in the order of the header's list.
Refusal component(std::u32string_view c) {
    if (c == U"..") return Refusal::DotDot;
    for (char32_t ch : c) {
        if (ch == U':') return Refusal::Stream;
    }
    for (char32_t ch : c) {
        if (badcharacter(ch)) return Refusal::BadCharacter;
    }
    if (c.back() == U'.' || c.back() == U' ') return Refusal::TrailingDotOrBlank;
    if (devicename(c)) return Refusal::DeviceName;
    return Refusal::None;
}

void appendutf16(std::wstring& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<wchar_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    }
}

EntryName refused(Refusal r) {
    EntryName e;
    e.refusal = r;
    return e;
}

// s upper-cased by the file system's casing rules, unit for unit; false when
// the system cannot map it.
bool upper(std::wstring_view s, std::wstring& out) {
    out.assign(s);
    if (s.empty()) return true;
    const int n = static_cast<int>(s.size());
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, s.data(), n, &out[0], n, nullptr, nullptr, 0) == n) {
        return true;
    }
    out.assign(s);
    return false;
}

}  // namespace

const char* refusalname(Refusal r) {
    switch (r) {
    case Refusal::None: return "None";
    case Refusal::Empty: return "Empty";
    case Refusal::NotUtf8: return "NotUtf8";
    case Refusal::DeviceNamespace: return "DeviceNamespace";
    case Refusal::Unc: return "Unc";
    case Refusal::Absolute: return "Absolute";
    case Refusal::DriveLetter: return "DriveLetter";
    case Refusal::DotDot: return "DotDot";
    case Refusal::Stream: return "Stream";
    case Refusal::BadCharacter: return "BadCharacter";
    case Refusal::TrailingDotOrBlank: return "TrailingDotOrBlank";
    case Refusal::DeviceName: return "DeviceName";
    case Refusal::TooLong: return "TooLong";
    case Refusal::ThroughLink: return "ThroughLink";
    }
    return "?";
}

EntryName entryname(std::string_view stored) {
    std::u32string name;
    if (stored.empty()) return refused(Refusal::Empty);
    if (!decode(stored, name)) return refused(Refusal::NotUtf8);
    const size_t n = name.size();
    if (n >= 2 && separator(name[0]) && separator(name[1])) {
        if (n >= 3 && (name[2] == U'?' || name[2] == U'.') && (n == 3 || separator(name[3]))) {
            return refused(Refusal::DeviceNamespace);
        }
        return refused(Refusal::Unc);
    }
    if (separator(name[0])) return refused(Refusal::Absolute);
    if (n >= 2 && asciiletter(name[0]) && name[1] == U':') return refused(Refusal::DriveLetter);

    EntryName e;
    std::u32string_view last;  // the text after the last separator
    for (size_t i = 0; i <= n;) {
        size_t j = i;
        while (j < n && !separator(name[j])) ++j;
        const std::u32string_view c(name.data() + i, j - i);
        last = c;
        i = j + 1;
        if (c.empty() || c == U".") continue;
        const Refusal r = component(c);
        if (r != Refusal::None) return refused(r);
        std::wstring part;
        for (char32_t ch : c) appendutf16(part, ch);
        if (part.size() > MAX_COMPONENT) return refused(Refusal::TooLong);
        if (!e.path.empty()) e.path.push_back(L'\\');
        e.path += part;
    }
    if (e.path.empty()) return refused(Refusal::Empty);
    if (e.path.size() > MAX_PATH_UNITS) return refused(Refusal::TooLong);
    e.folder = last.empty() || last == U".";
    return e;
}

void LinkSet::add(std::wstring_view relative) {
    std::wstring key;
    // A path the system cannot map is kept as it is: it still matches itself.
    upper(relative, key);
    links_.insert(key);
}

Refusal LinkSet::check(std::wstring_view relative) const {
    if (links_.empty()) return Refusal::None;
    std::wstring key;
    // An entry whose name cannot be compared is refused rather than let past.
    if (!upper(relative, key)) return Refusal::ThroughLink;
    for (size_t k = key.find(L'\\'); k != std::wstring::npos; k = key.find(L'\\', k + 1)) {
        if (links_.count(key.substr(0, k))) return Refusal::ThroughLink;
    }
    return Refusal::None;
}

}  // namespace tarnames
}  // namespace kelp
