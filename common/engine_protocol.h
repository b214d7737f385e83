// The engine's protocol, shared by the engine, its host, the samples, the
// bench and the tests: the name of its entry, its command words, the numbers
// a file job leaves behind, and the one way to call the entry at either width.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace kelp {

// The engine's single command entry, looked up by this name.
constexpr char kEntryName[] = "interface1";

// A command word as the engine compares it (8-bit) and as the control's
// wide-text calls spell it. It converts to either form where one is expected.
struct CommandWord {
    const char* narrow;
    const wchar_t* wide;
    constexpr operator const char*() const { return narrow; }
    constexpr operator const wchar_t*() const { return wide; }
    operator std::wstring() const { return wide; }
};

// Every command word, each spelled once: X(identifier, "word"). The start
// words ending in "w" take their two paths as zero-terminated UTF-16 text,
// the others as 8-bit text in the code page of the system's file functions.
#define KELP_COMMAND_WORDS(X)                                                                                          \
    X(netcompress, "netcompress")                                                                                      \
    X(compress, "compress")                                                                                            \
    X(netuncompress, "netuncompress")                                                                                  \
    X(uncompress, "uncompress")                                                                                        \
    X(compressw, "compressw")                                                                                          \
    X(uncompressw, "uncompressw")                                                                                      \
    X(setfinished, "setfinished")                                                                                      \
    X(getfinished, "getfinished")                                                                                      \
    X(getporcentagem, "getporcentagem")                                                                                \
    X(pause, "pause")                                                                                                  \
    X(resume, "resume")                                                                                                \
    X(cancel, "cancel")                                                                                                \
    X(getintret, "getintret")                                                                                          \
    X(compressionlevel, "compressionlevel")                                                                            \
    X(status, "status")                                                                                                \
    X(cpuspeed, "cpuspeed")                                                                                            \
    X(getcpuname, "getcpuname")                                                                                        \
    X(getbrandstring, "getbrandstring")                                                                                \
    X(readerror, "readerror")                                                                                          \
    X(stringcompresslen, "stringcompresslen")                                                                          \
    X(stringcompresslen2, "stringcompresslen2")                                                                        \
    X(stringcompress, "stringcompress")                                                                                \
    X(sourcelen, "sourcelen")                                                                                          \
    X(destlen, "destlen")                                                                                              \
    X(stringuncompress, "stringuncompress")                                                                            \
    X(myversion, "myversion")                                                                                          \
    X(notifywindow, "notifywindow")                                                                                    \
    X(waitjobthread, "waitjobthread")                                                                                  \
    X(compressionthreads, "compressionthreads")                                                                        \
    X(getcompressionthreads, "getcompressionthreads")

namespace cmd {
#define KELP_DEFINE_WORD(name, text) constexpr CommandWord name{text, L"" text};
KELP_COMMAND_WORDS(KELP_DEFINE_WORD)
#undef KELP_DEFINE_WORD
} // namespace cmd

// The numbers a file job leaves in intret ("getintret").
enum JobResult : int32_t {
    JOB_OK = 0,            // the source was read to its end, or the job was cancelled
    JOB_SRC_OPEN = 7,      // compression: the source cannot be opened
    JOB_DST_GZOPEN = 8,    // compression: gzopen cannot create the destination
    JOB_BAD_GZIP = 9,      // decompression: the header test failed
    JOB_SRC_GZOPEN = 10,   // decompression: gzopen cannot open the source
    JOB_DST_OPEN = 11,     // decompression: the destination cannot be created
    JOB_READ_FAILED = 15,  // the source failed to read part-way
    JOB_WRITE_FAILED = 16, // the destination failed to take data (full disk)
    JOB_NO_THREAD = 255,   // the job thread, or a parallel job's workers, buffers or deflate
                           // state, could not be had
};

// What a start command ("compress", "uncompress", their "net" forms and their
// wide forms) answers while an earlier job is still busy; it answers 0 otherwise.
constexpr int32_t kStartRefused = 1;

// The compression thread counts "compressionthreads" takes: 0 (one per
// logical processor available to the process, at most kMaxThreads) to
// kMaxThreads; 1 is the single stream.
constexpr int32_t kMaxThreads = 64;

// How long a caller about to report a job's end (after which its process may
// exit or free the engine) lets "waitjobthread" wait for the job's thread to
// finish leaving. It takes well under a millisecond unless the loader lock is
// busy elsewhere; the bound only keeps a caller from hanging on a thread that
// never goes.
constexpr uint32_t kThreadLeaveMs = 2000;

// Calls the engine's entry with the command word in slot 1 and three further
// slots, and returns its 32-bit result. On 32-bit Windows the call goes
// through CallWindowProcA: the entry has a window procedure's shape, the word
// in the window-handle place. On 64-bit Windows the message place is 32 bits
// wide while slot 2 may carry an address, so the entry is called directly.
inline int32_t callengine(FARPROC entry, const char* word, UINT_PTR slot2, UINT_PTR slot3, LONG_PTR slot4) {
#ifdef _WIN64
    typedef LRESULT(CALLBACK * Entry)(const char*, UINT_PTR, UINT_PTR, LONG_PTR);
    return static_cast<int32_t>(reinterpret_cast<Entry>(entry)(word, slot2, slot3, slot4));
#else
    return static_cast<int32_t>(CallWindowProcA(reinterpret_cast<WNDPROC>(entry),
                                                reinterpret_cast<HWND>(const_cast<char*>(word)),
                                                static_cast<UINT>(slot2), slot3, slot4));
#endif
}

} // namespace kelp
