// Standard input and output: jobs of the engine on the process's own
// handles, read and written as they go, with no temporary file (engine.h).
// What a stream job wrote stays written: a job that fails part-way has
// passed on the output it had made, as gzip has, and the run's status says
// it failed. Only -l of standard input, which needs the stream's last bytes,
// keeps a copy of it in a temporary file.
#pragma once

#include <windows.h>

#include <string>

namespace cli {

// A fresh, empty file in the temporary folder, for data nobody keeps; ""
// when none can be made.
std::wstring scratchfile();

bool samecontents(const std::wstring& a, const std::wstring& b);

// Copies everything from one handle to another. On failure says which side
// failed and why.
bool copystream(HANDLE from, HANDLE to, const std::wstring& fromname, const std::wstring& toname,
                std::wstring& why);

} // namespace cli
