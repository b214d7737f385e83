// The command line as Windows gives it: one string, split here as the C
// runtime splits it, and wildcards that the program expands itself.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct Arg {
    std::wstring text;
    bool pattern = false;  // holds * or ? outside quotes (and none inside)
};

// Splits the command line as the C runtime does (blanks separate, quotes
// group, 2n backslashes before a quote are n and the quote counts, 2n+1 are
// n and a literal quote, "" inside quotes is a quote) and notes which
// arguments were left for the program to expand. The program's own name
// ends at the first blank outside quotes.
std::vector<Arg> splitcommandline(const wchar_t* p);

// What a FILE argument names: the entries its last part matches (never "."
// or ".."), in name order, each with the folder part as it was typed; the
// argument itself when it is no pattern or matches nothing. As on Windows, a
// pattern ending in ".*" also matches names without a dot.
std::vector<std::wstring> expand(const Arg& arg);

} // namespace cli
