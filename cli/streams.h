// Standard input and output. The control reads and writes files, not
// streams: standard input is spooled into a scratch file of the temporary
// folder before its job, and a job for standard output writes a scratch file
// that is copied out once the job has ended well, so nothing of a failed job
// reaches the pipe; scratch files are removed on every path. While the
// control has one open by its name, this process cannot hold it open to be
// deleted with it (the control's opens do not share deletion): a process
// ended in the middle of a job leaves its scratch file in the temporary
// folder. The output's is opened to be deleted on close once the job has
// ended, for the copy out.
#pragma once

#include <windows.h>

#include <string>

namespace cli {

// A fresh, empty file in the temporary folder, for data nobody keeps; ""
// when none can be made.
std::wstring scratchfile();

bool samecontents(const std::wstring& a, const std::wstring& b);

// Copies everything from one handle to another. On failure says which side
// failed and why; a pipe whose reader has gone is an ordinary end for gzip,
// but the run must still not count as a success.
bool copystream(HANDLE from, HANDLE to, const std::wstring& fromname, const std::wstring& toname,
                std::wstring& why);

} // namespace cli
