// kelpcli's options (options.h): one table of every option, from which both
// the parser and --help come.
#include "options.h"

#include <algorithm>

#include "console.h"
#include "kelpgzip_version.h"

namespace cli {

namespace {

constexpr wchar_t kVersion[] = L"" KELPGZIP_VERSION;
constexpr size_t kMaxSuffix = 30;  // as gzip allows
constexpr size_t kHelpColumn = 20;  // where --help's descriptions begin

// A whole decimal number, nothing else; false for anything else or one that
// does not fit.
bool parsenumber(const std::wstring& text, LONG& value) {
    if (text.empty() || text.size() > 9) return false;
    LONG v = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + (c - L'0');
    }
    value = v;
    return true;
}

struct Option {
    const wchar_t* name;     // the long name, null for none
    const wchar_t* alias;    // a second long name, null for none
    wchar_t letter;          // the short letter, 0 for none
    const wchar_t* argument; // how --help shows its value after the long name; null: it takes none
    const wchar_t* invalid;  // what a refused value is called
    const wchar_t* help;     // --help's description (a \n goes on under it); null: not shown
    // Applies the option; false when its value is refused.
    bool (*apply)(Options& o, const std::wstring& value);
};

template <bool Options::*flag>
bool set(Options& o, const std::wstring&) {
    o.*flag = true;
    return true;
}
template <LONG level>
bool setlevel(Options& o, const std::wstring&) {
    o.level = level;
    return true;
}
template <int verbosity>
bool setverbosity(Options& o, const std::wstring&) {
    o.verbosity = verbosity;
    return true;
}
template <int name>
bool setname(Options& o, const std::wstring&) {
    o.name = name;
    return true;
}
bool setsuffix(Options& o, const std::wstring& value) {
    o.suffix = value;
    o.suffixgiven = true;
    return true;
}
bool setthreads(Options& o, const std::wstring& value) {
    if (!parsenumber(value, o.threads)) return false;
    o.threadsgiven = true;
    return true;
}

// Every option, in the order --help lists them.
const Option kOptions[] = {
    {L"stdout", L"to-stdout", L'c', nullptr, nullptr, L"write on standard output, keep the input files",
     set<&Options::tostdout>},
    {L"decompress", L"uncompress", L'd', nullptr, nullptr, L"decompress FILE.gz into FILE", set<&Options::decompress>},
    {L"force", nullptr, L'f', nullptr, nullptr,
     L"overwrite existing (also read-only) output files; write\ncompressed data to a console", set<&Options::force>},
    {L"keep", nullptr, L'k', nullptr, nullptr, L"keep (don't delete) input files", set<&Options::keep>},
    {L"list", nullptr, L'l', nullptr, nullptr, L"list compressed file contents", set<&Options::list>},
    {L"no-name", nullptr, L'n', nullptr, nullptr, L"do not save or restore the original name and timestamp",
     setname<0>},
    {L"name", nullptr, L'N', nullptr, nullptr, L"save or restore the original name and timestamp", setname<1>},
    {L"recursive", nullptr, L'r', nullptr, nullptr, L"operate recursively on folders", set<&Options::recursive>},
    {L"suffix", nullptr, L'S', L"=SUF", L"suffix", L"use suffix SUF on compressed files", setsuffix},
    {L"test", nullptr, L't', nullptr, nullptr, L"test compressed files (writes nothing)", set<&Options::test>},
    {L"quiet", nullptr, L'q', nullptr, nullptr, L"suppress all warnings", setverbosity<0>},
    {L"verbose", nullptr, L'v', nullptr, nullptr, L"verbose mode: one line per file", setverbosity<2>},
    {L"fast", nullptr, L'1', nullptr, nullptr, L"compress faster", setlevel<1>},
    {nullptr, nullptr, L'2', nullptr, nullptr, nullptr, setlevel<2>},
    {nullptr, nullptr, L'3', nullptr, nullptr, nullptr, setlevel<3>},
    {nullptr, nullptr, L'4', nullptr, nullptr, nullptr, setlevel<4>},
    {nullptr, nullptr, L'5', nullptr, nullptr, nullptr, setlevel<5>},
    {nullptr, nullptr, L'6', nullptr, nullptr, nullptr, setlevel<6>},
    {nullptr, nullptr, L'7', nullptr, nullptr, nullptr, setlevel<7>},
    {nullptr, nullptr, L'8', nullptr, nullptr, nullptr, setlevel<8>},
    {L"best", nullptr, L'9', nullptr, nullptr, L"compress better (the default is -6)", setlevel<9>},
    {L"threads", nullptr, 0, L" N", L"number of threads", L"compression threads: 0 = one per logical processor",
     setthreads},
    {L"roundtrip", nullptr, 0, nullptr, nullptr, L"compress FILE, decompress it again and compare (keeps FILE and FILE.gz)",
     set<&Options::roundtrip>},
    {L"help", nullptr, L'h', nullptr, nullptr, L"give this help", set<&Options::help>},
    {L"version", nullptr, L'V', nullptr, nullptr, L"display version number", set<&Options::version>},
};

const Option* longoption(const std::wstring& name) {
    for (const Option& op : kOptions)
        if ((op.name && name == op.name) || (op.alias && name == op.alias)) return &op;
    return nullptr;
}

const Option* shortoption(wchar_t letter) {
    for (const Option& op : kOptions)
        if (op.letter == letter) return &op;
    return nullptr;
}

void usage() {
    std::wstring text = L"Usage: kelpcli [OPTION]... [FILE]...\n"
                        L"Compress FILEs (by default, in place) into FILE.gz with the KelpGzip control.\n"
                        L"With no FILE, or when FILE is -, read standard input and write standard output.\n"
                        L"\n";
    for (const Option& op : kOptions) {
        if (!op.help) continue;
        std::wstring left = L"  ";
        left += op.letter ? std::wstring(L"-") + op.letter + L", " : L"    ";
        left += std::wstring(L"--") + op.name + (op.argument ? op.argument : L"");
        left.resize(std::max(kHelpColumn, left.size() + 2), L' ');
        for (const wchar_t* h = op.help; *h; ++h)
            left += *h == L'\n' ? L"\n" + std::wstring(kHelpColumn, L' ') : std::wstring(1, *h);
        text += left + L"\n";
    }
    text += L"\n"
            L"FILE may hold the wildcards * and ?; quote it to keep them literal.\n"
            L"Exit status: 0 success, 1 an error, 2 a warning (the worst over all files).\n"
            L"Ctrl+C cancels the running job and removes its partial output.\n";
    writeout(text);
}

int badusage(const std::wstring& what) {
    writeerr(L"kelpcli: " + what + L"\nTry 'kelpcli --help' for more information.\n");
    return kError;
}

} // namespace

