// One job of the control, from its call to what its end may do to the files
// it names.
//
// What may destroy a file is decided in one place, finishjob(): the input is
// removed only after the control has reported the end of a job that it
// started (its Finished event comes after the engine has closed both files)
// with number 0 and no Ctrl+C seen while it ran. An output that existed
// before the job is replaced only by a job that ended well: the control
// writes aside and puts its file in place only then, and whatever else
// happens the old file keeps its bytes and gets back the attributes that
// makeroom() took off. An output where there was none is removed whenever
// the job did not end well, because it is then incomplete.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "console.h"
#include "control.h"

namespace cli {

struct Job {
    bool compress = true;
    std::wstring in, out;            // full paths, as the control gets them
    std::wstring shownin, shownout;  // as the messages name them
    bool removeinput = false;        // once it ended well
    bool keeptimes = false;          // give the output the input's times
    double mtime = 0;                // with keeptimes: the last write time instead, in seconds since 1970
    bool storename = false;          // compression: the input's name and time go into the header
    bool removeoutput = true;        // a new output, after a failure or cancel, if it started (never the null device)
    bool replaces = false;           // the output existed before the job
    DWORD restore = INVALID_FILE_ATTRIBUTES;  // the output's attributes before makeroom() cleared some
};

// Decides whether the job may replace an output that exists: with force, or
// when the user answers yes on the console (else it is refused, reported as
// a warning). An output to be replaced that is read-only, hidden or system
// has those attributes taken off, since the control refuses such a file as
// its output; finishjob() puts them back unless the job ended well. False
// when the job must not run.
bool makeroom(Job& job, bool force, Report& report);

// Runs one job and pumps messages until its Finished. False when the call
// itself failed (the control could not prepare its engine); the description
// is then in events.message.
bool runjob(Control& c, const Job& job, LONG level);

// Follows the control's job that a call has started, dispatching this
// thread's messages (the control's ticks and events) until its Finished.
// Ctrl+C cancels it through CancelExecution. A job on a stream of ours may
// be waiting in a call of the stream that no cancel reaches (a pipe whose
// writer has gone quiet): abort, when given, breaks such calls off, and is
// repeated while the cancel is not seen; such a job is given two seconds
// after the cancel, then left. False when it was left without its Finished.
bool followjob(Control& c, const std::function<void()>& abort = nullptr);

// One job's end: reports it, and removes its input (after success, if
// asked) or a new output (after a failure or a cancel), or gives an old
// output its attributes back. Returns true when the job succeeded and was
// not cancelled.
bool finishjob(Control& c, bool called, const Job& job, Report& report);

} // namespace cli
