// A run of kelpcli (run.h): the control, and each FILE to the job it asks
// for.
#include "run.h"

#include <algorithm>
#include <cwchar>

#include "interrupt.h"
#include "raii.h"

namespace cli {

Control* Run::get() {
    if (control || nocontrol) return control.get();
    control.reset(new Control);
    if (!create(*control)) {
        report.error(std::wstring(L"cannot create the control ") + kelp::kProgId +
                     L": is kelpgzips150.ocx beside kelpcli.exe with KelpGzip.Control.manifest, or registered (regsvr32)?");
    } else if (!o.threadsgiven || setthreads(*control, o.threads, report)) {
        return control.get();
    }
    control.reset();
    nocontrol = true;
    return nullptr;
}

bool Run::job(const Job& j, const std::wstring& barname) {
    Control* c = get();
    if (!c) return false;
    c->events.reset(barname, isconsole(GetStdHandle(STD_ERROR_HANDLE)) && o.verbosity > 0);
    bool called = runjob(*c, j, o.level);
    return finishjob(*c, called, j, report);
}

// The entries of a folder for -r, in name order; folders that are reparse
// points (junctions, links) are not entered, so that no loop can form.
void Run::folder(const std::wstring& name) {
    std::wstring prefix = name;
    if (prefix.back() != L'\\' && prefix.back() != L'/' && prefix.back() != L':') prefix += L'\\';
    std::vector<std::wstring> entries;
    WIN32_FIND_DATAW d;
    kelp::UniqueFind find(FindFirstFileExW((prefix + L"*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch,
                                           nullptr, 0));
    if (!find) {
        report.error(name + L": " + systemmessage(::GetLastError()));
        return;
    }
    do {
        if (!wcscmp(d.cFileName, L".") || !wcscmp(d.cFileName, L"..")) continue;
        if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        entries.push_back(d.cFileName);
    } while (FindNextFileW(find.get(), &d));
    find.reset();
    std::sort(entries.begin(), entries.end(), lessname);
    for (const std::wstring& e : entries) {
        if (interrupted || nocontrol) return;
        file(prefix + e);
    }
}

void Run::file(const std::wstring& given) {
    if (given == L"-") {
        fromstdin();
        return;
    }
    std::wstring name = given;
    if (!exists(fullpath(name))) {
        // As gzip: with -d, -t or -l a name without its suffix finds the
        // compressed file.
        bool found = false;
        if (o.decompress || o.test || o.list) {
            std::vector<std::wstring> tries{o.suffix};
            for (const wchar_t* s : {L".gz", L".z", L"-z"})
                if (CompareStringOrdinal(s, -1, o.suffix.c_str(), -1, TRUE) != CSTR_EQUAL) tries.push_back(s);
            for (const std::wstring& s : tries)
                if (exists(fullpath(given + s))) {
                    name = given + s;
                    found = true;
                    break;
                }
        }
        if (!found) {
            report.error(given + L": No such file or directory");
            return;
        }
    }
    std::wstring in = fullpath(name);
    if (isdirectory(in)) {
        if (o.recursive) folder(name);
        else report.warning(name + L" is a directory -- ignored");
        return;
    }
    if ((o.list || o.test) && o.recursive && !suffixof(suffixes, name)) {
        // With -r only the files with a known suffix are tried.
        if (o.verbosity > 1) report.warning(name + L": unknown suffix -- ignored");
        return;
    }
    if (o.list) list(name, in);
    else if (o.test) test(name, in);
    else if (o.tostdout) tostdout(name, in);
    else inplace(name, in);
}

} // namespace cli
