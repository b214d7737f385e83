// Ctrl+C and Ctrl+Break: they set interrupted, wake the main thread, whose
// apartment the control belongs to, with a message, and stop a copy of a
// standard stream that blocks in a read or write.
#pragma once

#include <windows.h>

namespace cli {

extern volatile LONG interrupted;

// The message the handler posts to the main thread; it has no window.
constexpr UINT WM_CANCELJOB = WM_APP + 1;

// Installs the handler for the calling thread, the one that runs the jobs.
void catchinterrupts();

} // namespace cli
