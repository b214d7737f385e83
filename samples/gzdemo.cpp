// Compresses (or with -d decompresses) one file through the engine DLL, showing
// the job's percentage as it goes.
//
//   gzdemo [-d] [-l LEVEL] [INPUT [OUTPUT]]
//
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

const char* describe(int32_t result) {
    switch (result) {
    case 0: return "No error";
    case 1: return "another job is still running";
    case 7: return "Error opening input file";
    case 8: return "Error opening output file";
    case 9: return "Invalid gzip file";
    case 10: return "Error opening gzip file for write";
    case 11: return "Error opening output file for write";
    case 12: return "Invalid compression level";
    case 14: return "Data error , CRC32 don't match";
    case 15: return "Error reading input file";
    case 16: return "Error writing output file";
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
    int level = 6;
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-d")) decompress = true;
        else if (!std::strcmp(argv[i], "-l") && i + 1 < argc) level = std::atoi(argv[++i]);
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
        return 255;
    }
    if (!decompress && engine.call("compressionlevel", static_cast<UINT_PTR>(level)) != 0) {
        std::fprintf(stderr, "%s\n", describe(12));
        return 12;
    }
    std::printf("%s %s -> %s\n", decompress ? "uncompress" : "compress", input.c_str(), output.c_str());
    engine.call("setfinished", 0);
    if (engine.call(decompress ? "uncompress" : "compress", input, output) != 0) {
        std::fprintf(stderr, "%s\n", describe(1));
        return 13;
    }
    int shown = -1;
    while (engine.call("getfinished") != 1) {
        int p = engine.call("getporcentagem");
        if (p != shown) showbar(shown = p);
        Sleep(100);
    }
    while (engine.call("status") != 0) Sleep(1);
    int32_t result = engine.call("getintret");
    if (result == 0 && engine.call("readerror") == 1) result = 14;
    showbar(100);
    std::printf("\n%s\n", describe(result));
    return result;
}
