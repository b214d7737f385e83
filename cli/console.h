// kelpcli's messages: text to the standard streams, the run's status, and the
// system's description of an error.
#pragma once

#include <windows.h>

#include <string>

namespace cli {

// Exit statuses, as gzip has them: an error outranks a warning.
enum Status { kOk = 0, kError = 1, kWarning = 2 };

bool isconsole(HANDLE h);

// Writes text as it is to a console, and as UTF-8 to a file or pipe, so
// that no file name is lost in a redirected log.
void write(DWORD which, const std::wstring& text);
void writeerr(const std::wstring& text);
void writeout(const std::wstring& text);

// Keeps the worst status of the run and prints its messages.
struct Report {
    int verbosity = 1;
    int status = kOk;

    void error(const std::wstring& text);
    void warning(const std::wstring& text);
    // A message that changes no status, as gzip's notes about skipped files.
    void note(const std::wstring& text);
};

// The system's text for an error code, without its closing period.
std::wstring systemmessage(DWORD code);

} // namespace cli
