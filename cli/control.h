// The KelpGzip control as kelpcli uses it: created by its ProgID, its events
// received through a connection point, its header reader and its Threads.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <string>

#include "console.h"
#include "event_sink.h"
#include "kelpgzip_iface.h"
#include "raii.h"

namespace cli {

// Receives the control's events. A Progress before ErrorCode means the start
// passed its checks and a job ran: only then can there be an output of ours.
class Events : public kelp::KelpEvents {
public:
    bool finished = false, started = false, bar = false;
    LONG number = -1;
    std::wstring message, name;

    void reset(const std::wstring& shown, bool drawbar);
    void Progress(LONG value) override;
    void ErrorCode(LONG* n, BSTR* text) override;
    void Finished() override;
};

struct Control {
    kelp::ComPtr<kelp::_KelpGzip> ctl;
    Events events;
    kelp::ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;

    ~Control() {
        if (point) point->Unadvise(cookie);
    }
};

// Creates the registered control and connects c.events; false when either
// fails.
bool create(Control& c);

// The description of a failed call: the control's error information, or
// the system's text for the status.
std::wstring callerror(HRESULT hr, const EXCEPINFO* ex = nullptr);

// What the control's ReadGzipHeader read of a gzip file's first header.
struct StoredHeader {
    std::wstring name;  // as stored: ISO 8859-1, each byte a character
    double mtime = 0;   // seconds since 1970; 0: none
    double length = -1; // exact uncompressed bytes from the control's index; -1: none
};

bool storedheader(Control& c, const std::wstring& path, StoredHeader& h);

// Sets the Threads property by name, so that this program also runs with a
// control that has none as long as the option is not used. False (reported)
// when it has none or refuses the count.
bool setthreads(Control& c, LONG threads, Report& report);

} // namespace cli
