// Compresses (or with -d decompresses) one file through the engine DLL, showing
// the job's percentage as it goes: a direct engine client for developers of
// this tree, built beside the engine. It is not shipped: the engine's
// command protocol is internal, and hosts use the control.
//
//   gzdemo [-d] [-l LEVEL] [-t THREADS] [INPUT [OUTPUT]]
//
// THREADS is the engine's thread count: 1 (the default) one stream, 0 one per
// processor, up to 64 that many; decompression uses it for files of its own
// parallel writer.
// Without INPUT it writes a sample text file next to itself and compresses
// that. OUTPUT defaults to INPUT + ".gz" (or INPUT without ".gz" with -d).
// Exits with 0 on success and with the job's result number otherwise.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine_client.h"

namespace {

using namespace kelp;

// The sample's own exit numbers beside the job results, the same as the
// control reports for these cases.
constexpr int32_t kInvalidLevel = 12;
constexpr int32_t kAlreadyRunning = 13;
constexpr int32_t kDataError = 14;
constexpr int32_t kNoEngine = 255;

const char* describe(int32_t result) {
    switch (result) {
    case JOB_OK: return "No error";
    case JOB_SRC_OPEN: return "Error opening input file";
    case JOB_DST_GZOPEN: return "Error opening output file";
    case JOB_BAD_GZIP: return "Invalid gzip file";
    case JOB_SRC_GZOPEN: return "Error opening gzip file for write";
    case JOB_DST_OPEN: return "Error opening output file for write";
    case kInvalidLevel: return "Invalid compression level";
    case kAlreadyRunning: return "another job is still running";
    case kDataError: return "Data error , CRC32 don't match";
    case JOB_READ_FAILED: return "Error reading input file";
    case JOB_WRITE_FAILED: return "Error writing output file";
    default: return "Unexpected error";
    }
}

std::string makesample(const std::string& folder) {
    std::string path = folder + "sample.txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return path;
    for (int i = 0; i < 200000; ++i) std::fprintf(f, "line %d of the KelpGzip sample text\r\n", i);
    std::fclose(f);
    return path;
}

void showbar(int percent) {
    char bar[41];
    int filled = percent * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
    bar[40] = 0;
    std::printf("\r[%s] %3d%%", bar, percent);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    bool decompress = false;
    int level = 6, threads = 1;
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-d")) decompress = true;
        else if (!std::strcmp(argv[i], "-l") && i + 1 < argc) level = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-t") && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (input.empty()) input = argv[i];
        else output = argv[i];
    }
    if (input.empty()) input = makesample(programfolder());
    if (output.empty()) {
        if (!decompress) output = input + ".gz";
        else if (input.size() > 3 && input.compare(input.size() - 3, 3, ".gz") == 0)
            output = input.substr(0, input.size() - 3);
        else output = input + ".out";
    }

    EngineClient engine(programfolder() + "kelpgzip.dll");
    if (!engine.ok()) {
        std::fprintf(stderr, "cannot load kelpgzip.dll\n");
        return kNoEngine;
    }
    if (!decompress && engine.call(cmd::compressionlevel, static_cast<UINT_PTR>(level)) != 0) {
        std::fprintf(stderr, "%s\n", describe(kInvalidLevel));
        return kInvalidLevel;
    }
    if (engine.call(cmd::compressionthreads, static_cast<UINT_PTR>(threads)) != 0) {
        std::fprintf(stderr, "invalid thread count\n");
        return kNoEngine;
    }
    const CommandWord& start = decompress ? cmd::uncompress : cmd::compress;
    std::printf("%s %s -> %s\n", start.narrow, input.c_str(), output.c_str());
    engine.call(cmd::setfinished, 0);
    if (engine.call(start, input, output) != 0) {
        std::fprintf(stderr, "%s\n", describe(kAlreadyRunning));
        return kAlreadyRunning;
    }
    int shown = -1;
    while (engine.call(cmd::getfinished) != 1) {
        int p = engine.call(cmd::getporcentagem);
        if (p != shown) showbar(shown = p);
        Sleep(100);
    }
    while (engine.call(cmd::status) != 0) Sleep(1);
    int32_t result = engine.call(cmd::getintret);
    if (result == JOB_OK && engine.call(cmd::readerror) == 1) result = kDataError;
    showbar(100);
    std::printf("\n%s\n", describe(result));
    return result;
}
