// Jobs on streams through the KelpGzip control's SDK header alone: a buffer
// in memory (a stream of CreateStreamOnHGlobal) compressed into a gzip file
// (a stream of SHCreateStreamOnFileEx), and the file decompressed back into
// memory, early-bound through _KelpGzip5 with WaitExecution True.
//
//   streams OUTPUT.gz [LINES]
//
// The buffer holds the numbers 1 to LINES (100000 when left out), one a
// line. Prints what each job took and whether the bytes read back are the
// buffer's; exits with the control's error number on failure.
#include <initguid.h>  // defines the header's GUIDs in this one file
#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kelpgzip.h"

namespace {

// A Variant that lends the stream to one call; the caller keeps its
// reference.
VARIANT side(IStream* stream) {
    VARIANT v;
    V_VT(&v) = VT_UNKNOWN;
    V_UNKNOWN(&v) = stream;
    return v;
}

// The bytes a stream holds, as its Stat tells.
ULONGLONG streamsize(IStream* stream) {
    STATSTG st = {};
    if (FAILED(stream->Stat(&st, STATFLAG_NONAME))) return 0;
    return st.cbSize.QuadPart;
}

// The outcome of the job that gz has just run: 0 or its error number.
LONG outcome(_KelpGzip5* gz, HRESULT hr) {
    LONG error = 0;
    gz->GetLastError(&error);
    // A start that raised (5001: no engine) leaves no number of a job.
    return FAILED(hr) && error == 0 ? 255 : error;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: streams OUTPUT.gz [LINES]\n");
        return 2;
    }
    const wchar_t* output = argv[1];
    unsigned long lines = argc > 2 ? std::wcstoul(argv[2], nullptr, 10) : 100000;
    std::string text;
    for (unsigned long i = 1; i <= lines; ++i) text += std::to_string(i) + "\n";

    CoInitialize(nullptr);
    _KelpGzip5* gz = nullptr;
    HRESULT hr = CoCreateInstance(__uuidof(KelpGzip), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&gz));
    if (FAILED(hr)) {
        std::fprintf(stderr, "streams: the control is not registered (0x%08lx)\n", static_cast<unsigned long>(hr));
        return 255;
    }
    // Each job call returns when the job has ended; meanwhile it dispatches
    // this thread's messages, which is where the control calls a stream that
    // belongs to this apartment.
    VARIANT_BOOL wait = VARIANT_TRUE;
    gz->put_WaitExecution(&wait);
    VARIANT level, result;
    V_VT(&level) = VT_I4;
    V_I4(&level) = 9;
    VariantInit(&result);
    LONG error = 0;
    DOUBLE taken = 0;

    // 1. The buffer, from the start of a stream in memory, into the file.
    // A job reads a stream from where it stands: the stream just written is
    // rewound first.
    IStream* memory = nullptr;
    IStream* file = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &memory);
    memory->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
    LARGE_INTEGER start = {};
    memory->Seek(start, STREAM_SEEK_SET, nullptr);
    hr = SHCreateStreamOnFileEx(output, STGM_CREATE | STGM_WRITE | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL, TRUE,
                                nullptr, &file);
    if (FAILED(hr)) {
        std::fprintf(stderr, "streams: cannot create the output (0x%08lx)\n", static_cast<unsigned long>(hr));
        error = 6;
    } else {
        error = outcome(gz, gz->CompressStream(side(memory), side(file), level, &result));
        gz->get_BytesDone(&taken);
        ULONGLONG written = streamsize(file);
        file->Release();  // closes the file
        // A job into a stream cannot take back what it wrote: a failed one
        // leaves part of a gzip file, which goes here.
        if (error != 0) DeleteFileW(output);
        else std::printf("compressed %.0f bytes from memory into a gzip file of %llu bytes\n", taken,
                         static_cast<unsigned long long>(written));
    }
    memory->Release();

    // 2. The gzip file back into a new stream in memory.
    if (error == 0) hr = SHCreateStreamOnFileEx(output, STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE, nullptr, &file);
    if (error == 0 && FAILED(hr)) error = 5;
    if (error == 0) {
        IStream* back = nullptr;
        CreateStreamOnHGlobal(nullptr, TRUE, &back);
        error = outcome(gz, gz->UncompressStream(side(file), side(back), &result));
        gz->get_BytesDone(&taken);
        file->Release();
        if (error == 0) {
            // The stream's memory may be larger than what it holds: its size
            // is Stat's.
            ULONGLONG n = streamsize(back);
            HGLOBAL memoryhandle = nullptr;
            GetHGlobalFromStream(back, &memoryhandle);
            const void* bytes = GlobalLock(memoryhandle);
            bool same = n == text.size() && std::memcmp(bytes, text.data(), text.size()) == 0;
            GlobalUnlock(memoryhandle);
            std::printf("decompressed %.0f gzip bytes into %llu bytes in memory, %s\n", taken,
                        static_cast<unsigned long long>(n), same ? "the same as the buffer" : "NOT the buffer's");
            if (!same) error = 255;
        }
        back->Release();
    }
    if (error != 0) std::fprintf(stderr, "streams: failed with error %ld\n", static_cast<long>(error));
    gz->Release();
    CoUninitialize();
    return static_cast<int>(error);
}
