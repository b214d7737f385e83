// kelpcli's options: what a run is asked to do, and the parser that fills it
// from the command line.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "arguments.h"

namespace cli {

struct Options {
    bool decompress = false, keep = false, force = false, test = false, list = false, tostdout = false,
         recursive = false, roundtrip = false;
    int verbosity = 1;  // 0 with -q, 2 with -v
    LONG level = 6;
    bool threadsgiven = false;
    LONG threads = 0;
    // -N 1, -n 0; -1 when neither is given: names and times are stored when
    // compressing and not restored when decompressing, as gzip does.
    int name = -1;
    std::wstring suffix = L".gz";
    bool suffixgiven = false;
    bool help = false, version = false;  // answered at once, instead of a run
    std::vector<std::wstring> files;
};

enum class Parsed { Run, Exit };

// Parses the arguments in gzip's way: short options may be grouped (-dkv),
// one that takes a value takes the rest of its group or the next argument
// (-S.z, -S .z), "--" ends the options, long ones also take "--name=value".
// FILE arguments are expanded here, options never. Help and the version are
// written, and a bad usage is reported, here: Exit then, with the status in
// exitstatus.
Parsed parse(const std::vector<Arg>& args, Options& o, int& exitstatus);

} // namespace cli
