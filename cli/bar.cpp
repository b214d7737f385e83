// The console's progress bar (bar.h).
#include "bar.h"

#include <cwchar>

#include "console.h"

namespace cli {

// Keeps one line of standard error current by starting each redraw with a carriage return and no
// newline.
void drawbar(const std::wstring& name, LONG percent) {
    constexpr int kWidth = 30;
    std::wstring shown = name.size() > 30 ? L"..." + name.substr(name.size() - 27) : name;
    std::wstring line = L"\r" + shown + L" [";
    // Integer division rounds down: 50 gives 15 cells, 99 gives 29.
    LONG filled = percent * kWidth / 100;
    for (int i = 0; i < kWidth; ++i) line += i < filled ? L'#' : L'.';
    wchar_t tail[16];
    swprintf(tail, 16, L"] %3ld%%", static_cast<long>(percent));
    writeerr(line + tail);
}

// The blanks must cover the longest line, 30 + 2 + 30 + 6 = 68 characters at 100 percent.
void endbar(bool interrupted) { writeerr(interrupted ? L"\n" : L"\r" + std::wstring(70, L' ') + L"\r"); }

} // namespace cli
