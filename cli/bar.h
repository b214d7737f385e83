// The progress bar kelpcli draws on a console's standard error while a job
// runs: one line, redrawn in place.
#pragma once

#include <windows.h>

#include <string>

namespace cli {

// Draws name (its end, when it is long) and a bar at percent.
void drawbar(const std::wstring& name, LONG percent);

// Ends the bar: cleared when the job ran to its end, left where it was
// (and the line ended) when it was interrupted.
void endbar(bool interrupted);

} // namespace cli
