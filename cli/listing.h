// -l: what gzip -l shows of gzip files, read here from their headers and
// trailers, without the control.
#pragma once

#include <windows.h>

#include <string>

#include "options.h"

namespace cli {

// What gzip -l shows of a gzip file: its size, its header's length, the
// last member's trailer (the CRC and the size modulo 2^32), and for -v the
// file's time.
struct GzipFacts {
    LONGLONG packed = 0;
    LONGLONG headerbytes = 0;  // the header's length and the trailer's 8 bytes
    int method = 0, flags = 0;
    DWORD mtime = 0, crc = 0, isize = 0;  // mtime in seconds since 1970
    LONGLONG length = -1;  // the exact uncompressed size, where the control's index gives it
};

// Reads the facts from a gzip file, by its path or open as f (whole: a file
// that can be measured and read from its end; else a stream, read through
// once); on failure says why, in gzip's words.
bool readfacts(const std::wstring& path, GzipFacts& g, std::wstring& why);
bool readfacts(HANDLE f, bool whole, GzipFacts& g, std::wstring& why);

// gzip's ratio of num to den, as its -v shows it: in tenths of a percent,
// cut toward zero, with a blank or a minus before it.
std::wstring gzipratio(LONGLONG num, LONGLONG den);

// The listing's state across files: its heading, once, and the totals.
struct Listing {
    bool headed = false;
    LONGLONG packed = 0, plain = 0, headerbytes = 0;
};

// One line of the listing (g null: the totals), with the heading before the
// first.
void listline(const Options& o, Listing& l, const std::wstring& name, const GzipFacts* g, LONGLONG packed,
              LONGLONG plain, LONGLONG headerbytes);

} // namespace cli