Parsed parse(const std::vector<Arg>& args, Options& o, int& exitstatus) {
    auto exitwith = [&](int status) {
        exitstatus = status;
        return Parsed::Exit;
    };
    // Help and the version answer as soon as they are met, as gzip does.
    auto answered = [&] {
        if (o.help) usage();
        else if (o.version) writeout(std::wstring(L"kelpcli ") + kVersion + L"\n");
        return o.help || o.version;
    };
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i].text;
        if (!options || a.size() < 2 || a[0] != L'-') {
            if (options && a == L"/?") {
                usage();
                return exitwith(kOk);
            }
            for (std::wstring& f : expand(args[i])) o.files.push_back(f);
            continue;
        }
        if (a == L"--") {
            options = false;
            continue;
        }
        if (a.compare(0, 2, L"--") == 0) {
            std::wstring name = a.substr(2), value;
            size_t eq = name.find(L'=');
            bool hasvalue = eq != std::wstring::npos;
            if (hasvalue) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            const Option* op = longoption(name);
            if (op && op->argument) {
                if (!hasvalue) {
                    if (i + 1 >= args.size()) return exitwith(badusage(L"option '--" + name + L"' requires an argument"));
                    value = args[++i].text;
                }
            } else if (hasvalue) {
                return exitwith(badusage(L"option '--" + name + L"' doesn't allow an argument"));
            } else if (!op) {
                return exitwith(badusage(L"unrecognized option '" + a + L"'"));
            }
            if (!op->apply(o, value))
                return exitwith(badusage(std::wstring(L"invalid ") + op->invalid + L" '" + value + L"'"));
            if (answered()) return exitwith(kOk);
            continue;
        }
        for (size_t k = 1; k < a.size(); ++k) {
            const Option* op = shortoption(a[k]);
            if (!op) return exitwith(badusage(std::wstring(L"invalid option -- '") + a[k] + L"'"));
            std::wstring value;
            if (op->argument) {
                if (k + 1 < a.size()) {
                    value = a.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i].text;
                } else {
                    return exitwith(badusage(std::wstring(L"option requires an argument -- '") + a[k] + L"'"));
                }
                k = a.size();
            }
            if (!op->apply(o, value))
                return exitwith(badusage(std::wstring(L"invalid ") + op->invalid + L" '" + value + L"'"));
            if (answered()) return exitwith(kOk);
        }
    }
    if (o.suffixgiven && (o.suffix.empty() || o.suffix.size() > kMaxSuffix ||
                          o.suffix.find_first_of(L"\\/:") != std::wstring::npos)) {
        writeerr(L"kelpcli: invalid suffix '" + o.suffix + L"'\n");
        return exitwith(kError);
    }
    return Parsed::Run;
}

} // namespace cli
